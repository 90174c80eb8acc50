#include "HttpExchange.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <ctime>
#include <iomanip>
#include <iterator>
#include <locale>
#include <sstream>
#include <string>

namespace reference {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// The current time as HTTP's Date header writes it, e.g.
// "Sun, 06 Nov 1994 08:49:37 GMT", whatever the process's locale.
std::string httpDate() {
    const std::tm now = boost::posix_time::to_tm(boost::posix_time::second_clock::universal_time());
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::put_time(&now, "%a, %d %b %Y %H:%M:%S GMT");
    return text.str();
}

// Whether a Host header names the server at 127.0.0.1:port: the address or
// "localhost" (in any case), with the port, which may be left out only when
// it is HTTP's default.
bool namesThisServer(beast::string_view host, std::uint16_t port) {
    const std::string portSuffix = ":" + std::to_string(port);
    if (host.size() > portSuffix.size() && host.ends_with(portSuffix)) {
        host.remove_suffix(portSuffix.size());
    } else if (port != 80) {
        return false;
    }
    return host == LoopbackHttpServer::host || beast::iequals(host, "localhost");
}

// The reply to a request whose Host does not name this server, if it does not.
std::optional<HttpReply> hostRejection(const http::request<http::string_body>& request, std::uint16_t port) {
    const auto hosts = request.equal_range(http::field::host);
    if (hosts.first == hosts.second || std::next(hosts.first) != hosts.second) {
        return textReply(400, "Bad request: a request must carry exactly one Host header.\n");
    }
    if (!namesThisServer(hosts.first->value(), port)) {
        const std::string portText = std::to_string(port);
        return textReply(421, std::string("Misdirected request: this server answers only for ") +
                                  LoopbackHttpServer::host + ":" + portText + " and localhost:" + portText + ".\n");
    }
    return std::nullopt;
}

// The reply to a request the parser rejected, or nothing when the connection
// just ended (closed between requests, timed out or cancelled).
std::optional<HttpReply> parseFailureReply(const beast::error_code& error) {
    if (error.category() != http::make_error_code(http::error::bad_target).category() ||
        error == http::error::end_of_stream) {
        return std::nullopt;
    }
    if (error == http::error::buffer_overflow) {
        return textReply(400, "Bad request: a chunk header or the trailer is longer than " +
                                  std::to_string(HttpExchange::readBufferLimit) + " bytes.\n");
    }
    return textReply(400, "Bad request: " + error.message() + ".\n");
}

HttpExchange::Response responseOf(const HttpReply& reply, unsigned version, bool keepAlive, bool headersOnly) {
    HttpExchange::Response response;
    response.version(version);
    response.result(static_cast<unsigned>(reply.status));
    response.set(http::field::date, httpDate());
    response.set(http::field::content_type, reply.contentType);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    for (const auto& header : reply.headers) {
        response.set(header.first, header.second);
    }
    response.body() = reply.body;
    response.keep_alive(keepAlive);
    response.prepare_payload();
    if (headersOnly) {
        response.body().clear();
    }
    return response;
}

}  // namespace

HttpExchange::Parser& HttpExchange::nextRequest() {
    parser.emplace();
    parser->header_limit(headerLimit);
    parser->body_limit(bodyLimit);
    return *parser;
}

std::optional<HttpExchange::Response>
HttpExchange::respond(const beast::error_code& error, std::uint16_t port,
                      const std::function<HttpReply(const HttpRequest&)>& answer) {
    if (error) {
        if (const auto reply = parseFailureReply(error)) {
            return responseOf(*reply, 11, false, false);
        }
        return std::nullopt;
    }
    const http::request<http::string_body> request = parser->release();
    const bool head = request.method() == http::verb::head;
    if (const auto rejection = hostRejection(request, port)) {
        return responseOf(*rejection, request.version(), false, head);
    }
    const HttpReply reply = answer(HttpRequest{std::string(request.method_string()), std::string(request.target()),
                                               std::string(request[http::field::accept])});
    return responseOf(reply, request.version(), request.keep_alive(), head);
}

}  // namespace reference
