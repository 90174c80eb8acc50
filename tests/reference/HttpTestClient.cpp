/*
 * Implements blocking HTTP and TCP helpers with Boost.Asio and Beast. Both exchanges connect
 * synchronously, then start asynchronous operations and run a local io_context until none is left,
 * because the timeout of tcp_stream acts on asynchronous operations only. httpRequest turns a
 * failed exchange into an exception, while rawExchange returns whatever arrived. The port helpers
 * probe with a socket that closes on return. Each call has its own context and sockets, so threads
 * can call these functions at the same time.
 */
#include "HttpTestClient.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <chrono>

#include <random>
#include <stdexcept>

namespace reference {
namespace testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// How long an exchange may take: a server that accepts but never answers
// (such as one of another test running in parallel that took over a stale
// port) fails the test instead of hanging it.
constexpr std::chrono::seconds exchangeTimeout{20};

// make_address takes numeric addresses and throws for anything else, so a name such as "localhost"
// is not resolved.
tcp::endpoint endpointOf(const std::string& address, std::uint16_t port) {
    return tcp::endpoint(asio::ip::make_address(address), port);
}

}  // namespace

HttpResult httpRequest(const std::string& address, std::uint16_t port, const std::string& method,
                       const std::string& target, const std::map<std::string, std::string>& headers) {
    asio::io_context context;
    beast::tcp_stream stream(context);
    stream.connect(endpointOf(address, port));

    http::request<http::empty_body> request;
    request.method_string(method);
    request.target(target);
    request.version(11);
    request.set(http::field::host, address + ":" + std::to_string(port));
    request.set(http::field::connection, "close");
    // set() replaces a field of the same name, so the caller's headers must come after the
    // defaults to win over them.
    for (const auto& header : headers) {
        request.set(header.first, header.second);
    }
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A reply to HEAD may announce a Content-Length without sending a body; the parser would
    // otherwise wait for those bytes.
    parser.skip(method == "HEAD");
    beast::error_code error;
    // One deadline spans the write and the read, as it is not renewed in between. When it passes,
    // the pending operation completes with a timeout error, which ends up in `error`.
    stream.expires_after(exchangeTimeout);
    http::async_write(stream, request, [&](beast::error_code written, std::size_t) {
        error = written;
        if (!written) {
            http::async_read(stream, buffer, parser, [&](beast::error_code read, std::size_t) { error = read; });
        }
    });
    context.run();
    if (error) {
        throw boost::system::system_error(error);
    }
    const http::response<http::string_body>& response = parser.get();

    HttpResult result;
    result.status = static_cast<int>(response.result_int());
    // Of several fields with the same name the last one stays. Keys keep the server's spelling,
    // and looking them up is case-sensitive.
    for (const auto& field : response) {
        result.headers[std::string(field.name_string())] = std::string(field.value());
    }
    result.body = response.body();
    return result;
}

std::string rawExchange(std::uint16_t port, const std::string& bytes) {
    asio::io_context context;
    beast::tcp_stream stream(context);
    stream.connect(endpointOf("127.0.0.1", port));
    // The server may answer and close before it has read everything: then
    // the write or the shutdown fails, and the reply is still there to read.
    std::string received;
    stream.expires_after(exchangeTimeout);
    // Shutting down the sending side shows the server the end of the input while its reply can
    // still come in. The read has no length to reach, so it goes on until the stream ends or the
    // deadline passes, and `received` keeps what came before.
    asio::async_write(stream, asio::buffer(bytes), [&](beast::error_code, std::size_t) {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        asio::async_read(stream, asio::dynamic_buffer(received), [](beast::error_code, std::size_t) {});
    });
    context.run();
    return received;
}

bool canConnect(const std::string& address, std::uint16_t port) {
    asio::io_context context;
    tcp::socket socket(context);
    boost::system::error_code error;
    socket.connect(endpointOf(address, port), error);
    return !error;
}

bool canListenOn(std::uint16_t port) {
    asio::io_context context;
    tcp::acceptor acceptor(context);
    boost::system::error_code error;
    acceptor.open(tcp::v4(), error);
    if (!error) {
        // Has to be set between open and bind. On Linux it lets the probe bind a port whose old
        // connections linger in TIME_WAIT, while a port with a listener is still refused.
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    }
    if (!error) {
        acceptor.bind(endpointOf("127.0.0.1", port), error);
    }
    if (!error) {
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    }
    return !error;
}

std::uint16_t freePort() {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> ports(20000, 32767);
    // Up to 1000 random picks, repeats included, from 12768 ports. The result is not reserved: the
    // probing acceptor has already closed.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = static_cast<std::uint16_t>(ports(random));
        if (canListenOn(port)) {
            return port;
        }
    }
    throw std::runtime_error("no free port on 127.0.0.1 from 20000 to 32767");
}

}  // namespace testing
}  // namespace reference
