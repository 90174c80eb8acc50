// UTF-8 to UTF-16: valid text converts and converts back to the same bytes;
// a strict converter refuses invalid text naming the offset of its first
// invalid byte, as utfcpp finds it; a lenient one keeps the valid part before
// it and always yields valid UTF-16.
#include "FuzzCheck.hpp"

#include <platform/TextConverter.hpp>

#include <utf8.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

// The UTF-16 text as UTF-8; fails the property when it is not valid UTF-16.
std::string backToUtf8(const std::u16string& text, const std::string& input) {
    std::string result;
    try {
        utf8::utf16to8(text.begin(), text.end(), std::back_inserter(result));
    } catch (const utf8::exception& error) {
        FUZZ_CHECK(false, "\"" << fuzz::shown(input) << "\" converts to invalid UTF-16: " << error.what());
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const platform::TextConverter strict("UTF-8", true);
    static const platform::TextConverter lenient("utf8", false);
    const std::string input = fuzz::text(data, size);
    const auto invalid = utf8::find_invalid(input.begin(), input.end());
    const std::size_t invalidOffset = static_cast<std::size_t>(invalid - input.begin());

    const std::string leniently = backToUtf8(lenient.toUtf16(input), input);
    FUZZ_CHECK(leniently.compare(0, invalidOffset, input, 0, invalidOffset) == 0,
               "\"" << fuzz::shown(input) << "\" loses its valid start in lenient conversion: \""
                    << fuzz::shown(leniently) << "\"");
    try {
        const std::u16string converted = strict.toUtf16(input);
        FUZZ_CHECK(invalid == input.end(),
                   "\"" << fuzz::shown(input) << "\" is converted though byte " << invalidOffset << " is invalid");
        FUZZ_CHECK(backToUtf8(converted, input) == input, "\"" << fuzz::shown(input) << "\" does not convert back");
        FUZZ_CHECK(leniently == input, "\"" << fuzz::shown(input) << "\" converts leniently to something else");
    } catch (const std::runtime_error& refusal) {
        const std::string expected = "Invalid UTF-8 text at byte offset " + std::to_string(invalidOffset);
        FUZZ_CHECK(invalid != input.end() && refusal.what() == expected,
                   "\"" << fuzz::shown(input) << "\" is refused with \"" << refusal.what() << "\", expected \""
                        << (invalid == input.end() ? std::string("no refusal") : expected) << "\"");
    }
    return 0;
}
