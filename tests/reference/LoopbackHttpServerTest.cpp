/*
 * Runs a real server on a loopback port and checks it from the client's side, with parsed HTTP
 * messages and with raw bytes. ServerFixture starts the server and turns its event callbacks into
 * promises and a counter that the tests can wait on or read. Handlers run outside the test's
 * thread, so what they share with it is atomic or ordered by a Gate. A test that holds a handler
 * at a gate has to open that gate before it waits for the server to finish.
 */
#include "Gate.hpp"
#include "HttpTestClient.hpp"
#include "LoopbackHttpServer.hpp"
#include "ThrownMessage.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace reference {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using test_support::failureOf;
using test_support::Gate;
using testing::httpRequest;

// Runs a server with `handler` and records its events; `onAnswered` runs
// for each reply written.
class ServerFixture {
public:
    // Port 0 lets the system choose a free port, and the constructor blocks until the server
    // reports which one. A failed start arrives in the same promise as an exception, so get()
    // rethrows it and the test fails instead of waiting forever.
    explicit ServerFixture(
        HttpHandler handler, std::function<void()> onAnswered = [] {})
        : server(0, std::move(handler),
                 HttpServerEvents{[this](std::uint16_t bound) { listening.set_value(bound); },
                                  [this](const std::string& reason) {
                                      listening.set_exception(std::make_exception_ptr(std::runtime_error(reason)));
                                  },
                                  [this, onAnswered] {
                                      // Counted before `onAnswered`, which may throw, so the reply
                                      // is included even then.
                                      ++answered;
                                      onAnswered();
                                  },
                                  [this](const std::string& reason) { abortions.set_value(reason); },
                                  [this] { stopped.set_value(); }}),
          port(listening.get_future().get()) {}

    // "Host: 127.0.0.1:<port>" and the line end.
    std::string hostLine() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

    // The order of these members matters. The callbacks can run as soon as `server` exists and
    // until it is destroyed, so the promises and the counter are declared before it and outlive
    // it. `port` comes last because it waits for `listening`, which the running server fulfils.
    std::promise<std::uint16_t> listening;
    std::promise<void> stopped;
    // Takes a single reason: a promise can be set once, and its future fetched once.
    std::promise<std::string> abortions;
    std::atomic<int> answered{0};
    LoopbackHttpServer server;
    const std::uint16_t port;
};

// Puts what the handler received into the body, where a test can read it. Without an Accept header
// the last part is empty and the body ends in a space, as in "GET /after ".
HttpReply echo(const HttpRequest& request) {
    return HttpReply{200,
                     "text/plain",
                     request.method + " " + request.target + " " + request.accept,
                     {{"X-Echo", "yes"}}};
}

TEST(LoopbackHttpServerTest, PassesTheRequestToTheHandlerAndItsReplyBack) {
    ServerFixture fixture(echo);
    const auto reply = httpRequest("127.0.0.1", fixture.port, "PUT", "/some/where?x=1", {{"Accept", "text/x"}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "PUT /some/where?x=1 text/x");
    EXPECT_EQ(reply.headers.at("X-Echo"), "yes");
    // `echo` sets neither this header nor Date, so the server adds both itself.
    EXPECT_EQ(reply.headers.at("Cache-Control"), "no-store");
    EXPECT_THAT(reply.headers.at("Date"),
                MatchesRegex(
                    "(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} "
                    "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT"));
}

TEST(LoopbackHttpServerTest, AnswersHeadWithTheHeadersOfGetAndNoBody) {
    ServerFixture fixture([](const HttpRequest&) { return textReply(200, "twelve bytes"); });
    // Read as raw bytes, since an HTTP parser told about HEAD would not show a body sent by
    // mistake.
    const std::string received =
        testing::rawExchange(fixture.port, "HEAD / HTTP/1.1\r\n" + fixture.hostLine() + "Connection: close\r\n\r\n");
    EXPECT_THAT(received, StartsWith("HTTP/1.1 200"));
    // The length is that of the body GET would get, 12 characters, although the reply has to end
    // with the blank line after the headers.
    EXPECT_THAT(received, HasSubstr("Content-Length: 12\r\n"));
    EXPECT_THAT(received, EndsWith("\r\n\r\n"));
}

TEST(LoopbackHttpServerTest, AFailingHandlerYieldsAnInternalError) {
    // The return type is spelled out because a lambda that only throws would be deduced to return
    // void.
    ServerFixture fixture([](const HttpRequest&) -> HttpReply { throw std::runtime_error("handler broke"); });
    const auto reply = httpRequest("127.0.0.1", fixture.port, "GET", "/");
    EXPECT_EQ(reply.status, 500);
    EXPECT_THAT(reply.body, HasSubstr("handler broke"));
}

// Oversized parts of a request are refused with 400 (the trailer case once
// threw out of the server thread and ended the process), and the server
// goes on serving.
TEST(LoopbackHttpServerTest, MalformedOrOversizedRequestsGetABadRequestReply) {
    // Counts bad requests that got as far as the handler. It must stay 0: the refusal has to come
    // before the handler is called.
    std::atomic<int> refusedHandled{0};
    ServerFixture fixture([&](const HttpRequest& request) {
        refusedHandled += request.target == "/refused" ? 1 : 0;
        return echo(request);
    });
    // Headers of a chunked request without any chunk. The cases append either a chunk with an
    // extension or "0\r\n", the last chunk, followed by trailer fields.
    const std::string chunked =
        "POST /refused HTTP/1.1\r\n" + fixture.hostLine() + "Transfer-Encoding: chunked\r\n\r\n";
    std::string manyTrailerFields;
    // Each field is small, 58 to 60 bytes with its line end, but the 400 together make 23890
    // bytes. This tests the size of the trailer as a whole, where the case before it tests a
    // single long field.
    for (int field = 0; field < 400; ++field) {
        manyTrailerFields += "X-T" + std::to_string(field) + ": " + std::string(50, 't') + "\r\n";
    }
    struct Case {
        const char* name;
        std::string request;
    };
    // The body of 999999999 bytes is announced but never sent, so the refusal must follow from the
    // header alone. The cut-off header is ended by rawExchange, which shuts down its sending side
    // after the last byte.
    const Case cases[] = {
        {"not HTTP", "NOT HTTP AT ALL\r\n\r\n"},
        {"body over its limit", "GET /refused HTTP/1.1\r\n" + fixture.hostLine() + "Content-Length: 999999999\r\n\r\n"},
        {"header over its limit", "GET /refused HTTP/1.1\r\nX-Long: " + std::string(16 * 1024, 'a') + "\r\n\r\n"},
        {"header cut off by the close", "GET /refused HTTP/1.1\r\n" + fixture.hostLine()},
        {"one trailer field of 70000 bytes", chunked + "0\r\nX-T: " + std::string(70000, 't') + "\r\n\r\n"},
        {"a trailer of 400 fields", chunked + "0\r\n" + manyTrailerFields + "\r\n"},
        {"a chunk extension of 1 MiB", chunked + "1;x=" + std::string(1 << 20, 'e') + "\r\na\r\n0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(testing::rawExchange(fixture.port, c.request), StartsWith("HTTP/1.1 400"));
    }
    EXPECT_EQ(httpRequest("127.0.0.1", fixture.port, "GET", "/after").body, "GET /after ");
    EXPECT_EQ(refusedHandled, 0);
}

TEST(LoopbackHttpServerTest, AnswersOnlyRequestsWhoseHostNamesIt) {
    std::atomic<int> handled{0};
    ServerFixture fixture([&](const HttpRequest& request) {
        ++handled;
        return echo(request);
    });
    const std::string port = std::to_string(fixture.port);
    struct Case {
        std::string hostLines;
        int status;
    };
    // The row with an extra 1 shows that the port is compared whole: for port 40000 it reads
    // 140000, which merely ends in the right digits.
    const Case cases[] = {
        {"Host: 127.0.0.1:" + port + "\r\n", 200},
        {"Host: localhost:" + port + "\r\n", 200},
        {"Host: LocalHost:" + port + "\r\n", 200},
        {"Host: rebound.example:" + port + "\r\n", 421},
        {"Host: 127.0.0.1\r\n", 421},
        {"Host: localhost\r\n", 421},
        {"Host: 127.0.0.1:1" + port + "\r\n", 421},
        {"Host: localhost.:" + port + "\r\n", 421},
        {"Host: [::1]:" + port + "\r\n", 421},
        {"Host: :" + port + "\r\n", 421},
        {"Host: \r\n", 421},
        {"", 400},
        {"Host: 127.0.0.1:" + port + "\r\nHost: 127.0.0.1:" + port + "\r\n", 400},
    };
    // Counts the rows that expect 200. If `handled` equals it in the end, no refused request
    // reached the handler.
    int served = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostLines);
        const std::string received =
            testing::rawExchange(fixture.port, "GET / HTTP/1.1\r\n" + c.hostLines + "Connection: close\r\n\r\n");
        EXPECT_THAT(received, StartsWith("HTTP/1.1 " + std::to_string(c.status)));
        served += c.status == 200 ? 1 : 0;
    }
    EXPECT_EQ(handled, served);
}

// A throwing `answered` stands for any exception out of a connection's
// handling: it closes that connection, and the server serves on.
TEST(LoopbackHttpServerTest, AnExceptionInOneConnectionClosesOnlyThatConnection) {
    // Off at first, so the bystander's reply is counted normally. exchange(false) clears the flag
    // as it reads it, so one reply throws and later ones do not.
    std::atomic<bool> throwNext{false};
    ServerFixture fixture(echo, [&] {
        if (throwNext.exchange(false)) {
            throw std::runtime_error("bookkeeping broke");
        }
    });
    namespace asio = boost::asio;
    namespace http = boost::beast::http;
    asio::io_context context;
    // Sends no "Connection: close", unlike httpRequest, so the same socket can carry a second
    // exchange. The buffer lives for one call, which suffices because the next request is sent
    // after the whole reply was read.
    auto exchange = [&](asio::ip::tcp::socket& connection, const std::string& target) {
        http::request<http::empty_body> request(http::verb::get, target, 11);
        request.set(http::field::host, "127.0.0.1:" + std::to_string(fixture.port));
        http::write(connection, request);
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(connection, buffer, response);
        return response.body();
    };
    asio::ip::tcp::socket bystander(context);
    bystander.connect({asio::ip::make_address("127.0.0.1"), fixture.port});
    EXPECT_EQ(exchange(bystander, "/first"), "GET /first ");
    // The reply can arrive before its `answered`; the flush waits for that.
    ASSERT_EQ(failureOf(fixture.server.flush()), "");

    asio::ip::tcp::socket victim(context);
    victim.connect({asio::ip::make_address("127.0.0.1"), fixture.port});
    // Set after the flush above: a late `answered` of the bystander's reply would otherwise take
    // the flag, and the wrong connection would be closed.
    throwNext = true;
    EXPECT_EQ(exchange(victim, "/victim"), "GET /victim ");
    // Blocks until the server reports the closed connection, with the exception's message as the
    // reason.
    EXPECT_EQ(fixture.abortions.get_future().get(), "bookkeeping broke");
    char byte = 0;
    boost::system::error_code error;
    // The victim has read its complete reply, because the exception came after the writing. The
    // close therefore shows as a plain end of stream on the next read.
    asio::read(victim, asio::buffer(&byte, 1), error);
    EXPECT_EQ(error, asio::error::eof);

    EXPECT_EQ(exchange(bystander, "/again"), "GET /again ");
    EXPECT_EQ(httpRequest("127.0.0.1", fixture.port, "GET", "/new").body, "GET /new ");
}

TEST(LoopbackHttpServerTest, AClientClosingBetweenRequestsGetsNoFurtherReply) {
    ServerFixture fixture(echo);
    // Nothing sent: the connection just ends.
    EXPECT_EQ(testing::rawExchange(fixture.port, ""), "");
    // A keep-alive request, then the close: its reply and nothing after it.
    const std::string received =
        testing::rawExchange(fixture.port, "GET /a HTTP/1.1\r\n" + fixture.hostLine() + "\r\n");
    EXPECT_THAT(received, StartsWith("HTTP/1.1 200"));
    // The body ends the received bytes, so no error reply follows when the server, waiting for
    // another request, meets the end of the input instead. The final space stands before the empty
    // Accept value.
    EXPECT_THAT(received, EndsWith("GET /a "));
}

TEST(LoopbackHttpServerTest, FlushWaitsForRequestsInFlight) {
    // `entered` tells the test that the handler is running, and `release` keeps it there. Both are
    // declared before the fixture and so outlive the handler that uses them.
    Gate entered;
    Gate release;
    ServerFixture fixture([&](const HttpRequest& request) {
        if (request.target == "/held") {
            entered.open();
            release.wait();
        }
        return echo(request);
    });
    // With nothing in flight, a flush has to complete without any further request.
    ASSERT_EQ(failureOf(fixture.server.flush()), "");

    // Needs a thread of its own, since httpRequest blocks until the reply that the handler is
    // holding back.
    auto client =
        std::async(std::launch::async, [&] { return httpRequest("127.0.0.1", fixture.port, "GET", "/held"); });
    // Without this wait the flush could be requested before the request arrives, and would have
    // nothing to wait for.
    entered.wait();
    std::atomic<bool> flushed{false};
    // done.get() rethrows a failed flush, so `flushed` is set after a successful one only, and a
    // failure is passed on to `flushing`.
    connector::Future<void> flushing = fixture.server.flush().then([&](connector::Future<void>& done) {
        done.get();
        flushed = true;
    });
    EXPECT_FALSE(flushed);

    release.open();
    EXPECT_EQ(client.get().status, 200);
    ASSERT_EQ(failureOf(std::move(flushing)), "");
    EXPECT_TRUE(flushed);
    // The flush also waits for the `answered` event, not just for the handler, so the counter has
    // gone up by now.
    EXPECT_GE(fixture.answered, 1);
}

TEST(LoopbackHttpServerTest, StopClosesIdleConnectionsAndReportsStopped) {
    ServerFixture fixture(echo);
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket idle(context);
    idle.connect({boost::asio::ip::make_address("127.0.0.1"), fixture.port});
    // One answered request makes sure the connection is an open session
    // rather than still waiting in the listen backlog.
    namespace http = boost::beast::http;
    http::request<http::empty_body> request(http::verb::get, "/", 11);
    request.set(http::field::host, "localhost:" + std::to_string(fixture.port));
    http::write(idle, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(idle, buffer, response);
    // Makes sure that the server meant to keep the connection. Had it closed after the reply, the
    // end of stream below would prove nothing about the stop.
    ASSERT_TRUE(response.keep_alive());

    fixture.server.requestStop();
    // requestStop only asks; this waits until the server reports that it has stopped.
    fixture.stopped.get_future().get();

    char byte = 0;
    boost::system::error_code error;
    boost::asio::read(idle, boost::asio::buffer(&byte, 1), error);
    EXPECT_EQ(error, boost::asio::error::eof);
    // The server's thread may still be returning from the `stopped` callback, so there can be
    // something left to join. The ten seconds are a limit, not an expected duration.
    EXPECT_TRUE(fixture.server.stopAndJoin(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    EXPECT_TRUE(fixture.server.hasFinished());
}

TEST(LoopbackHttpServerTest, StopAndJoinGivesUpOnABusyThreadAtTheDeadline) {
    Gate entered;
    Gate release;
    auto server = std::make_unique<ServerFixture>([&](const HttpRequest& request) {
        if (request.target == "/held") {
            entered.open();
            release.wait();
        }
        return echo(request);
    });
    auto client = std::async(std::launch::async, [&] {
        try {
            httpRequest("127.0.0.1", server->port, "GET", "/held");
        } catch (const std::exception&) {
            // The connection is closed by the stop.
        }
    });
    entered.wait();

    // The handler sits in release.wait(), so the thread cannot end within the 50 ms, and the call
    // has to return false instead of blocking on it.
    EXPECT_FALSE(server->server.stopAndJoin(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
    EXPECT_FALSE(server->server.hasFinished());
    // Lets the abandoned thread go on; it then reports `stopped`, which the next line waits for.
    release.open();
    server->stopped.get_future().get();
    client.get();
    // The detached thread still returns from the fixture's callback; the
    // fixture must outlive that.
    while (!server->server.hasFinished()) {
        // `stopped` comes from the thread itself, shortly before it ends, and the fixture has no
        // later event, so the end is found by polling.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace
}  // namespace reference
