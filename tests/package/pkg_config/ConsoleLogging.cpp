// Linked into the pkg-config host: sets up the library's logging in code
// before main, with only the flags pkg-config gives, so that the boot's info
// records reach standard error.
#include <platform/DiagnosticLogger.hpp>

namespace {

const bool consoleLoggingEnabled = [] {
    platform::DiagnosticLogger::setEnabledLevels(platform::DiagnosticLogger::parseLevels("info,error"));
    platform::DiagnosticLogger::enableConsoleOutput();
    return true;
}();

}  // namespace
