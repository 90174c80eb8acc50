// Conversion of text from a named encoding to UTF-16.
//
// Thread-safe: a converter holds no mutable state; toUtf16 may be called from
// any thread.
#pragma once

#include <platform/Export.hpp>

#include <string>

namespace platform {

class PLATFORM_API TextConverter {
public:
    // `encoding` must be "UTF-8" (any case); anything else throws
    // std::runtime_error. A strict converter rejects invalid input; a lenient
    // one replaces each invalid sequence with U+FFFD.
    TextConverter(const std::string& encoding, bool strict);

    // The text as UTF-16. A strict converter throws std::runtime_error naming
    // the byte offset of the first invalid sequence.
    std::u16string toUtf16(const std::string& text) const;

private:
    bool strict;
};

}  // namespace platform
