// The reference connector's status, as the pages that show it: plain text
// (for curl and logs), HTML (for a browser), JSON (for programs) and a
// health check, and the routing of requests to them.
//
// Every page is valid UTF-8 whatever the texts hold: an invalid sequence
// shows as U+FFFD. The text and HTML pages show control characters (and the
// characters that break or reorder lines) as escapes such as "\r" or
// "\u2028", and a backslash as "\\", so no configured text can add a line or
// markup; the JSON page keeps each text exact under JSON's own escapes.
//
// Thread-safety: pure functions of their argument.
#pragma once

#include "LoopbackHttpServer.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace reference {

struct ConnectorStatus {
    struct Profile {
        std::string name;
        bool running = false;
    };
    struct FilterEntry {
        std::string text;
        bool enabled = false;
    };

    std::string name;
    std::string version;
    std::string state;  // "stopped", "starting", "running" or "stopping"
    std::string url;    // empty unless running
    std::uint64_t requestsAnswered = 0;
    std::vector<Profile> profiles;  // in the configured order
    std::map<std::string, FilterEntry> serviceFilter;
    std::string lastError;  // empty when there was none
};

// The plain-text page.
std::string statusText(const ConnectorStatus& status);

// The reply to `request` (GET or HEAD), showing `status`:
//   "/"             HTML when the Accept header asks for text/html or
//                   application/xhtml+xml (as browsers do), plain text
//                   otherwise;
//   "/status.json"  the same facts as JSON;
//   "/health"       200 while running, 503 otherwise, with the state.
// Other methods on these paths get 405, other paths 404.
HttpReply statusReply(const HttpRequest& request, const ConnectorStatus& status);

}  // namespace reference
