// Observes how the text converter is constructed by code under test. Where the
// platform cannot interpose the converter's constructor, the spy is
// unavailable and tests skip those checks.
#pragma once

#include <string>

namespace connector::testing {

struct ConverterUse {
    int constructed = 0;
    std::string lastEncoding;
    bool lastStrict = false;
};

bool converterSpyAvailable();
ConverterUse converterUse();
void resetConverterUse();

}  // namespace connector::testing
