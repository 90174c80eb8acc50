// Nested traced functions on a logger of their own. Run with
// CONNECTOR_LOG=trace (or trace,info) to see the entry and exit records,
// indented by depth, on standard error.
#include <platform/DiagnosticLogger.hpp>
#include <platform/ScopeTracer.hpp>

#include <iostream>
#include <stdexcept>
#include <string>

namespace {

platform::DiagnosticLogger& demoLogger() {
    static platform::DiagnosticLogger logger("trace_demo");
    return logger;
}

int parsePort(const std::string& text) {
    DIAGNOSTIC_TRACE_SCOPE(demoLogger());
    DIAGNOSTIC_LOG(demoLogger(), platform::DiagnosticSeverity::info, "parsing \"" << text << '"');
    return std::stoi(text);
}

int loadSetting(const std::string& text) {
    DIAGNOSTIC_TRACE_SCOPE(demoLogger());
    try {
        return parsePort(text);
    } catch (const std::invalid_argument&) {
        DIAGNOSTIC_LOG(demoLogger(), platform::DiagnosticSeverity::error, "not a number: " << text);
        return 8080;
    }
}

void configure() {
    DIAGNOSTIC_TRACE_SCOPE(demoLogger());
    const int port = loadSetting("9000");
    const int fallback = loadSetting("nine thousand");
    DIAGNOSTIC_LOG(demoLogger(), platform::DiagnosticSeverity::info, "ports " << port << " and " << fallback);
}

}  // namespace

int main() {
    configure();
    std::cout << "done\n";
    return 0;
}
