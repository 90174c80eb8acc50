// How a fuzz target reports a property that does not hold: it names the
// property on standard error and aborts. libFuzzer reports that as a crash
// and keeps the input; the replay driver's test fails.
#pragma once

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#define FUZZ_CHECK(condition, detail)                                                                                  \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::ostringstream fuzzCheckDetail_;                                                                       \
            fuzzCheckDetail_ << detail;                                                                                \
            std::cerr << "property failed: " #condition ": " << fuzzCheckDetail_.str() << std::endl;                   \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

namespace fuzz {

// The input as a string, whatever bytes it holds.
inline std::string text(const unsigned char* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// `text` with non-printable bytes as \xNN, for messages.
inline std::string shown(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string result;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            result += c;
        } else {
            result += "\\x";
            result += digits[byte >> 4];
            result += digits[byte & 0xf];
        }
    }
    return result;
}

}  // namespace fuzz
