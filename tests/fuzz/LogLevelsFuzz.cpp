// CONNECTOR_LOG and --log texts: a text either yields a mask of level bits
// or is refused with a message, never both, and a list means what its items
// mean one by one, whatever the case of its letters.
#include "FuzzCheck.hpp"

#include <platform/DiagnosticLogger.hpp>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using platform::DiagnosticLogger;

std::optional<int> parsed(const std::string& text) {
    try {
        const int mask = DiagnosticLogger::parseLevels(text);
        FUZZ_CHECK((mask & ~DiagnosticLogger::levelBits) == 0,
                   "\"" << fuzz::shown(text) << "\" yields the mask " << mask << ", beyond the level bits");
        return mask;
    } catch (const std::invalid_argument& refusal) {
        FUZZ_CHECK(*refusal.what() != '\0', "\"" << fuzz::shown(text) << "\" is refused without a message");
        return std::nullopt;
    }
}

bool blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::text(data, size);
    const std::optional<int> mask = parsed(text);

    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    FUZZ_CHECK(parsed(upper) == mask, "\"" << fuzz::shown(text) << "\" and its upper case differ");

    // Item by item: every item must be a level, and the mask is their union.
    int items = 0;
    bool allLevels = !blank(text);
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::optional<int> itemMask =
            blank(item) || item.find(',') != std::string::npos ? std::nullopt : parsed(item);
        allLevels = allLevels && itemMask.has_value();
        items |= itemMask.value_or(0);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    FUZZ_CHECK(mask.has_value() == allLevels, "\"" << fuzz::shown(text) << "\" is " << (mask ? "accepted" : "refused")
                                                   << " but its items are "
                                                   << (allLevels ? "all levels" : "not all levels"));
    FUZZ_CHECK(!mask || *mask == items,
               "\"" << fuzz::shown(text) << "\" yields " << *mask << ", its items together " << items);
    return 0;
}
