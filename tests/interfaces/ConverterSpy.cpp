#include "ConverterSpy.hpp"

#include <platform/TextConverter.hpp>

#include <mutex>

namespace connector::testing {
namespace {

std::mutex useMutex;
ConverterUse use;

}  // namespace

ConverterUse converterUse() {
    std::lock_guard<std::mutex> lock(useMutex);
    return use;
}

void resetConverterUse() {
    std::lock_guard<std::mutex> lock(useMutex);
    use = ConverterUse();
}

#if defined(__ELF__)

bool converterSpyAvailable() { return true; }

}  // namespace connector::testing

// This executable exports its symbols, so the dynamic linker binds the
// library's calls of the converter's constructor to this definition, which
// records the call and initialises the converter exactly as the original does.
// Conversion itself still runs in the platform library.
platform::TextConverter::TextConverter(const std::string& encoding, bool strictConversion) : strict(strictConversion) {
    std::lock_guard<std::mutex> lock(connector::testing::useMutex);
    ++connector::testing::use.constructed;
    connector::testing::use.lastEncoding = encoding;
    connector::testing::use.lastStrict = strictConversion;
}

#else

bool converterSpyAvailable() { return false; }

}  // namespace connector::testing

#endif
