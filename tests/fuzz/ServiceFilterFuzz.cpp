// The embedded framework's service filters: a text either parses or is
// refused with std::invalid_argument naming it; a parsed filter's canonical
// text parses to the same canonical text and to a filter that matches the
// same properties, text after a filter is refused, and keys match whatever
// the case of their letters.
//
// Input: the first line is the filter, each further line a property
// "key=T:value", T one of s (text), c (C text), v (list of texts, split at
// ','), b (bool, "true" or not), i (int), q (long long), u (unsigned long
// long), d (double), f (float).
#include "FuzzCheck.hpp"

#include "ServiceFilter.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using cppmicroservices::Any;
using cppmicroservices::ServiceFilter;
using cppmicroservices::ServiceProperties;

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// Keeps the texts that "c" properties point into.
std::deque<std::string> cTexts;

Any valueOf(char type, const std::string& value) {
    switch (type) {
    case 'c':
        return cTexts.emplace_back(value).c_str();
    case 'v':
        return split(value, ',');
    case 'b':
        return value == "true";
    case 'i':
        return static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
    case 'q':
        return std::strtoll(value.c_str(), nullptr, 10);
    case 'u':
        return std::strtoull(value.c_str(), nullptr, 10);
    case 'd':
        return std::strtod(value.c_str(), nullptr);
    case 'f':
        return std::strtof(value.c_str(), nullptr);
    default:
        return value;
    }
}

ServiceProperties propertiesOf(const std::vector<std::string>& lines) {
    ServiceProperties properties;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const std::string value = line.substr(equals + 1);
        const bool typed = value.size() >= 2 && value[1] == ':';
        properties[line.substr(0, equals)] = typed ? valueOf(value[0], value.substr(2)) : Any(value);
    }
    return properties;
}

// The same properties with the case of every key's letters swapped, unless
// two keys would then be one.
std::optional<ServiceProperties> withSwappedKeyCase(const ServiceProperties& properties) {
    ServiceProperties swapped;
    std::set<std::string> folded;
    for (const auto& [key, value] : properties) {
        std::string other = key;
        std::string lower = key;
        for (std::size_t i = 0; i < key.size(); ++i) {
            const auto c = static_cast<unsigned char>(key[i]);
            other[i] = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
            lower[i] = static_cast<char>(std::tolower(c));
        }
        if (!folded.insert(lower).second) {
            return std::nullopt;
        }
        swapped[other] = value;
    }
    return swapped;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> lines = split(fuzz::text(data, size), '\n');
    const std::string& text = lines.front();
    std::optional<ServiceFilter> filter;
    try {
        filter.emplace(text);
    } catch (const std::invalid_argument& refusal) {
        // The message names the filter and the cause, with no control character to hide either.
        const std::string message = refusal.what();
        const std::string start = "invalid service filter '";
        const std::size_t cause = message.rfind("': ");
        FUZZ_CHECK(message.compare(0, start.size(), start) == 0 && cause != std::string::npos &&
                       cause + 3 < message.size() &&
                       std::none_of(message.begin(), message.end(),
                                    [](unsigned char c) { return c < 0x20 || c == 0x7f; }),
                   "'" << fuzz::shown(text) << "' is refused with \"" << fuzz::shown(message) << "\"");
        return 0;
    }

    const std::string canonical = filter->ToString();
    std::optional<ServiceFilter> again;
    try {
        again.emplace(canonical);
    } catch (const std::invalid_argument& refusal) {
        FUZZ_CHECK(false, "'" << fuzz::shown(text) << "' has the canonical text '" << fuzz::shown(canonical)
                              << "', which is refused: " << fuzz::shown(refusal.what()));
    }
    FUZZ_CHECK(again->ToString() == canonical, "'" << fuzz::shown(text) << "' has the canonical text '"
                                                   << fuzz::shown(canonical) << "', which parses to '"
                                                   << fuzz::shown(again->ToString()) << "'");

    // A filter is one parenthesised expression: anything but blanks after it is refused.
    for (const std::string& followed : {text + "x", canonical + ")"}) {
        bool refused = false;
        try {
            ServiceFilter{followed};
        } catch (const std::invalid_argument&) {
            refused = true;
        }
        FUZZ_CHECK(refused, "'" << fuzz::shown(followed) << "' is accepted, text after the filter and all");
    }

    cTexts.clear();
    const ServiceProperties properties = propertiesOf(lines);
    const bool matches = filter->Matches(properties);
    FUZZ_CHECK(again->Matches(properties) == matches, "'" << fuzz::shown(text) << "' and its canonical text '"
                                                          << fuzz::shown(canonical)
                                                          << "' match the properties differently");
    FUZZ_CHECK(again->Matches({}) == filter->Matches({}),
               "'" << fuzz::shown(text) << "' and its canonical text match no properties differently");
    if (const auto swapped = withSwappedKeyCase(properties)) {
        FUZZ_CHECK(filter->Matches(*swapped) == matches,
                   "'" << fuzz::shown(text) << "' matches differently when the keys change case");
    }
    return 0;
}
