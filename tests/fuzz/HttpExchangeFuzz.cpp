// The reference connector's HTTP handling, fed raw bytes as one connection
// through the server's own exchange (parser, limits, Host check) and the
// connector's request handler, without a socket. Every input ends in a
// reply or a closed connection, every reply is well-formed HTTP, the handler
// never throws and its pages are valid UTF-8, no bytes of a request are
// dropped without a reply, and a connection's heap stays within a bound set
// by the request limits.
#include "FuzzCheck.hpp"

#include "HttpExchange.hpp"
#include "StatusPage.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/http.hpp>

#include <utf8.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>
#include <system_error>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using reference::HttpExchange;

// Heap bytes in use, and the most in use since the last reset, counted by
// the sanitizers' allocator hooks; without a sanitizer the heap is not
// watched.
std::atomic<std::ptrdiff_t> heapInUse{0};
std::atomic<std::ptrdiff_t> heapPeak{0};

constexpr std::uint16_t port = 8080;
// A connection holds at most a head, a body and its read buffer, with the
// parser's and the reply's overheads; sixteen times their sum is far above
// what a well-behaved connection needs and far below an unbounded one.
constexpr std::ptrdiff_t heapBound =
    16 * (HttpExchange::headerLimit + HttpExchange::bodyLimit + HttpExchange::readBufferLimit);

// The connection's incoming bytes, handed out in pieces as a socket would.
class InputStream {
public:
    explicit InputStream(const std::string& input) : bytes(input) {}

    template <typename MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, beast::error_code& error) {
        if (at == bytes.size()) {
            error = asio::error::eof;
            return 0;
        }
        error = {};
        const std::size_t piece = std::min<std::size_t>(bytes.size() - at, 1024);
        const std::size_t copied = asio::buffer_copy(buffers, asio::buffer(bytes.data() + at, piece));
        at += copied;
        return copied;
    }

    template <typename MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers) {
        beast::error_code error;
        const std::size_t copied = read_some(buffers, error);
        if (error) {
            throw std::system_error(error);
        }
        return copied;
    }

    bool exhausted() const { return at == bytes.size(); }

private:
    const std::string& bytes;
    std::size_t at = 0;
};

reference::ConnectorStatus runningStatus() {
    reference::ConnectorStatus status;
    status.name = "Reference connector";
    status.version = "1.0.0";
    status.state = "running";
    status.url = "http://127.0.0.1:8080/";
    status.requestsAnswered = 3;
    status.profiles = {{"default", true}, {"line\r\nbreak \x1b[31m", false}};
    status.serviceFilter["echo"] = {"hello \xff\xfe <b>", true};
    status.lastError = "bind failed: \xc3";
    return status;
}

reference::HttpReply answer(const reference::HttpRequest& request, const std::string& input) {
    static const reference::ConnectorStatus status = runningStatus();
    try {
        reference::HttpReply reply = reference::statusReply(request, status);
        FUZZ_CHECK(utf8::is_valid(reply.body.begin(), reply.body.end()),
                   "the reply to " << fuzz::shown(request.method + " " + request.target) << " is not valid UTF-8");
        return reply;
    } catch (const std::exception& error) {
        FUZZ_CHECK(false, "the handler threw \"" << error.what() << "\" for " << fuzz::shown(input));
        throw;
    }
}

// The response as written on the wire parses back as the same response.
void checkWellFormed(const HttpExchange::Response& response, const std::string& input) {
    std::ostringstream wire;
    wire << response;
    http::response_parser<http::string_body> parser;
    parser.eager(true);
    const auto length = response.find(http::field::content_length);
    const bool headersOnly = response.body().empty() && length != response.end() && length->value() != "0";
    parser.skip(headersOnly);
    beast::error_code error;
    const std::string written = wire.str();
    parser.put(asio::buffer(written), error);
    if (!error && !parser.is_done()) {
        parser.put_eof(error);
    }
    FUZZ_CHECK(!error && parser.is_done(), "the reply to " << fuzz::shown(input) << " is not well-formed HTTP ("
                                                           << error.message() << "): " << fuzz::shown(written));
    FUZZ_CHECK(parser.get().result_int() == response.result_int() && parser.get().body() == response.body(),
               "the reply to " << fuzz::shown(input) << " reads back differently: " << fuzz::shown(written));
}

}  // namespace

#ifdef __linux__
extern "C" {
// The sanitizers' allocator interface; absent (null) without a sanitizer.
__attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                                    void (*)(const volatile void*));
__attribute__((weak)) std::size_t __sanitizer_get_allocated_size(const volatile void*);
}
#endif

namespace {

#ifdef __linux__
void countAllocation(const volatile void*, std::size_t size) {
    const std::ptrdiff_t inUse = heapInUse += static_cast<std::ptrdiff_t>(size);
    std::ptrdiff_t peak = heapPeak.load();
    while (inUse > peak && !heapPeak.compare_exchange_weak(peak, inUse)) {
    }
}

void countRelease(const volatile void* block) {
    heapInUse -= static_cast<std::ptrdiff_t>(__sanitizer_get_allocated_size(block));
}
#endif

bool watchHeap() {
#ifdef __linux__
    static const bool watched = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                __sanitizer_get_allocated_size != nullptr &&
                                __sanitizer_install_malloc_and_free_hooks(&countAllocation, &countRelease) != 0;
    return watched;
#else
    return false;
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool heapWatched = watchHeap();
    const std::string input = fuzz::text(data, size);
    const std::ptrdiff_t heapAtStart = heapInUse.load();
    heapPeak = heapAtStart;
    {
        InputStream stream(input);
        HttpExchange exchange;
        const auto handler = [&input](const reference::HttpRequest& request) { return answer(request, input); };
        for (;;) {
            beast::error_code error;
            http::read(stream, exchange.buffer(), exchange.nextRequest(), error);
            FUZZ_CHECK(exchange.buffer().capacity() <= HttpExchange::readBufferLimit,
                       fuzz::shown(input) << " grows the read buffer to " << exchange.buffer().capacity());
            const auto response = exchange.respond(error, port, handler);
            if (!response) {
                FUZZ_CHECK(stream.exhausted() && exchange.buffer().size() == 0,
                           "the connection closes without a reply, with bytes of a request left: "
                               << fuzz::shown(input));
                break;
            }
            checkWellFormed(*response, input);
            if (!response->keep_alive()) {
                break;
            }
        }
    }
    FUZZ_CHECK(!heapWatched || heapPeak - heapAtStart <= heapBound,
               fuzz::shown(input.substr(0, 200)) << "... holds " << heapPeak - heapAtStart << " heap bytes at once");
    return 0;
}
