// A small HTTP/1.1 server bound to 127.0.0.1 only, running on threads of its
// own. One object serves one run: it starts listening when constructed and
// stops for good when asked to; a new run needs a new object.
//
// Threads: the constructor starts the server thread, which binds and listens,
// then serves requests together with one worker thread. Every event callback
// and the request handler run on one of these threads, never under a lock of
// this class, so they may call back into it. Futures returned by flush() are
// resolved on them too, which runs their continuations there.
//
// Only requests whose Host names this server (127.0.0.1 or localhost, with
// its port) reach the handler: a page in a browser that reached the port by
// DNS rebinding names its own host and gets 421; a missing or repeated Host
// gets 400. HEAD is answered like GET, without the body. Every reply
// carries a Date header.
//
// Every request is bounded: its head by 8 KiB, its body by 64 KiB, and each
// chunk header and the trailer of a chunked body by the 16 KiB read buffer.
// An exception from the handling of one connection closes that connection
// only; the server goes on serving the others.
//
// Thread-safety: all public operations may be called from any thread,
// including the server's own threads (from inside a callback).
#pragma once

#include <connector/Future.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace reference {

struct HttpReply {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    // Further response headers, e.g. {"Allow", "GET"}.
    std::vector<std::pair<std::string, std::string>> headers;
};

// A reply of the default content type, plain text.
inline HttpReply textReply(int status, std::string body,
                           std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpReply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers = std::move(headers);
    return reply;
}

// What the handler is told of a request.
struct HttpRequest {
    std::string method;  // e.g. "GET"; "HEAD" is answered without the body
    std::string target;  // e.g. "/status?x=1"
    std::string accept;  // the Accept header, empty when there is none
};

// Answers one request. An exception it throws becomes a 500 reply.
using HttpHandler = std::function<HttpReply(const HttpRequest& request)>;

// What the server reports about its run; every member must be set. Only
// `answered` may throw: that closes the connection concerned and is
// reported through `connectionAborted`.
struct HttpServerEvents {
    // The socket listens on `port`; requests are being served.
    std::function<void(std::uint16_t port)> listening;
    // The server could not start; the run is over. `reason` names the address,
    // the port, the failed step and the system's message.
    std::function<void(const std::string& reason)> failed;
    // A reply was written completely.
    std::function<void()> answered;
    // A connection was closed because its handling threw; `reason` says what
    // was thrown.
    std::function<void(const std::string& reason)> connectionAborted;
    // The server stopped after listening: the socket is closed and no request
    // is served any more. Called once, last, from the server thread.
    std::function<void()> stopped;
};

class LoopbackHttpServer {
public:
    static constexpr const char* host = "127.0.0.1";

    // Starts the server thread, which listens on `port` (0 picks a free port)
    // and reports through `events`. Throws std::system_error when no thread
    // can be started; no event is reported then.
    LoopbackHttpServer(std::uint16_t port, HttpHandler handler, HttpServerEvents events);

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Stops the server and waits for its threads without a time limit; see
    // stopAndJoin for the case of a call from the server's own threads.
    ~LoopbackHttpServer();

    // Asks the server to stop: the listening socket and every connection are
    // closed, then `stopped` is reported. Returns at once; repeated calls do
    // nothing more.
    void requestStop();

    // Resolves once no request is in flight (read but not yet answered); at
    // once when none is.
    connector::Future<void> flush();

    // Whether the server thread has finished all its work, callbacks included.
    bool hasFinished() const;

    // Requests a stop and waits until the server thread has finished, or
    // until `deadline`. Returns true when the thread finished and was joined,
    // or when called from one of the server's own threads (which cannot wait
    // for themselves: the thread is detached and finishes after the caller
    // returns). Returns false when the deadline passed: the thread is detached
    // and left to finish on its own. Call at most once.
    bool stopAndJoin(std::chrono::steady_clock::time_point deadline);

    // The state shared with the server threads; opaque to users.
    struct Run;

private:
    // Waits without a limit when `deadline` is empty.
    bool finish(std::optional<std::chrono::steady_clock::time_point> deadline);

    std::shared_ptr<Run> run;
    std::thread serverThread;
};

}  // namespace reference
