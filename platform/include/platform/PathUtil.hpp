// Path texts of the platform: UTF-16 text with a confinement flag, turned into
// native form and extended component by component.
//
// Thread-safe: all functions are pure; they may be called from any thread.
#pragma once

#include <platform/Export.hpp>

#include <filesystem>
#include <string>

namespace platform {

// The platform component of bootstrap paths ("bin/<platform>/..."): the one
// place where the platform's name is spelled.
#if defined(_WIN64)
inline constexpr char16_t platformComponent[] = u"win64";
#elif defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
inline constexpr char16_t platformComponent[] = u"linux64";
#else
#error "unsupported platform: only 64-bit Windows and 64-bit Linux are built"
#endif

// A path text. When `confined` is true the text is relative and never climbs
// out of the directory it is resolved against: no root, no drive, no ".."
// component. Whoever resolves the path against a base directory may rely on
// that. When false, the text is taken as it is (absolute paths allowed).
struct Path {
    std::u16string text;
    bool confined = true;
};

class PLATFORM_API PathUtil {
public:
    // `text` in the platform's native form: separators are the preferred ones
    // and "." components and duplicate separators are removed. With `confined`
    // true, throws std::invalid_argument naming the text when it is absolute
    // or contains a ".." component.
    static std::u16string nativeForm(const std::u16string& text, bool confined);

    // Appends `component` to `text` (changed in place) with one separator;
    // separators in the result are the preferred ones.
    // With `confined` true, `component` must be a single plain name: throws
    // std::invalid_argument naming it when it is empty, ".", "..", or holds a
    // separator or a root.
    static void appendComponent(std::u16string& text, const std::u16string& component, bool confined);

    // The path as std::filesystem sees it. Throws std::invalid_argument when
    // the text is not valid UTF-16 or holds a NUL. (Each function here
    // refuses such a text the same way.)
    static std::filesystem::path toFilesystemPath(const Path& path);

    // Whether `path` is relative and has no ".." component, so that resolving
    // it against a base directory stays inside that directory.
    static bool staysInside(const std::filesystem::path& path);
};

}  // namespace platform
