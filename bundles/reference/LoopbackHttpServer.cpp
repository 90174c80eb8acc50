#include "LoopbackHttpServer.hpp"

#include "HttpExchange.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <connector/detail/Mutex.hpp>

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace reference {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using connector::detail::MutexLock;
using connector::detail::UniqueMutexLock;

// Timeouts that keep one slow client from tying up the server.
constexpr std::chrono::seconds readTimeout{30};
constexpr std::chrono::seconds writeTimeout{30};
// Pause before accepting again after a failed accept (e.g. out of descriptors).
constexpr std::chrono::milliseconds acceptRetryDelay{100};

// Lets a new run rebind a port whose earlier connections linger in TIME_WAIT,
// without letting another socket share a port that is in use. POSIX gives
// this with SO_REUSEADDR; on Windows that option would allow port sharing, so
// exclusive use is asked for instead.
void setRebindOption(tcp::acceptor& acceptor, beast::error_code& error) {
#ifdef _WIN32
    using ExclusiveAddressUse = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    acceptor.set_option(ExclusiveAddressUse(true), error);
#else
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
#endif
}

}  // namespace

class Session;

// Everything the server's threads use. It lives as long as the server thread
// does, so a detached thread never outlives what it touches.
struct LoopbackHttpServer::Run {
    Run(std::uint16_t requestedPort, HttpHandler requestHandler, HttpServerEvents serverEvents)
        : port(requestedPort), handler(std::move(requestHandler)), events(std::move(serverEvents)) {}

    // The events and the handler run without `mutex` held: they may call
    // back into the server.
    void serve() CONNECTOR_EXCLUDES(mutex);
    // Runs handlers until the context stops, surviving their exceptions.
    void runHandlers() CONNECTOR_EXCLUDES(mutex);
    void listen(beast::error_code& error, const char*& step);
    void accept();
    void onAccept(beast::error_code error, tcp::socket socket);
    void closeEverything();
    void requestStop();
    bool isOwnThread();

    void beginRequest();
    // Resolves the flush waiters, running their continuations.
    void endRequest() CONNECTOR_EXCLUDES(mutex);
    HttpReply respond(const HttpRequest& request) const CONNECTOR_EXCLUDES(mutex);

    std::uint16_t port;
    const HttpHandler handler;
    const HttpServerEvents events;

    connector::detail::Mutex mutex;
    std::condition_variable finishedCondition;
    bool finished CONNECTOR_GUARDED_BY(mutex) = false;
    bool stopRequested CONNECTOR_GUARDED_BY(mutex) = false;
    std::thread::id serverThreadId CONNECTOR_GUARDED_BY(mutex);
    std::thread::id workerThreadId CONNECTOR_GUARDED_BY(mutex);
    std::vector<std::weak_ptr<Session>> sessions CONNECTOR_GUARDED_BY(mutex);
    std::size_t requestsInFlight CONNECTOR_GUARDED_BY(mutex) = 0;
    std::vector<connector::Promise<void>> flushWaiters CONNECTOR_GUARDED_BY(mutex);

    // Declared after the state above: destroying the context destroys any
    // handler left in it, and with it a session that still reports to the
    // state above.
    asio::io_context context;
    tcp::acceptor acceptor{asio::make_strand(context)};
    asio::steady_timer acceptRetry{acceptor.get_executor()};
};

// One client connection: reads requests and writes replies in turn, on its own
// strand, until the client closes it, an error or timeout ends it, or the
// server stops.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, LoopbackHttpServer::Run& serverRun) : stream(std::move(socket)), run(serverRun) {}

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    ~Session() { finishRequest(); }

    void start() {
        asio::dispatch(stream.get_executor(), beast::bind_front_handler(&Session::read, shared_from_this()));
    }

    void close() {
        asio::post(stream.get_executor(), [self = shared_from_this()] { self->stream.close(); });
    }

private:
    void read() {
        stream.expires_after(readTimeout);
        http::async_read(stream, exchange.buffer(), exchange.nextRequest(),
                         beast::bind_front_handler(&Session::onRead, shared_from_this()));
    }

    void onRead(beast::error_code error, std::size_t) {
        auto next = exchange.respond(error, run.port, [this](const HttpRequest& request) {
            startRequest();
            return run.respond(request);
        });
        if (!next) {
            return;
        }
        response = std::move(*next);
        stream.expires_after(writeTimeout);
        http::async_write(stream, response, beast::bind_front_handler(&Session::onWrite, shared_from_this()));
    }

    void onWrite(beast::error_code error, std::size_t) CONNECTOR_EXCLUDES(run.mutex) {
        // The count goes up before the request leaves the in-flight set, so
        // a flush that completes sees it.
        if (!error && inFlight) {
            run.events.answered();
        }
        finishRequest();
        if (error) {
            return;
        }
        if (response.keep_alive()) {
            read();
            return;
        }
        stream.socket().shutdown(tcp::socket::shutdown_send, error);
    }

    void startRequest() {
        inFlight = true;
        run.beginRequest();
    }

    void finishRequest() {
        if (inFlight) {
            inFlight = false;
            run.endRequest();
        }
    }

    beast::tcp_stream stream;
    LoopbackHttpServer::Run& run;
    HttpExchange exchange;
    HttpExchange::Response response;
    bool inFlight = false;
};

void LoopbackHttpServer::Run::serve() {
    beast::error_code error;
    const char* step = nullptr;
    listen(error, step);
    if (error) {
        beast::error_code ignored;
        acceptor.close(ignored);
        events.failed(std::string("Cannot listen on ") + host + ":" + std::to_string(port) + ": " + step +
                      " failed: " + error.message());
        return;
    }
    port = acceptor.local_endpoint().port();
    accept();

    std::thread worker;
    try {
        worker = std::thread([this] {
            {
                MutexLock lock(mutex);
                workerThreadId = std::this_thread::get_id();
            }
            runHandlers();
        });
    } catch (const std::system_error& threadError) {
        acceptor.close(error);
        events.failed(std::string("Cannot start a worker thread for ") + host + ":" + std::to_string(port) + ": " +
                      threadError.what());
        return;
    }

    asio::post(context, [this] { events.listening(port); });
    runHandlers();
    worker.join();
    events.stopped();
}

// An exception leaves a handler after Asio has released the handler's
// memory, so unwinding it drops the last reference to its session, which
// closes that connection. The context may run on, and nothing else is lost.
void LoopbackHttpServer::Run::runHandlers() {
    for (;;) {
        try {
            context.run();
            return;
        } catch (const std::exception& error) {
            events.connectionAborted(error.what());
        } catch (...) {
            events.connectionAborted("an exception of unknown type");
        }
    }
}

void LoopbackHttpServer::Run::listen(beast::error_code& error, const char*& step) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4(host), port);
    step = "open";
    acceptor.open(endpoint.protocol(), error);
    if (error) {
        return;
    }
    step = "setsockopt";
    setRebindOption(acceptor, error);
    if (error) {
        return;
    }
    step = "bind";
    acceptor.bind(endpoint, error);
    if (error) {
        return;
    }
    step = "listen";
    acceptor.listen(asio::socket_base::max_listen_connections, error);
}

void LoopbackHttpServer::Run::accept() {
    acceptor.async_accept(asio::make_strand(context), beast::bind_front_handler(&Run::onAccept, this));
}

void LoopbackHttpServer::Run::onAccept(beast::error_code error, tcp::socket socket) {
    std::shared_ptr<Session> session;
    {
        MutexLock lock(mutex);
        if (stopRequested) {
            return;
        }
        if (!error) {
            session = std::make_shared<Session>(std::move(socket), *this);
            sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                          [](const std::weak_ptr<Session>& entry) { return entry.expired(); }),
                           sessions.end());
            sessions.push_back(session);
        }
    }
    if (session) {
        session->start();
        accept();
        return;
    }
    acceptRetry.expires_after(acceptRetryDelay);
    acceptRetry.async_wait([this](beast::error_code waitError) {
        if (!waitError) {
            accept();
        }
    });
}

// Runs on the acceptor's strand, after which no new session is created.
void LoopbackHttpServer::Run::closeEverything() {
    beast::error_code ignored;
    acceptor.close(ignored);
    acceptRetry.cancel();
    std::vector<std::weak_ptr<Session>> open;
    {
        MutexLock lock(mutex);
        open.swap(sessions);
    }
    for (const auto& entry : open) {
        if (auto session = entry.lock()) {
            session->close();
        }
    }
}

void LoopbackHttpServer::Run::requestStop() {
    {
        MutexLock lock(mutex);
        if (stopRequested) {
            return;
        }
        stopRequested = true;
    }
    asio::post(acceptor.get_executor(), [this] { closeEverything(); });
}

bool LoopbackHttpServer::Run::isOwnThread() {
    const auto self = std::this_thread::get_id();
    MutexLock lock(mutex);
    return self == serverThreadId || self == workerThreadId;
}

void LoopbackHttpServer::Run::beginRequest() {
    MutexLock lock(mutex);
    ++requestsInFlight;
}

void LoopbackHttpServer::Run::endRequest() {
    std::vector<connector::Promise<void>> waiters;
    {
        MutexLock lock(mutex);
        if (--requestsInFlight == 0) {
            waiters.swap(flushWaiters);
        }
    }
    for (auto& waiter : waiters) {
        waiter.setValue();
    }
}

HttpReply LoopbackHttpServer::Run::respond(const HttpRequest& request) const {
    try {
        return handler(request);
    } catch (const std::exception& error) {
        return textReply(500, std::string("Internal error: ") + error.what() + "\n");
    } catch (...) {
        return textReply(500, "Internal error.\n");
    }
}

LoopbackHttpServer::LoopbackHttpServer(std::uint16_t port, HttpHandler handler, HttpServerEvents events)
    : run(std::make_shared<Run>(port, std::move(handler), std::move(events))) {
    // The thread holds its own reference: a detached thread keeps its state.
    // It waits for its id to be recorded so that isOwnThread is right from
    // its first callback on.
    MutexLock lock(run->mutex);
    serverThread = std::thread([state = run] {
        { MutexLock started(state->mutex); }
        // Nothing may escape the thread: that would end the process.
        try {
            state->serve();
        } catch (...) {
        }
        {
            MutexLock done(state->mutex);
            state->finished = true;
        }
        state->finishedCondition.notify_all();
    });
    run->serverThreadId = serverThread.get_id();
}

LoopbackHttpServer::~LoopbackHttpServer() {
    if (serverThread.joinable()) {
        finish(std::nullopt);
    }
}

void LoopbackHttpServer::requestStop() { run->requestStop(); }

connector::Future<void> LoopbackHttpServer::flush() {
    MutexLock lock(run->mutex);
    if (run->requestsInFlight == 0) {
        return connector::makeReadyFuture();
    }
    run->flushWaiters.emplace_back();
    return run->flushWaiters.back().getFuture();
}

bool LoopbackHttpServer::hasFinished() const {
    MutexLock lock(run->mutex);
    return run->finished;
}

bool LoopbackHttpServer::stopAndJoin(std::chrono::steady_clock::time_point deadline) { return finish(deadline); }

bool LoopbackHttpServer::finish(std::optional<std::chrono::steady_clock::time_point> deadline) {
    run->requestStop();
    if (!serverThread.joinable()) {
        return true;
    }
    if (run->isOwnThread()) {
        serverThread.detach();
        return true;
    }
    {
        UniqueMutexLock lock(run->mutex);
        while (!run->finished) {
            if (!deadline) {
                lock.wait(run->finishedCondition);
            } else if (lock.waitUntil(run->finishedCondition, *deadline) == std::cv_status::timeout && !run->finished) {
                lock.unlock();
                serverThread.detach();
                return false;
            }
        }
    }
    serverThread.join();
    return true;
}

}  // namespace reference
