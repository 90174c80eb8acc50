// Confined path texts: whatever a text holds (".." in any disguise, doubled
// or trailing separators, empty components, NUL, broken UTF-16), a text that
// nativeForm accepts, extended by components that appendComponent accepts,
// stays inside the folder it is resolved against, both as a text and on the
// real file system, and its native form is stable.
//
// Input: the first line is the text, each further line a component. Bytes
// that are not UTF-8 become the lone surrogates U+DC80 to U+DCFF.
#include "FuzzCheck.hpp"

#include <platform/PathUtil.hpp>

#include <utf8.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::PathUtil;

std::u16string decoded(const std::string& bytes) {
    std::u16string text;
    auto at = bytes.begin();
    while (at != bytes.end()) {
        const auto start = at;
        try {
            utf8::next(at, bytes.end());
            utf8::unchecked::utf8to16(start, at, std::back_inserter(text));
        } catch (const utf8::exception&) {
            at = start + 1;
            text += static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(*start));
        }
    }
    return text;
}

std::string shown(const std::u16string& text) {
    std::string result;
    for (const char16_t unit : text) {
        if (unit >= 0x20 && unit < 0x7f && unit != u'\\') {
            result += static_cast<char>(unit);
        } else {
            static const char digits[] = "0123456789abcdef";
            result += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) {
                result += digits[(unit >> shift) & 0xf];
            }
        }
    }
    return result;
}

bool startsWith(const fs::path& path, const fs::path& prefix) {
    return std::mismatch(prefix.begin(), prefix.end(), path.begin(), path.end()).first == prefix.end();
}

// An empty folder of its own for each run, removed at exit. The checks only
// resolve paths, so it stays empty.
class RootFolder {
public:
    RootFolder() {
        const fs::path made =
            fs::temp_directory_path() / ("connector-path-fuzz-" + std::to_string(std::random_device()()));
        fs::create_directories(made);
        path = fs::canonical(made);
    }
    RootFolder(const RootFolder&) = delete;
    RootFolder& operator=(const RootFolder&) = delete;
    ~RootFolder() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }

    fs::path path;
};

const fs::path& root() {
    static const RootFolder folder;
    return folder.path;
}

// `native`: the text is nativeForm's own result, which must be its own native form.
void checkInside(const std::u16string& text, const std::string& step, bool native) {
    const fs::path path = PathUtil::toFilesystemPath({text, true});
    FUZZ_CHECK(PathUtil::staysInside(path), step << " gave '" << shown(text) << "', which does not stay inside");
    FUZZ_CHECK(startsWith((root() / path).lexically_normal(), root()),
               step << " gave '" << shown(text) << "', which leaves its base folder");
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(root() / path, error);
    FUZZ_CHECK(error || startsWith(resolved, root()), step << " gave '" << shown(text)
                                                           << "', which the file system resolves to '"
                                                           << resolved.string() << "', outside its base folder");
    std::u16string again;
    try {
        again = PathUtil::nativeForm(text, true);
    } catch (const std::invalid_argument& refusal) {
        FUZZ_CHECK(false, step << " gave '" << shown(text) << "', which nativeForm refuses: " << refusal.what());
    }
    FUZZ_CHECK(!native || again == text,
               step << " gave '" << shown(text) << "', whose native form is '" << shown(again) << "'");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::u16string> lines;
    const std::string input = fuzz::text(data, size);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = input.find('\n', start);
        lines.push_back(decoded(input.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }

    std::u16string text;
    try {
        text = PathUtil::nativeForm(lines.front(), true);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    checkInside(text, "nativeForm('" + shown(lines.front()) + "')", true);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::u16string before = text;
        try {
            PathUtil::appendComponent(text, lines[i], true);
        } catch (const std::invalid_argument&) {
            FUZZ_CHECK(text == before, "a refused component '" << shown(lines[i]) << "' changed the text");
            continue;
        }
        checkInside(text, "appendComponent('" + shown(before) + "', '" + shown(lines[i]) + "')", false);
    }
    return 0;
}
