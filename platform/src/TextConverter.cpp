/*
 * Turns UTF-8 text into UTF-16. The constructor accepts only a name for UTF-8, and toUtf16 checks
 * the whole text once, then converts it, repairs it first or throws, as the strict flag set at
 * construction decides.
 */
#include <platform/TextConverter.hpp>

#include <utf8.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <stdexcept>

namespace platform {
namespace {

bool isUtf8Name(const std::string& encoding) {
    std::string upper(encoding);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper == "UTF-8" || upper == "UTF8";
}

}  // namespace

TextConverter::TextConverter(const std::string& encoding, bool strictConversion) : strict(strictConversion) {
    if (!isUtf8Name(encoding)) {
        throw std::runtime_error("Unsupported text encoding '" + encoding + "': only UTF-8 is supported");
    }
}

std::u16string TextConverter::toUtf16(const std::string& text) const {
    const auto invalid = utf8::find_invalid(text.begin(), text.end());
    std::u16string result;
    // Enough for any result: one byte gives at most one UTF-16 unit, and a four-byte sequence
    // gives two.
    result.reserve(text.size());
    if (invalid == text.end()) {
        // The unchecked conversion needs valid input, which find_invalid has just established.
        utf8::unchecked::utf8to16(text.begin(), text.end(), std::back_inserter(result));
        return result;
    }
    if (strict) {
        throw std::runtime_error("Invalid UTF-8 text at byte offset " +
                                 std::to_string(std::distance(text.begin(), invalid)));
    }
    // Malformed sequences become U+FFFD here, so the unchecked conversion below gets valid UTF-8
    // too.
    std::string repaired;
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(repaired));
    utf8::unchecked::utf8to16(repaired.begin(), repaired.end(), std::back_inserter(result));
    return result;
}

}  // namespace platform
