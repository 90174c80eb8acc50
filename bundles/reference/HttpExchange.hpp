// The part of serving one HTTP connection that needs no socket: the read
// buffer and the request parser with the server's limits, and the response
// that ends each read. LoopbackHttpServer's connections drive it over their
// socket; any Beast stream can drive it the same way, e.g. bytes in memory.
//
// Limits: a request's head is bounded by 8 KiB and its body by 64 KiB. The
// parser bounds neither a chunk header line (with its extensions) nor the
// trailer; each must fit in the 16 KiB read buffer at once, which bounds
// them. Chunk data passes through the buffer, so the body limit still holds.
//
// Not thread-safe: an exchange belongs to one connection, which uses it from
// one thread at a time.
#pragma once

#include "LoopbackHttpServer.hpp"

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace reference {

class HttpExchange {
public:
    static constexpr std::uint32_t headerLimit = 8 * 1024;
    static constexpr std::uint64_t bodyLimit = 64 * 1024;
    static constexpr std::size_t readBufferLimit = 16 * 1024;

    using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    // A fresh parser with the limits, for reading the next request into.
    Parser& nextRequest();

    // The bytes read but not yet parsed; they carry over to the next request.
    boost::beast::flat_buffer& buffer() { return readBuffer; }

    // The response once reading into the parser of nextRequest() ended with
    // `error`, or nothing when the connection is to close without one (it
    // ended between requests, timed out or was cancelled). A request the
    // parser rejected gets 400 and closes the connection; one without
    // exactly one Host header naming 127.0.0.1:port or localhost:port gets
    // 400 or 421. Only a request that passes reaches `answer`, whose reply
    // keeps the connection open when the request asks for that. A reply to
    // HEAD carries the headers of the same reply to GET, without its body.
    std::optional<Response> respond(const boost::beast::error_code& error, std::uint16_t port,
                                    const std::function<HttpReply(const HttpRequest&)>& answer);

private:
    boost::beast::flat_buffer readBuffer{readBufferLimit};
    std::optional<Parser> parser;
};

}  // namespace reference
