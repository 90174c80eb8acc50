/*
 * Drives a connector through its public calls and, for the pages it serves, through real HTTP
 * requests to the loopback address. Each test begins with a stopped connector, usually configures
 * it, then starts it and waits, because port and URL are usable only while it runs. Asynchronous
 * calls return futures, which failureOf waits for and turns into text, empty for success.
 * Configuration outlives a stop, while the port and the request count belong to a single run, and
 * several tests rely on that difference when they restart.
 */
#include "ConfigValueText.hpp"
#include "HttpTestClient.hpp"
#include "ReferenceConnector.hpp"
#include "ThrownMessage.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace reference {
namespace {

using connector::ConfigValue;
using connector::Future;
using ::testing::HasSubstr;
using testing::canConnect;
using testing::canListenOn;
using test_support::failureOf;
using testing::httpRequest;

class ReferenceConnectorTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves only this helper, not the test that called it, so the calling test
    // goes on after a failed start.
    void startAndWait() { ASSERT_EQ(failureOf(connector->start()), ""); }

    // Gives 0 while the connector is stopped, so call it only between a finished start and the
    // next stop. A running port fits 16 bits, so the cast loses nothing.
    std::uint16_t port() const { return static_cast<std::uint16_t>(connector->getPort()); }

    // GoogleTest builds a new fixture object for each test, so no configuration, port or profile
    // state carries over from one test to the next.
    std::shared_ptr<ReferenceConnector> connector = ReferenceConnector::create();
};

TEST_F(ReferenceConnectorTest, StartResolvesOnAServerThreadOnceTheUrlIsUsable) {
    // A continuation attached to a future that is already resolved runs in
    // the attaching thread, so a few attempts may be needed to see the
    // resolution happen on the server's side.
    const auto testThread = std::this_thread::get_id();
    bool resolvedElsewhere = false;
    for (int attempt = 0; attempt < 5 && !resolvedElsewhere; ++attempt) {
        std::thread::id resolvingThread;
        std::string urlSeen;
        bool runningSeen = false;
        // The continuation writes to locals of this loop round by reference. Waiting for `done`
        // below keeps them alive until it has run and makes its writes visible to the checks.
        Future<void> done = connector->start().then([&](Future<void>& started) {
            // Rethrows a failed start, which skips the remaining lines and ends up in `done`,
            // where the ASSERT reports it.
            started.get();
            resolvingThread = std::this_thread::get_id();
            runningSeen = connector->isRunning();
            urlSeen = connector->getUrl("/");
        });
        ASSERT_EQ(failureOf(std::move(done)), "");
        EXPECT_TRUE(runningSeen);
        EXPECT_EQ(urlSeen, "http://127.0.0.1:" + std::to_string(port()) + "/");
        resolvedElsewhere = resolvingThread != testThread;
        // The next attempt needs a stopped connector, since start fails on one that is already
        // running.
        ASSERT_EQ(failureOf(connector->stop()), "");
    }
    EXPECT_TRUE(resolvedElsewhere) << "start() always resolved before it returned";
}

TEST_F(ReferenceConnectorTest, ReportsItsAddressOnlyWhileRunning) {
    EXPECT_EQ(connector->getState(), "stopped");
    EXPECT_EQ(connector->getHost(), "");
    EXPECT_EQ(connector->getPort(), 0);
    EXPECT_THROW(connector->getUrl("/"), std::runtime_error);

    startAndWait();
    EXPECT_EQ(connector->getState(), "running");
    EXPECT_EQ(connector->getHost(), "127.0.0.1");
    EXPECT_GT(connector->getPort(), 0);
    EXPECT_EQ(connector->getUrl("/a/b?c=d"), "http://127.0.0.1:" + std::to_string(port()) + "/a/b?c=d");
    // While running, a target that does not begin with a slash is an invalid argument. That
    // differs from the runtime_error above, which reports that there is no address yet.
    EXPECT_THROW(connector->getUrl(""), std::invalid_argument);
    EXPECT_THROW(connector->getUrl("status"), std::invalid_argument);
}

TEST_F(ReferenceConnectorTest, StatusPageShowsStateProfilesAndServiceFilter) {
    connector->setConfig("connectionProfiles", std::vector<std::string>{"office", "lab"});
    connector->setServiceFilter({{"region", {"eu-west", true}}, {"legacy", {"v1", false}}});
    startAndWait();
    // Starting the connector started both profiles. Stopping one by hand gives the page one
    // profile in each state to show.
    ASSERT_EQ(failureOf(connector->stopConnectionProfile("lab")), "");

    const auto page = httpRequest("127.0.0.1", port(), "GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_THAT(page.headers.at("Content-Type"), HasSubstr("text/plain"));
    EXPECT_EQ(page.headers.at("X-Content-Type-Options"), "nosniff");
    EXPECT_THAT(page.body, HasSubstr("State: running"));
    EXPECT_THAT(page.body, HasSubstr("URL: " + connector->getUrl("/")));
    EXPECT_THAT(page.body, HasSubstr("office (running)"));
    EXPECT_THAT(page.body, HasSubstr("lab (stopped)"));
    EXPECT_THAT(page.body, HasSubstr("region = eu-west (enabled)"));
    EXPECT_THAT(page.body, HasSubstr("legacy = v1 (disabled)"));

    // The count is taken once the reply is written; flush waits for that.
    ASSERT_EQ(failureOf(connector->flush()), "");
    EXPECT_EQ(connector->getRequestCount(), 1u);
    EXPECT_THAT(connector->getStatusText(), HasSubstr("Requests answered: 1"));
}

TEST_F(ReferenceConnectorTest, ServesEachPageForGetAndHead) {
    startAndWait();
    struct Case {
        const char* method;
        const char* target;
        const char* accept;
        int status;
        const char* contentType;
    };
    const Case cases[] = {
        {"GET", "/", "text/html,*/*;q=0.8", 200, "text/html; charset=utf-8"},
        {"GET", "/?verbose=1", "*/*", 200, "text/plain; charset=utf-8"},
        {"HEAD", "/", "text/html", 200, "text/html; charset=utf-8"},
        {"GET", "/status.json", "*/*", 200, "application/json"},
        {"HEAD", "/status.json", "*/*", 200, "application/json"},
        {"GET", "/health", "*/*", 200, "text/plain; charset=utf-8"},
        {"HEAD", "/health", "*/*", 200, "text/plain; charset=utf-8"},
        {"HEAD", "/missing", "*/*", 404, "text/plain; charset=utf-8"},
        {"POST", "/health", "*/*", 405, "text/plain; charset=utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.accept);
        const auto reply = httpRequest("127.0.0.1", port(), c.method, c.target, {{"Accept", c.accept}});
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.headers.at("Content-Type"), c.contentType);
        // Works in both directions: a HEAD reply must have no body although its status and content
        // type match those of GET, and every other reply, the 405 included, must have one.
        EXPECT_EQ(reply.body.empty(), std::string(c.method) == "HEAD");
    }
    const auto json = httpRequest("127.0.0.1", port(), "GET", "/status.json");
    EXPECT_THAT(json.body, HasSubstr("\"url\": \"" + connector->getUrl("/") + "\""));
}

TEST_F(ReferenceConnectorTest, ListensOnTheLoopbackAddressOnly) {
    startAndWait();
    // Shows that the port is open. Without this, the failed connection below could simply mean
    // that nothing listens at all.
    EXPECT_TRUE(canConnect("127.0.0.1", port()));
    // Another loopback address reaches a socket bound to any address, but
    // not one bound to 127.0.0.1.
    EXPECT_FALSE(canConnect("127.0.0.2", port()));
}

TEST_F(ReferenceConnectorTest, PortInUseFailsStartWithTheBindError) {
    boost::asio::io_context context;
    // Constructing the acceptor with an endpoint binds it and listens at once, so the port stays
    // occupied until the close further down.
    boost::asio::ip::tcp::acceptor occupant(context,
                                            boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                                           testing::freePort()));
    const auto taken = occupant.local_endpoint().port();
    connector->setConfig("port", std::to_string(taken));

    const std::string failure = failureOf(connector->start());
    EXPECT_THAT(failure, HasSubstr("127.0.0.1:" + std::to_string(taken)));
    EXPECT_THAT(failure, HasSubstr("bind"));
    EXPECT_THAT(failure, HasSubstr(boost::asio::error::make_error_code(boost::asio::error::address_in_use).message()));
    EXPECT_EQ(connector->getLastError(), failure);
    EXPECT_EQ(connector->getState(), "stopped");
    // A failed start leaves nothing running, so waiting for the stop and stopping again both
    // succeed rather than hang or repeat the error.
    EXPECT_EQ(failureOf(connector->whenStopped()), "");
    EXPECT_EQ(failureOf(connector->stop()), "");

    // The failure is not sticky: the next start on a free port works.
    occupant.close();
    startAndWait();
    EXPECT_EQ(port(), taken);
}

TEST_F(ReferenceConnectorTest, InvalidPortsFailStartWithoutStartingAnything) {
    // The port must be a text of digits no greater than 65535: a sign, a leading blank or a
    // trailing letter spoils it, and 65536 is the first number too large. A list is refused even
    // when its only entry is "80", because the type of the value counts too.
    const std::vector<ConfigValue> invalid = {
        ConfigValue(std::u16string(u"")),
        ConfigValue(std::u16string(u"http")),
        ConfigValue(std::u16string(u"-1")),
        ConfigValue(std::u16string(u" 80")),
        ConfigValue(std::u16string(u"80x")),
        ConfigValue(std::u16string(u"65536")),
        ConfigValue(std::u16string(u"123456")),
        ConfigValue(true),
        ConfigValue(std::vector<std::u16string>{u"80"}),
    };
    for (const auto& value : invalid) {
        SCOPED_TRACE(::testing::PrintToString(value.which()));
        // Storing a bad port succeeds; the value is judged only when start reads it. Connection
        // profiles differ, as they are checked when set.
        connector->setConfigValue("port", value);
        const std::string failure = failureOf(connector->start());
        EXPECT_THAT(failure, HasSubstr("\"port\""));
        EXPECT_EQ(connector->getLastError(), failure);
        EXPECT_EQ(connector->getState(), "stopped");
    }
}

TEST_F(ReferenceConnectorTest, StopClosesThePortAndAllowsARestart) {
    // The port is fixed in advance so that the same number can be probed after the stop, when
    // getPort gives 0, and expected again after the restart.
    const auto chosen = testing::freePort();
    connector->setConfig("port", std::to_string(chosen));
    startAndWait();
    EXPECT_EQ(port(), chosen);
    EXPECT_EQ(httpRequest("127.0.0.1", chosen, "GET", "/").status, 200);
    Future<void> stopped = connector->whenStopped();

    ASSERT_EQ(failureOf(connector->stop()), "");
    EXPECT_EQ(failureOf(std::move(stopped)), "");
    EXPECT_EQ(connector->getState(), "stopped");
    EXPECT_EQ(connector->getPort(), 0);
    EXPECT_THROW(connector->getUrl("/"), std::runtime_error);
    EXPECT_FALSE(canConnect("127.0.0.1", chosen));
    // Goes further than the refused connection above: the port must also be free for another
    // socket to bind.
    EXPECT_TRUE(canListenOn(chosen));
    EXPECT_EQ(failureOf(connector->stop()), "");

    startAndWait();
    // The request answered before the stop is not carried over, as the count begins again at 0
    // with each start.
    EXPECT_EQ(connector->getRequestCount(), 0u);
    EXPECT_EQ(httpRequest("127.0.0.1", chosen, "GET", "/").status, 200);
}

TEST_F(ReferenceConnectorTest, StartWhileStartedFailsAndKeepsTheRunningService) {
    // Not waited for, so the second start may meet a connector that is still starting or one
    // already running. That is why the next check looks only for "already", and the exact wording
    // is checked once the first start has settled.
    Future<void> first = connector->start();
    EXPECT_THAT(failureOf(connector->start()), HasSubstr("already"));
    ASSERT_EQ(failureOf(std::move(first)), "");
    EXPECT_THAT(failureOf(connector->start()), HasSubstr("already running"));
    EXPECT_EQ(httpRequest("127.0.0.1", port(), "GET", "/").status, 200);
}

TEST_F(ReferenceConnectorTest, StopWhileStartingSettlesEveryFuture) {
    // Whether start finishes before stop reaches it is a matter of timing, so both outcomes are
    // accepted and the race is repeated 20 times. Whichever wins, both futures must settle and the
    // connector must end up stopped, or the next round could not start it.
    for (int round = 0; round < 20; ++round) {
        Future<void> started = connector->start();
        Future<void> stopped = connector->stop();
        const std::string startFailure = failureOf(std::move(started));
        if (!startFailure.empty()) {
            EXPECT_THAT(startFailure, HasSubstr("stopped before it finished starting"));
        }
        EXPECT_EQ(failureOf(std::move(stopped)), "");
        EXPECT_EQ(connector->getState(), "stopped");
    }
}

TEST_F(ReferenceConnectorTest, ContinuationsOnTheServerThreadMayRestartTheConnector) {
    startAndWait();
    std::promise<std::string> restarted;
    // `chain` settles when the outer continuation returns, without waiting for the start made
    // inside it, so the promise carries that second result. Check `chain` first: if the stop
    // failed, the start is skipped, the promise is never set, and waiting for it would hang.
    Future<void> chain = connector->stop().then([&](Future<void>& stopped) {
        stopped.get();
        connector->start().then([&](Future<void>& started) { restarted.set_value(failureOf(std::move(started))); });
    });
    ASSERT_EQ(failureOf(std::move(chain)), "");
    ASSERT_EQ(restarted.get_future().get(), "");
    EXPECT_EQ(httpRequest("127.0.0.1", port(), "GET", "/").status, 200);
}

TEST_F(ReferenceConnectorTest, ReleasingARunningConnectorClosesItsPort) {
    const auto used = testing::freePort();
    connector->setConfig("port", std::to_string(used));
    startAndWait();
    connector.reset();
    // The last reference may go on a server thread that is just returning
    // from a callback; the port then closes right after, not at once.
    bool closed = false;
    // Polls up to 1000 times with 10 ms between tries, so the port gets roughly ten seconds to
    // close before the test fails.
    for (int attempt = 0; attempt < 1000 && !closed; ++attempt) {
        closed = !canConnect("127.0.0.1", used);
        if (!closed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(closed);
}

TEST_F(ReferenceConnectorTest, ConfigurationStoreRoundTrip) {
    connector->setConfig("text", "värde");
    connector->setConfig("list", std::vector<std::string>{"a", "b"});
    connector->setConfig("flag", false);
    connector->setConfig("empty", std::string());

    // Keys come back sorted, not in the order they were set: text, list, flag, empty becomes
    // empty, flag, list, text.
    EXPECT_EQ(connector->getConfigKeys(), (std::vector<std::string>{"empty", "flag", "list", "text"}));
    EXPECT_EQ(connector->getConfigValue("text"), ConfigValue(std::u16string(u"värde")));
    EXPECT_EQ(connector->getConfigValue("list"), ConfigValue(std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_EQ(connector->getConfigValue("flag"), ConfigValue(false));
    // An empty text is a stored value like any other, unlike the null text below, which removes
    // the setting.
    EXPECT_EQ(connector->getConfigValue("empty"), ConfigValue(std::u16string()));

    connector->setConfig("flag", true);
    EXPECT_EQ(connector->getConfigValue("flag"), ConfigValue(true));

    connector->removeConfigValue("list");
    // Removing a key that was never set must pass without an error.
    connector->removeConfigValue("never-set");
    connector->setConfig("text", static_cast<const char*>(nullptr));
    EXPECT_FALSE(connector->hasConfigValue("list"));
    EXPECT_FALSE(connector->hasConfigValue("text"));
    EXPECT_TRUE(connector->hasConfigValue("flag"));
    EXPECT_EQ(connector->getConfigKeys(), (std::vector<std::string>{"empty", "flag"}));
    EXPECT_THROW(connector->getConfigValue("text"), std::out_of_range);
}

TEST_F(ReferenceConnectorTest, ConnectionProfilesMustBeAListOfValidTexts) {
    connector->setConfig("connectionProfiles", std::vector<std::string>{"office"});
    // The last list holds 0xD800, half of a UTF-16 surrogate pair without its partner, so it is
    // not valid text. One such entry rejects the whole list, "ok" included.
    const std::vector<ConfigValue> invalid = {
        ConfigValue(std::u16string(u"office")),
        ConfigValue(true),
        ConfigValue(std::vector<std::u16string>{u"ok", std::u16string(1, char16_t(0xD800))}),
    };
    for (const auto& value : invalid) {
        SCOPED_TRACE(::testing::PrintToString(value.which()));
        EXPECT_THROW(connector->setConfigValue("connectionProfiles", value), std::invalid_argument);
        // A refused value must leave the earlier list in place, both in the stored configuration
        // and in the profiles derived from it.
        EXPECT_EQ(connector->getConfigValue("connectionProfiles"), ConfigValue(std::vector<std::u16string>{u"office"}));
        EXPECT_EQ(connector->getConnectionProfiles(), std::vector<std::string>{"office"});
    }
}

TEST_F(ReferenceConnectorTest, ConnectionProfilesRunWhileTheConnectorRuns) {
    connector->setConfig("connectionProfiles", std::vector<std::string>{"zeta", "alpha", "mid"});
    EXPECT_EQ(connector->getConnectionProfiles(), (std::vector<std::string>{"zeta", "alpha", "mid"}));
    EXPECT_TRUE(connector->getRunningConnectionProfiles().empty());
    // Starting a profile needs a running connector, but stopping one that is not running already
    // has the wanted result and succeeds.
    EXPECT_THAT(failureOf(connector->startConnectionProfile("zeta")),
                HasSubstr("Cannot start connection profile \"zeta\": the reference connector is stopped"));
    EXPECT_EQ(failureOf(connector->stopConnectionProfile("zeta")), "");

    startAndWait();
    // The running profiles are sorted by name, while getConnectionProfiles and the status text
    // keep the configured order, zeta first.
    EXPECT_EQ(connector->getRunningConnectionProfiles(), (std::vector<std::string>{"alpha", "mid", "zeta"}));
    EXPECT_EQ(failureOf(connector->stopConnectionProfile("zeta")), "");
    EXPECT_EQ(failureOf(connector->stopConnectionProfile("zeta")), "");
    EXPECT_FALSE(connector->isConnectionProfileRunning("zeta"));
    EXPECT_THAT(connector->getStatusText(), HasSubstr("  zeta (stopped)\n  alpha (running)\n"));
    EXPECT_EQ(failureOf(connector->startConnectionProfile("zeta")), "");
    EXPECT_EQ(failureOf(connector->startConnectionProfile("zeta")), "");
    EXPECT_TRUE(connector->isConnectionProfileRunning("zeta"));

    EXPECT_THAT(failureOf(connector->startConnectionProfile("unknown")),
                HasSubstr("Cannot start connection profile \"unknown\": no such profile is configured"));
    EXPECT_THAT(failureOf(connector->stopConnectionProfile("unknown")),
                HasSubstr("Cannot stop connection profile \"unknown\""));
    EXPECT_FALSE(connector->isConnectionProfileRunning("unknown"));

    // While it runs, a name new to the list starts and a name taken off it stops.
    ASSERT_EQ(failureOf(connector->stopConnectionProfile("mid")), "");
    // Before this call alpha and zeta run and mid was stopped by hand. alpha leaves the list and
    // stops, new joins it and starts, zeta keeps running, and mid stays stopped because it was
    // listed before. That leaves new and zeta.
    connector->setConfig("connectionProfiles", std::vector<std::string>{"mid", "zeta", "new"});
    EXPECT_EQ(connector->getRunningConnectionProfiles(), (std::vector<std::string>{"new", "zeta"}));

    ASSERT_EQ(failureOf(connector->stop()), "");
    EXPECT_TRUE(connector->getRunningConnectionProfiles().empty());
    EXPECT_THAT(connector->getStatusText(), HasSubstr("  mid (stopped)\n  zeta (stopped)\n  new (stopped)\n"));
    startAndWait();
    // A stop by hand lasts only for the current run: mid runs again, because start brings up every
    // configured profile.
    EXPECT_EQ(connector->getRunningConnectionProfiles(), (std::vector<std::string>{"mid", "new", "zeta"}));
    connector->removeConfigValue("connectionProfiles");
    EXPECT_TRUE(connector->getConnectionProfiles().empty());
    EXPECT_TRUE(connector->getRunningConnectionProfiles().empty());
}

TEST_F(ReferenceConnectorTest, ConcurrentCallersSeeAConsistentConnector) {
    connector->setConfig("connectionProfiles", std::vector<std::string>{"p"});
    std::atomic<bool> stopClients{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back([&] {
            while (!stopClients) {
                connector->getStatusText();
                // The outcome is ignored on purpose, since it depends on whether the connector
                // happens to be running at that moment.
                connector->startConnectionProfile("p");
                connector->setServiceFilter({{"k", {"v", true}}});
                if (connector->isRunning()) {
                    try {
                        httpRequest("127.0.0.1", static_cast<std::uint16_t>(connector->getPort()), "GET", "/");
                    } catch (const std::exception&) {
                        // The service may stop between the check and the request.
                    }
                }
                // An exception that escapes a thread function ends the whole process, so flush has
                // to succeed in every state, stopped included.
                connector->flush().get();
            }
        });
    }
    for (int round = 0; round < 10 && !HasFailure(); ++round) {
        // Requests may reach the port after a stop; a port of its own, fresh
        // each round, keeps them from the servers of tests running in parallel.
        connector->setConfig("port", std::to_string(testing::freePort()));
        // Not ASSERT: returning here would destroy joinable client threads.
        EXPECT_EQ(failureOf(connector->start()), "");
        EXPECT_EQ(failureOf(connector->stop()), "");
    }
    // Must come before the joins, because the client loops end only when they see this flag.
    stopClients = true;
    for (auto& client : clients) {
        client.join();
    }
    EXPECT_EQ(connector->getState(), "stopped");
}

}  // namespace
}  // namespace reference
