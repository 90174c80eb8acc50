/*
 * Pins down how PathUtil turns UTF-16 texts into native paths and which texts it refuses. Tables
 * pair an input and its `confined` flag with either the expected text or a rejection, always a
 * std::invalid_argument. Confinement decides whether a path may be absolute or climb out of its
 * base, while broken UTF-16 and embedded NULs are refused with or without it.
 */
#include <platform/PathUtil.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using platform::PathUtil;

// `text` with the platform's preferred separators.
std::u16string native(const std::u16string& text) { return std::filesystem::path(text).make_preferred().u16string(); }

struct NativeFormCase {
    const char* name;
    std::u16string text;
    bool confined;
    std::optional<std::u16string> expected;  // empty: rejected
};

TEST(PathUtil, NativeFormNormalisesAndConfinedPathsStayInside) {
    // Doubled separators and "." vanish, but a trailing separator stays. "bin/../../etc" is
    // rejected when confined although it begins inside: the first ".." cancels "bin" and the
    // second leaves the base. Without confinement "a/../b" simply becomes "b".
    const NativeFormCase cases[] = {
        {"plain name", u"bin", true, u"bin"},
        {"dots and doubled separators", u"bin//./linux64/", true, u"bin/linux64/"},
        {"empty", u"", true, u""},
        {"climbs out", u"../bin", true, std::nullopt},
        {"climbs out in the middle", u"bin/../../etc", true, std::nullopt},
        {"absolute", u"/etc/plugins", true, std::nullopt},
        {"absolute when not confined", u"/etc//plugins", false, u"/etc/plugins"},
        {"climbing when not confined", u"a/../b", false, u"b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.expected) {
            // The table is written with "/", and native() converts the expectation so that it also
            // holds where the preferred separator differs.
            EXPECT_EQ(PathUtil::nativeForm(c.text, c.confined), native(*c.expected));
        } else {
            EXPECT_THROW(PathUtil::nativeForm(c.text, c.confined), std::invalid_argument);
        }
    }
}

// An empty `expected` means that the call must throw and leave `text` as it was.
struct AppendCase {
    const char* name;
    std::u16string text;
    std::u16string component;
    bool confined;
    std::optional<std::u16string> expected;
};

TEST(PathUtil, AppendComponentAddsOnePlainName) {
    // A confined component must be a single plain name, so "", ".", "..", "a/b" and "/etc" are
    // refused. An empty `text` gets no leading separator, which would have made the result
    // absolute.
    const AppendCase cases[] = {
        {"to a name", u"bin", u"linux64", true, u"bin/linux64"},
        {"to an empty text", u"", u"bin", true, u"bin"},
        {"non-ASCII", u"bin", u"pl\u00fcgins", true, u"bin/pl\u00fcgins"},
        {"empty component", u"bin", u"", true, std::nullopt},
        {"parent component", u"bin", u"..", true, std::nullopt},
        {"current component", u"bin", u".", true, std::nullopt},
        {"nested component", u"bin", u"a/b", true, std::nullopt},
        {"absolute component", u"bin", u"/etc", true, std::nullopt},
        {"nested when not confined", u"bin", u"a/b", false, u"bin/a/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // appendComponent changes its argument in place, so it works on a copy and the original
        // remains for comparison.
        std::u16string text = c.text;
        if (c.expected) {
            PathUtil::appendComponent(text, c.component, c.confined);
            EXPECT_EQ(text, native(*c.expected));
        } else {
            EXPECT_THROW(PathUtil::appendComponent(text, c.component, c.confined), std::invalid_argument);
            EXPECT_EQ(text, c.text) << "a rejected component changed the text";
        }
    }
}

// The boot looks for bundles under the platform component the code spells;
// the build puts them under the one it chose for the target.
TEST(PathUtil, PlatformComponentIsTheBuildsBundleFolder) {
    EXPECT_EQ(std::filesystem::path(platform::platformComponent).u8string(), PATH_UTIL_PLATFORM_COMPONENT);
}

TEST(PathUtil, ConversionToFilesystemPathKeepsTextAndRejectsBrokenUtf16) {
    EXPECT_EQ(PathUtil::toFilesystemPath({u"bin/pl\u00fcgins", true}), std::filesystem::u8path(u8"bin/pl\u00fcgins"));
    const std::u16string loneSurrogate(1, char16_t(0xD800));
    EXPECT_THROW(PathUtil::toFilesystemPath({loneSurrogate, true}), std::invalid_argument);
    // Turning confinement off must not turn off the check for valid UTF-16.
    EXPECT_THROW(PathUtil::nativeForm(loneSurrogate, false), std::invalid_argument);
}

// The system would end the path at the NUL: "..\0x" would name "..".
TEST(PathUtil, TextsWithANulAreRefused) {
    // The explicit length of 4 keeps the NUL and the "x"; without it the string would end at the
    // NUL and hold only "..".
    const std::u16string parentThenNul(u"..\0x", 4);
    std::u16string text = u"bin";
    EXPECT_THROW(PathUtil::appendComponent(text, parentThenNul, true), std::invalid_argument);
    EXPECT_EQ(text, u"bin");
    EXPECT_THROW(PathUtil::nativeForm(parentThenNul + u"/bin", true), std::invalid_argument);
    // Refused even when not confined, where a plain ".." could be acceptable, because the NUL
    // itself is the reason.
    EXPECT_THROW(PathUtil::toFilesystemPath({parentThenNul, false}), std::invalid_argument);
}

}  // namespace
