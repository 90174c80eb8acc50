// Minimal blocking HTTP and TCP helpers for talking to a server under test.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace reference {
namespace testing {

struct HttpResult {
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
};

// Sends one request on a fresh connection (Connection: close, Host:
// address:port, then `headers`, which may replace Host) and reads the reply,
// without a body after HEAD. Throws boost::system::system_error when the
// exchange fails or takes more than 20 s.
HttpResult httpRequest(const std::string& address, std::uint16_t port, const std::string& method,
                       const std::string& target, const std::map<std::string, std::string>& headers = {});

// Sends `bytes` as they are (as far as the server takes them), closes the
// sending side, and returns everything the server sends back until it closes
// the connection (or 20 s have passed).
std::string rawExchange(std::uint16_t port, const std::string& bytes);

// Whether a TCP connection to address:port can be opened.
bool canConnect(const std::string& address, std::uint16_t port);

// Whether a listening socket can be bound on 127.0.0.1:port right now.
bool canListenOn(std::uint16_t port);

// A port on 127.0.0.1 that was free a moment ago, picked at random below the
// range the system hands out for port 0 and outgoing connections (from 32768
// on Linux, 49152 on Windows), so that tests running in parallel do not take
// it from each other in the meantime.
std::uint16_t freePort();

}  // namespace testing
}  // namespace reference
