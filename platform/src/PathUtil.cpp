/*
 * Converts path text between UTF-16 and std::filesystem paths by way of UTF-8, and normalises or
 * extends it. Text enters through toPath, which throws std::invalid_argument for malformed UTF-16
 * or a NUL, and results leave through toText. Confinement is judged on the text alone, so symbolic
 * links are not considered.
 */
#include <platform/PathUtil.hpp>

#include <utf8.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string toUtf8(const std::u16string& text) {
    std::string utf8;
    try {
        utf8::utf16to8(text.begin(), text.end(), std::back_inserter(utf8));
    } catch (const utf8::exception& error) {
        throw std::invalid_argument(std::string("path text is not valid UTF-16: ") + error.what());
    }
    return utf8;
}

// The system takes a NUL as the end of a path: "..\0x" would name "..".
fs::path toPath(const std::u16string& text) {
    std::string utf8 = toUtf8(text);
    if (utf8.find('\0') != std::string::npos) {
        std::string shown;
        for (const char c : utf8) {
            shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        }
        throw std::invalid_argument("path text '" + shown + "' holds a NUL character");
    }
    return fs::u8path(utf8);
}

std::u16string toText(const fs::path& path) {
    const std::string utf8 = path.u8string();
    std::u16string text;
    utf8::utf8to16(utf8.begin(), utf8.end(), std::back_inserter(text));
    return text;
}

}  // namespace

std::u16string PathUtil::nativeForm(const std::u16string& text, bool confined) {
    const fs::path path = toPath(text);
    // Checked before normalisation, which would fold "a/../b" to "b" and hide the "..": such text
    // is refused.
    if (confined && !staysInside(path)) {
        throw std::invalid_argument("path '" + toUtf8(text) +
                                    "' must be relative and must not climb out of its base directory");
    }
    fs::path native = path.lexically_normal();
    native.make_preferred();
    return toText(native);
}

void PathUtil::appendComponent(std::u16string& text, const std::u16string& component, bool confined) {
    const fs::path element = toPath(component);
    // The comparison with filename() catches "a/b" and also "a/", whose file name is empty.
    if (confined && (component.empty() || element.has_root_path() || element != element.filename() || element == "." ||
                     element == "..")) {
        throw std::invalid_argument("path component '" + toUtf8(component) + "' must be a single plain name");
    }
    fs::path path = toPath(text);
    // An unconfined absolute component replaces the path, and an empty one turns "a" into "a/".
    path /= element;
    // An unconfined component may hold separators of either kind.
    path.make_preferred();
    // Assigned last, so a throw above leaves the caller's text unchanged.
    text = toText(path);
}

fs::path PathUtil::toFilesystemPath(const Path& path) { return toPath(path.text); }

bool PathUtil::staysInside(const fs::path& path) {
    // A root name alone counts too: on Windows "C:x" is refused although it is not absolute. An
    // empty path passes.
    return !path.has_root_path() &&
           std::none_of(path.begin(), path.end(), [](const fs::path& element) { return element == ".."; });
}

}  // namespace platform
