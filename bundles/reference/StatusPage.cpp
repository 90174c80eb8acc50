#include "StatusPage.hpp"

#include <utf8.h>

#include <cstdio>
#include <iterator>

namespace reference {
namespace {

// Characters that would break a line or reorder the text around them:
// control characters (C0, DEL, C1), the Unicode line and paragraph
// separators and the bidirectional formatting characters.
bool isDisruptive(char32_t character) {
    return character < 0x20 || (character >= 0x7f && character <= 0x9f) || character == 0x2028 ||
           character == 0x2029 || character == 0x200e || character == 0x200f ||
           (character >= 0x202a && character <= 0x202e) || (character >= 0x2066 && character <= 0x2069);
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
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid));
    std::string result;
    result.reserve(valid.size());
    for (auto position = valid.begin(); position != valid.end();) {
        const auto start = position;
        const char32_t character = utf8::next(position, valid.end());
        if (character == '\\') {
            result += "\\\\";
        } else if (isDisruptive(character)) {
            result += escapeOf(character);
        } else {
            result.append(start, position);
        }
    }
    return result;
}

const char* profileState(const ConnectorStatus::Profile& profile) { return profile.running ? "running" : "stopped"; }

const char* filterState(const ConnectorStatus::FilterEntry& entry) { return entry.enabled ? "enabled" : "disabled"; }

}  // namespace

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

}  // namespace reference
