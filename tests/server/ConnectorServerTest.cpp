// connector_server as its users run it: with the reference connector (a real
// HTTP service on the loopback interface), under a storm of signals, with the
// probe connector to see what its options hand over, and with bad options.
#include "ChildProcess.hpp"
#include "HttpTestClient.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

namespace {

using test_support::ChildProcess;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;
using testing::UnorderedElementsAre;

// An upper bound, not a delay: a wait returns as soon as its condition holds. One that runs out
// gives false or an empty optional, so the tests assert on that result before they use a status or
// a line.
constexpr std::chrono::seconds timeout{30};

// The lines of `output` without the whole "Signal received: 2" or "... 15"
// lines, which it counts.
std::vector<std::string> linesWithoutSignalLines(const std::string& output, int& count) {
    // The caller's earlier value is discarded, so one variable can serve several calls. Only an
    // exact match is counted: a torn or merged line such as "Signal received: 2Shutting down" is
    // kept, and then upsets the caller's check of the remaining lines.
    count = 0;
    std::vector<std::string> kept;
    for (const std::string& line : ChildProcess::lines(output)) {
        if (line == "Signal received: 2" || line == "Signal received: 15") {
            ++count;
        } else {
            kept.push_back(line);
        }
    }
    return kept;
}

TEST(ConnectorServer, ServesTheStatusPageAtItsUrlUntilSigterm) {
    // The log is switched off because the test ends by requiring an empty standard error, where
    // log records would otherwise appear.
    ChildProcess server(CONNECTOR_SERVER, {"--profile", "http-profile", "--filter", "echo=hello:on"},
                        {{"CONNECTOR_LOG", "none"}});
    // The port is not known beforehand, so the wait goes by prefix and the returned line supplies
    // the rest.
    const std::optional<std::string> urlLine = server.waitForOutputLineStartingWith("URL: ", timeout);
    ASSERT_TRUE(urlLine.has_value()) << server.output() << server.errors();
    const std::string prefix = "URL: http://127.0.0.1:";
    // This has to be a fatal assertion: the substr below throws when the line is shorter than the
    // prefix.
    ASSERT_THAT(*urlLine, StartsWith(prefix));
    ASSERT_EQ(urlLine->back(), '/') << *urlLine;
    // std::stoi stops at the first character that is not a digit, so "43210/" gives 43210 and the
    // closing slash needs no trimming.
    const int port = std::stoi(urlLine->substr(prefix.size()));

    const auto answer = reference::testing::httpRequest("127.0.0.1", static_cast<std::uint16_t>(port), "GET", "/");
    EXPECT_EQ(answer.status, 200);
    EXPECT_THAT(answer.body, HasSubstr("http-profile"));
    EXPECT_THAT(answer.body, HasSubstr("echo"));

    server.signalWhenWaiting(SIGTERM);
    // waitForExit also collects what the child still writes, so output() and errors() are complete
    // only after it.
    const std::optional<int> status = server.waitForExit(timeout);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << server.errors();
    const std::vector<std::string> lines = ChildProcess::lines(server.output());
    // Three lines for the start and three for the stop. The assertion is fatal because the
    // iterator arithmetic below needs at least three elements.
    ASSERT_EQ(lines.size(), 6u) << server.output();
    // The order of the first three lines depends on whether the start has already resolved when
    // runMain looks at it, so any order passes. The stop has one fixed order, which the next check
    // demands.
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 3),
                UnorderedElementsAre("The server is starting.", "The server is running.", *urlLine));
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 3, lines.end()),
                ElementsAre("Signal received: 15", "Shutting down", "Shut down successfully"));
    EXPECT_EQ(server.errors(), "");
}

// `connector_server | head -1`: the reader goes after the first lines, and
// the signal's line then meets a broken pipe.
TEST(ConnectorServer, ShutsDownCleanlyOnSigtermAfterItsOutputReaderHasGone) {
    // The URL line is awaited before the pipe is closed, so the start has got its output through
    // and the broken pipe is met later. If SIGPIPE ended the child, waitForExit would return 128 +
    // 13 = 141 instead of 0.
    ChildProcess server(CONNECTOR_SERVER, {}, {{"CONNECTOR_LOG", "none"}});
    ASSERT_TRUE(server.waitForOutputLineStartingWith("URL: ", timeout)) << server.output() << server.errors();
    server.closeOutput();
    server.signalWhenWaiting(SIGTERM);
    const std::optional<int> status = server.waitForExit(timeout);
    ASSERT_TRUE(status.has_value()) << "connector_server hung";
    EXPECT_EQ(*status, 0) << server.errors();
    EXPECT_EQ(server.errors(), "");
}

// An idle server's driver thread sleeps until there is something to do.
TEST(ConnectorServer, DriverThreadStaysAsleepWhileIdle) {
    ChildProcess server(CONNECTOR_SERVER, {}, {{"CONNECTOR_LOG", "none"}});
    // A start that resolves at once prints "URL: " before "The server is starting.".
    ASSERT_TRUE(server.waitForOutputLineStartingWith("URL: ", timeout)) << server.output() << server.errors();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The first count must be read after the thread has gone to sleep, because falling asleep is
    // itself a voluntary switch and would show up as a wake-up in the difference.
    while (!test_support::isSleeping(server.pid()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const long before = test_support::voluntaryContextSwitches(server.pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long after = test_support::voluntaryContextSwitches(server.pid());
    // Only a count that is not negative can be a real reading, and without one the difference
    // below would prove nothing.
    ASSERT_GE(before, 0);
    // Even slow polling is caught: a thread that woke every 100 ms would add about 5 during the
    // pause.
    EXPECT_EQ(after - before, 0) << "wake-ups of the driver's thread in 500 ms";

    // A plain signal is enough here, since the loop above has already waited for the main thread
    // to sleep.
    server.signal(SIGTERM);
    const std::optional<int> status = server.waitForExit(timeout);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << server.errors();
}

// Hundreds of SIGINT and SIGTERM, from the moment the handlers are installed
// until the process has exited, begun at a different moment in each run so
// they hit the start, the wait and the shutdown. Every run must shut down
// cleanly, once, with every line whole.
TEST(ConnectorServer, ShutsDownCleanlyUnderASignalStorm) {
    // This generator stays on the test's own thread. The storm gets a seed drawn from it and
    // builds its own, because a std::mt19937 must not be used by two threads at once.
    std::mt19937 random(std::random_device{}());
    int signalsSent = 0;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        ChildProcess server(CONNECTOR_SERVER, {}, {{"CONNECTOR_LOG", "none"}});
        std::atomic<bool> stopStorm{false};
        // Between 0 and 20 ms, counted from the moment the handlers are seen.
        const auto firstDelay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random));
        const unsigned seed = random();
        std::atomic<int> sent{0};
        // The lambda holds references to locals of this iteration, so the thread must be joined
        // before they go. No fatal assertion may stand between here and the join: it would return
        // from the test and destroy a joinable std::thread, which calls std::terminate.
        std::thread storm([&] {
            std::mt19937 stormRandom(seed);
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            // Before the handlers exist, SIGINT or SIGTERM would end the child by default action,
            // with status 130 or 143. The loop also stops when the child has exited early, and on
            // a timeout the thread leaves without having sent anything.
            while (!stopStorm && !test_support::catchesSignals(server.pid(), SIGINT, SIGTERM)) {
                if (std::chrono::steady_clock::now() > deadline) {
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            std::this_thread::sleep_for(firstDelay);
            // In microseconds, so signals can arrive while an earlier one is still being handled.
            std::uniform_int_distribution<int> pause(0, 100);
            while (!stopStorm) {
                server.signal(stormRandom() % 2 == 0 ? SIGINT : SIGTERM);
                ++sent;
                std::this_thread::sleep_for(std::chrono::microseconds(pause(stormRandom)));
            }
        });
        // The pid stays reserved until the reaping below, so no stray signal
        // can reach another process.
        const bool exited = server.waitUntilExited(timeout);
        // The order matters: stop the storm, join it, and only then call waitForExit, which reaps
        // the child and gives up its pid. After the join no other thread uses `server`, and `sent`
        // has its final value.
        stopStorm = true;
        storm.join();
        const std::optional<int> status = server.waitForExit(timeout);
        signalsSent += sent;

        // Fatal assertions are possible again from here on, as the storm thread has been joined.
        ASSERT_TRUE(exited && status.has_value()) << "connector_server hung; output:\n" << server.output();
        EXPECT_EQ(*status, 0) << server.errors();
        EXPECT_EQ(server.errors(), "");
        int signalLines = 0;
        const std::vector<std::string> lines = linesWithoutSignalLines(server.output(), signalLines);
        // Only a lower bound can be checked: a signal sent while another of the same number is
        // pending merges with it, so fewer lines than signals are normal.
        EXPECT_GE(signalLines, 1);
        // Three start lines and two shutdown lines. A second shutdown or a signal line broken by
        // another write would raise the number.
        ASSERT_EQ(lines.size(), 5u) << server.output();
        EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 3),
                    UnorderedElementsAre("The server is starting.", "The server is running.",
                                         StartsWith("URL: http://")));
        EXPECT_THAT(std::vector<std::string>(lines.begin() + 3, lines.end()),
                    ElementsAre("Shutting down", "Shut down successfully"));
    }
    RecordProperty("signals_sent", signalsSent);
    // Guards against a pass without a storm: 100 signals over 20 runs is a mean of only 5 per run.
    EXPECT_GE(signalsSent, 100);
}

TEST(ConnectorServer, HandsItsOptionsToTheConnector) {
    // Events are appended to the file, so lines left by an earlier run would come first and be
    // compared in place of the new ones.
    const std::string eventsPath = std::string(EVENTS_DIR) + "connector_server_options.events";
    std::remove(eventsPath.c_str());
    ChildProcess server(CONNECTOR_SERVER,
                        {"--root",   PROBE_ROOT, "--profile", "",         "--filter", "b=x:y:off",       "--filter",
                         "a=t",      "--filter", "c=u:on",    "--filter", "d=",       "--filter",        "e=v:OFF",
                         "--filter", "f=w:On",   "--port",    "8080",     "--config", "z.key=some text", "--config",
                         "empty="},
                        {{"CONNECTOR_LOG", "none"}, {"PROBE_CONNECTOR", "ready"}, {"PROBE_EVENTS", eventsPath}});
    // In the "ready" mode this is the last of the start lines, so the URL has been asked for and
    // printed by the time the signal is sent.
    ASSERT_TRUE(server.waitForOutputLine("The server is starting.", timeout)) << server.output() << server.errors();
    server.signalWhenWaiting(SIGINT);
    const std::optional<int> status = server.waitForExit(timeout);
    ASSERT_TRUE(status.has_value()) << "connector_server hung; output:\n" << server.output() << server.errors();
    EXPECT_EQ(*status, 0) << server.errors();

    std::ifstream file(eventsPath);
    std::vector<std::string> events;
    // Only the first ten lines, as many as are expected below, are compared; later ones are
    // ignored.
    for (std::string line; std::getline(file, line) && events.size() < 10;) {
        events.push_back(line);
    }
    // Filters arrive in one call, sorted by key, and a missing state means on: "a=t" becomes
    // "a=t:on", "d=" becomes "d=:on" and "e=v:OFF" becomes "e=v:off". The --port value arrives as
    // the ordinary key "port", sorted among the --config keys, and the empty --profile gives an
    // empty profile list, set after them.
    EXPECT_THAT(events, ElementsAre("filter a=t:on b=x:y:off c=u:on d=:on e=v:off f=w:on", "config empty=",
                                    "config port=8080", "config z.key=some text", "config connectionProfiles=[]",
                                    "start", "getUrl /", "stop", "shutdown 200", "bundle stopped"));
}

// A command line that must be refused, with a piece of the message expected on standard error. The
// piece is searched for, so the text around it may vary.
struct RejectedOptions {
    std::vector<std::string> arguments;
    std::string message;
};

// Bytes outside printable ASCII as \xNN, so that test names stay plain text.
void PrintTo(const RejectedOptions& options, std::ostream* stream) {
    for (const std::string& argument : options.arguments) {
        // The byte is taken as unsigned: as a signed char 0xff would be -1, and the shift below
        // would give a negative index.
        for (const unsigned char byte : argument) {
            if (byte >= 0x20 && byte < 0x7f) {
                *stream << byte;
            } else {
                // The high and the low four bits each pick a digit: 0xc3 gives hex[12] and hex[3],
                // printed as \xc3.
                const char* const hex = "0123456789abcdef";
                *stream << "\\x" << hex[byte >> 4] << hex[byte & 0xf];
            }
        }
        *stream << ' ';
    }
}

class ConnectorServerOptions : public testing::TestWithParam<RejectedOptions> {};

TEST_P(ConnectorServerOptions, AreRejectedWithAMessageBeforeAnythingStarts) {
    ChildProcess server(CONNECTOR_SERVER, GetParam().arguments, {{"CONNECTOR_LOG", "none"}});
    // Nothing tells the child to stop, so it has to end by itself; one still running at the
    // timeout yields no status.
    const std::optional<int> status = server.waitForExit(timeout);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 2) << "the usage error status";
    EXPECT_THAT(server.errors(), HasSubstr(GetParam().message));
    EXPECT_THAT(server.output(), IsEmpty());
}

// The byte positions count from the start of the whole option value, key included: in "a=\xc3" the
// unfinished sequence begins at byte 2. The bytes ed a0 80 have the shape of a three-byte sequence
// but encode a surrogate, which UTF-8 forbids. 65536 is the first number past the port range.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectorServerOptions,
    testing::Values(RejectedOptions{{"--filter", "novalue"}, "'novalue' is not of the form KEY=TEXT[:on|off]"},
                    RejectedOptions{{"--filter", "=text:on"}, "'=text:on' is not of the form KEY=TEXT[:on|off]"},
                    RejectedOptions{{"--filter", "a=1", "--filter", "a=2:off"}, "key 'a' is given more than once"},
                    RejectedOptions{{"--log", "loud"}, "loud"}, RejectedOptions{{"--log", ""}, "no log level given"},
                    RejectedOptions{{"--log", ","}, "empty log level"},
                    RejectedOptions{{"--root", "/nonexistent/connector/root"}, "/nonexistent/connector/root"},
                    RejectedOptions{{"--profile"}, "--profile"}, RejectedOptions{{"--unknown"}, "--unknown"},
                    RejectedOptions{{"--profile", "a\xff"}, "--profile: not valid UTF-8 (at byte 1)"},
                    RejectedOptions{{"--filter", "a=\xc3"}, "--filter: not valid UTF-8 (at byte 2)"},
                    RejectedOptions{{"--config", "k=\xed\xa0\x80"}, "--config: not valid UTF-8 (at byte 2)"},
                    RejectedOptions{{"--root", "\xfe"}, "--root: not valid UTF-8 (at byte 0)"},
                    RejectedOptions{{"--port", "65536"}, "--port: '65536' is not a port number from 0 to 65535"},
                    RejectedOptions{{"--port", "0x10"}, "--port: '0x10' is not a port number from 0 to 65535"},
                    RejectedOptions{{"--config", "novalue"}, "'novalue' is not of the form KEY=VALUE"},
                    RejectedOptions{{"--config", "connectionProfiles=p"}, "'connectionProfiles' is set with --profile"},
                    RejectedOptions{{"--port", "80", "--config", "port=81"}, "key 'port' is also given by --port"},
                    RejectedOptions{{"--config", "k=1", "--config", "k=2"}, "key 'k' is given more than once"}));

TEST(ConnectorServer, HelpNamesTheLogLevelsTheEnvironmentAndTheExitStatuses) {
    ChildProcess server(CONNECTOR_SERVER, {"--help"});
    const std::optional<int> status = server.waitForExit(timeout);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    // The statuses are looked up with the line feed and indentation before them, so a digit
    // elsewhere in the help text cannot match.
    for (const std::string text : {"--port N", "--config KEY=VALUE", "error, info", "trace", "all, none",
                                   "CONNECTOR_ROOT", "CONNECTOR_LOG", "\n  0 ", "\n  2 ", "\n  255 "}) {
        EXPECT_THAT(server.output(), HasSubstr(text));
    }
}

TEST(ConnectorServer, ExitsWith255WhenTheConnectorCannotBeBooted) {
    ChildProcess server(CONNECTOR_SERVER, {"--root", EMPTY_ROOT}, {{"CONNECTOR_LOG", "none"}});
    const std::optional<int> status = server.waitForExit(timeout);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 255);
    // Exactly these two lines may appear, with the log switched off. The reason after the first
    // prefix is left open.
    EXPECT_THAT(ChildProcess::lines(server.errors()),
                ElementsAre(StartsWith("Unable to initialize Connector: "), "Error starting or running."));
}

TEST(ConnectorServer, PrintsItsVersion) {
    ChildProcess server(CONNECTOR_SERVER, {"--version"});
    const std::optional<int> status = server.waitForExit(timeout);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    // Comparing the whole output also rules out any extra line.
    EXPECT_EQ(server.output(), std::string(CONNECTOR_VERSION) + "\n");
}

}  // namespace

TEST(ConnectorServer, WritesEachEnabledRecordOnceOnStandardErrorAndNoneOnStandardOutput) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
    };
    // The pattern must match the entire line, for example "12:34:56.789 [connector] error Unable
    // to initialize Connector: " and a reason.
    const std::string record = R"(^[0-9:]{8}\.[0-9]{3} \[connector\] error Unable to initialize Connector: .*$)";
    // The second case asks for the error level by option and by environment at once, which must
    // not print the record twice.
    const Case cases[] = {
        {"errors by default", {"--root", EMPTY_ROOT}, {}},
        {"console asked for twice", {"--root", EMPTY_ROOT, "--log", "error"}, {{"CONNECTOR_LOG", "error"}}},
    };
    for (const Case& serverCase : cases) {
        SCOPED_TRACE(serverCase.name);
        ChildProcess server(CONNECTOR_SERVER, serverCase.arguments, serverCase.environment);
        const std::optional<int> status = server.waitForExit(timeout);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 255);
        EXPECT_THAT(server.output(), IsEmpty());
        // The record comes first, followed by two plain lines that do not depend on the log level.
        // A duplicated record would make four lines and fail.
        EXPECT_THAT(ChildProcess::lines(server.errors()),
                    ElementsAre(testing::MatchesRegex(record), StartsWith("Unable to initialize Connector: "),
                                "Error starting or running."));
    }
}
