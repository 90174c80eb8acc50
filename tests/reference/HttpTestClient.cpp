#include "HttpTestClient.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <random>
#include <stdexcept>

namespace reference {
namespace testing {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

tcp::endpoint endpointOf(const std::string& address, std::uint16_t port) {
    return tcp::endpoint(asio::ip::make_address(address), port);
}

}  // namespace

HttpResult httpRequest(const std::string& address, std::uint16_t port, const std::string& method,
                       const std::string& target, const std::map<std::string, std::string>& headers) {
    asio::io_context context;
    tcp::socket socket(context);
    socket.connect(endpointOf(address, port));

    http::request<http::empty_body> request;
    request.method_string(method);
    request.target(target);
    request.version(11);
    request.set(http::field::host, address + ":" + std::to_string(port));
    request.set(http::field::connection, "close");
    for (const auto& header : headers) {
        request.set(header.first, header.second);
    }
    http::write(socket, request);

    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.skip(method == "HEAD");
    http::read(socket, buffer, parser);
    const http::response<http::string_body>& response = parser.get();

    HttpResult result;
    result.status = static_cast<int>(response.result_int());
    for (const auto& field : response) {
        result.headers[std::string(field.name_string())] = std::string(field.value());
    }
    result.body = response.body();
    return result;
}

std::string rawExchange(std::uint16_t port, const std::string& bytes) {
    asio::io_context context;
    tcp::socket socket(context);
    socket.connect(endpointOf("127.0.0.1", port));
    // The server may answer and close before it has read everything: then
    // the write or the shutdown fails, and the reply is still there to read.
    boost::system::error_code error;
    asio::write(socket, asio::buffer(bytes), error);
    socket.shutdown(tcp::socket::shutdown_send, error);
    std::string received;
    asio::read(socket, asio::dynamic_buffer(received), error);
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
