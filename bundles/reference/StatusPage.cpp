/*
 * Turns a ConnectorStatus copy into plain text, HTML or JSON and chooses the reply to a request.
 * statusReply() looks at the path first, then the method, then, for the root page, the Accept
 * header. Text values reach the plain page through shown() and the HTML page through html(), which
 * builds on shown(); JSON gets the raw values and leaves the escaping to the library. Nothing is
 * kept between calls.
 */
#include "StatusPage.hpp"

#include <nlohmann/json.hpp>
#include <utf8.h>

#include <cctype>
#include <cstdio>
#include <iterator>
#include <sstream>

namespace reference {
namespace {

// Characters that would break a line or reorder the text around them:
// control characters (C0, DEL, C1), the Unicode line and paragraph
// separators and the bidirectional formatting characters.
bool isDisruptive(char32_t character) {
    return character < 0x20 || (character >= 0x7f && character <= 0x9f) || character == 0x2028 || character == 0x2029 ||
           character == 0x200e || character == 0x200f || (character >= 0x202a && character <= 0x202e) ||
           (character >= 0x2066 && character <= 0x2069);
}

std::string escapeOf(char32_t character) {
    switch (character) {
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        break;
    }
    char escape[16];
    std::snprintf(escape, sizeof escape, character < 0x80 ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(character));
    return escape;
}

// `text` as valid UTF-8 with disruptive characters and backslashes escaped.
std::string shown(const std::string& text) {
    std::string valid;
    // Has to come first: utf8::next() below throws on malformed input, which this step replaces
    // with U+FFFD.
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid));
    std::string result;
    result.reserve(valid.size());
    for (auto position = valid.begin(); position != valid.end();) {
        const auto start = position;
        const char32_t character = utf8::next(position, valid.end());
        // Doubling the backslash keeps the output unambiguous: a real line feed shows as \n, while
        // a backslash followed by the letter n shows as \\n.
        if (character == '\\') {
            result += "\\\\";
        } else if (isDisruptive(character)) {
            result += escapeOf(character);
        } else {
            // Copies the bytes just read, so a character of several bytes stays whole.
            result.append(start, position);
        }
    }
    return result;
}

// Going byte by byte is enough, as the five characters replaced are ASCII and never occur inside a
// longer UTF-8 sequence. Quotes are included because results are also placed in attribute values
// such as class and href.
std::string html(const std::string& text) {
    std::string result;
    for (const char character : shown(text)) {
        switch (character) {
        case '&':
            result += "&amp;";
            break;
        case '<':
            result += "&lt;";
            break;
        case '>':
            result += "&gt;";
            break;
        case '"':
            result += "&quot;";
            break;
        case '\'':
            result += "&#39;";
            break;
        default:
            result += character;
        }
    }
    return result;
}

// Like filterState(), returns a word that is both shown and used as a class name, so it must match
// a selector in pageStyle.
const char* profileState(const ConnectorStatus::Profile& profile) { return profile.running ? "running" : "stopped"; }

const char* filterState(const ConnectorStatus::FilterEntry& entry) { return entry.enabled ? "enabled" : "disabled"; }

// No script, and styles only from the page itself.
const char* const pageStyle = R"(
body { font-family: system-ui, sans-serif; margin: 2em auto; max-width: 48em; padding: 0 1em; color: #1b1b1b; }
h1 { font-size: 1.5em; }
h1 small { color: #666; font-weight: normal; }
h2 { font-size: 1.1em; margin-top: 1.5em; }
dl { display: grid; grid-template-columns: max-content auto; gap: .3em 1.5em; }
dt { font-weight: bold; }
dd { margin: 0; }
table { border-collapse: collapse; }
th, td { text-align: left; padding: .25em 1.5em .25em 0; border-bottom: 1px solid #ddd; }
td, dd { overflow-wrap: anywhere; }
.running, .enabled { color: #176d2c; font-weight: bold; }
.stopped, .disabled, .starting, .stopping { color: #8a5a00; font-weight: bold; }
.error { color: #a4161a; }
footer { margin-top: 2em; color: #666; }
)";

// Whether an Accept header asks for HTML: it names text/html or
// application/xhtml+xml without a quality of zero ("q=0", "q=0.000").
bool acceptsHtml(const std::string& accept) {
    // Dropping blanks and case first lets plain comparisons do: "Text/HTML; q=0.5" becomes
    // "text/html;q=0.5". The unsigned char matters because std::tolower is undefined for negative
    // values.
    std::string header;
    for (const unsigned char character : accept) {
        if (character != ' ' && character != '\t') {
            header += static_cast<char>(std::tolower(character));
        }
    }
    std::istringstream ranges(header);
    for (std::string range; std::getline(ranges, range, ',');) {
        std::istringstream parts(range);
        std::string type;
        std::getline(parts, type, ';');
        // Wildcard ranges do not count, so a client that names no HTML type, or sends no Accept
        // header, gets plain text.
        if (type != "text/html" && type != "application/xhtml+xml") {
            continue;
        }
        bool refused = false;
        for (std::string parameter; std::getline(parts, parameter, ';');) {
            // Looks for anything but zeros and dots after "q=": "q=0.000" has none and refuses the
            // type, "q=0.5" has a 5 and does not. Qualities are not compared with each other, so
            // HTML wins even if another type is rated higher.
            const bool zeroQuality =
                parameter.rfind("q=", 0) == 0 && parameter.find_first_not_of("0.", 2) == std::string::npos;
            refused = refused || zeroQuality;
        }
        if (!refused) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Serves both the plain page and getStatusText(). Since shown() escapes line breaks, each value
// stays on its own line. The URL and last error lines are left out when empty, while empty lists
// say "none".
std::string statusText(const ConnectorStatus& status) {
    std::string text = shown(status.name) + " " + shown(status.version) + "\n";
    text += "State: " + shown(status.state) + "\n";
    if (!status.url.empty()) {
        text += "URL: " + shown(status.url) + "\n";
    }
    text += "Requests answered: " + std::to_string(status.requestsAnswered) + "\n";

    text += status.profiles.empty() ? "Connection profiles: none\n" : "Connection profiles:\n";
    for (const auto& profile : status.profiles) {
        text += "  " + shown(profile.name) + " (" + profileState(profile) + ")\n";
    }
    text += status.serviceFilter.empty() ? "Service filter: none\n" : "Service filter:\n";
    for (const auto& entry : status.serviceFilter) {
        text += "  " + shown(entry.first) + " = " + shown(entry.second.text) + " (" + filterState(entry.second) + ")\n";
    }
    if (!status.lastError.empty()) {
        text += "Last error: " + shown(status.lastError) + "\n";
    }
    return text;
}

namespace {

// Every value taken from the status passes through html(), except the numeric count and the fixed
// words of profileState() and filterState(). New fields holding text need the same treatment.
std::string statusHtml(const ConnectorStatus& status) {
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<title>" + html(status.name) + ": " + html(status.state) + "</title>\n";
    page += std::string("<style>") + pageStyle + "</style>\n</head>\n<body>\n";
    page += "<h1>" + html(status.name) + " <small>" + html(status.version) + "</small></h1>\n<dl>\n";
    // The state name doubles as the class that colours it, so a new state needs a selector in
    // pageStyle.
    page += "<dt>State</dt><dd id=\"state\" class=\"" + html(status.state) + "\">" + html(status.state) + "</dd>\n";
    if (!status.url.empty()) {
        page += "<dt>URL</dt><dd id=\"url\"><a href=\"" + html(status.url) + "\">" + html(status.url) + "</a></dd>\n";
    }
    page += "<dt>Requests answered</dt><dd id=\"requests\">" + std::to_string(status.requestsAnswered) + "</dd>\n";
    page += "</dl>\n";

    page += "<h2>Connection profiles</h2>\n";
    if (status.profiles.empty()) {
        page += "<p id=\"profiles\">None configured.</p>\n";
    } else {
        page += "<table id=\"profiles\">\n<tr><th>Profile</th><th>State</th></tr>\n";
        for (const auto& profile : status.profiles) {
            page += "<tr><td>" + html(profile.name) + "</td><td class=\"" + profileState(profile) + "\">" +
                    profileState(profile) + "</td></tr>\n";
        }
        page += "</table>\n";
    }

    page += "<h2>Service filter</h2>\n";
    if (status.serviceFilter.empty()) {
        page += "<p id=\"filter\">No entries.</p>\n";
    } else {
        page += "<table id=\"filter\">\n<tr><th>Service</th><th>Text</th><th>State</th></tr>\n";
        for (const auto& entry : status.serviceFilter) {
            page += "<tr><td>" + html(entry.first) + "</td><td>" + html(entry.second.text) + "</td><td class=\"" +
                    filterState(entry.second) + "\">" + filterState(entry.second) + "</td></tr>\n";
        }
        page += "</table>\n";
    }

    if (!status.lastError.empty()) {
        page += "<h2>Last error</h2>\n<p id=\"last-error\" class=\"error\">" + html(status.lastError) + "</p>\n";
    }
    page += "<footer><a href=\"/status.json\">status.json</a> &middot; <a href=\"/health\">health</a></footer>\n"
            "</body>\n</html>\n";
    return page;
}

std::string statusJson(const ConnectorStatus& status) {
    // Created as an array, and the filter as an object, because a default json value is null:
    // without entries the page then shows [] and {} instead.
    nlohmann::json profiles = nlohmann::json::array();
    for (const auto& profile : status.profiles) {
        profiles.push_back({{"name", profile.name}, {"state", profileState(profile)}});
    }
    nlohmann::json filter = nlohmann::json::object();
    for (const auto& entry : status.serviceFilter) {
        filter[entry.first] = {{"text", entry.second.text}, {"enabled", entry.second.enabled}};
    }
    // An empty URL or last error becomes null, so a reader can tell "none" from a text. The
    // library sorts object keys by name, so the order written here does not show in the output.
    const nlohmann::json page = {
        {"name", status.name},
        {"version", status.version},
        {"state", status.state},
        {"url", status.url.empty() ? nlohmann::json() : nlohmann::json(status.url)},
        {"requestsAnswered", status.requestsAnswered},
        {"connectionProfiles", profiles},
        {"serviceFilter", filter},
        {"lastError", status.lastError.empty() ? nlohmann::json() : nlohmann::json(status.lastError)},
    };
    // The replace handler puts U+FFFD in place of invalid UTF-8; the default handler would throw,
    // and one bad name would cost the whole page.
    return page.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

HttpReply statusReply(const HttpRequest& request, const ConnectorStatus& status) {
    // Without a '?' find() returns npos and the whole target is kept; "/health?x=1" becomes
    // "/health".
    const std::string path = request.target.substr(0, request.target.find('?'));
    // Checked before the method, so a POST to an unknown path gets 404 and not 405.
    if (path != "/" && path != "/status.json" && path != "/health") {
        return textReply(404, "Not found.\n");
    }
    if (request.method != "GET" && request.method != "HEAD") {
        return textReply(405, "Only GET and HEAD are supported here.\n", {{"Allow", "GET, HEAD"}});
    }
    if (path == "/health") {
        // 200 only while running; in the other states a monitor gets 503 with the state as the
        // body, for example "starting".
        return textReply(status.state == "running" ? 200 : 503, status.state + "\n");
    }
    HttpReply reply;
    if (path == "/status.json") {
        reply.contentType = "application/json";
        reply.body = statusJson(status);
        return reply;
    }
    // Set for both forms, because the root path answers differently depending on Accept and a
    // cache must not serve one client the other's form.
    reply.headers.emplace_back("Vary", "Accept");
    if (acceptsHtml(request.accept)) {
        reply.contentType = "text/html; charset=utf-8";
        reply.body = statusHtml(status);
        // The page needs nothing but its own styles.
        reply.headers.emplace_back("Content-Security-Policy",
                                   "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
    } else {
        reply.body = statusText(status);
    }
    return reply;
}

}  // namespace reference
