// A program whose first DiagnosticLogger is made in main, after a static
// object that traces on it from its destructor while the process exits: by
// then Boost.Log's per-thread storage, made in main, is gone. Writes "traced
// at exit" on standard output after that trace.
#include <platform/DiagnosticLogger.hpp>
#include <platform/ScopeTracer.hpp>

#include <cstdio>

namespace {

platform::DiagnosticLogger* logger = nullptr;

struct TraceAtExit {
    ~TraceAtExit() {
        if (logger != nullptr) {
            DIAGNOSTIC_TRACE_SCOPE(*logger);
            DIAGNOSTIC_LOG(*logger, platform::DiagnosticSeverity::error, "logged at exit");
            std::fputs("traced at exit\n", stdout);
        }
    }
} traceWhileExiting;

}  // namespace

int main() {
    // Never destroyed, so it is still there for the destructor above.
    logger = new platform::DiagnosticLogger("probe");
    DIAGNOSTIC_TRACE_SCOPE(*logger);
    DIAGNOSTIC_LOG(*logger, platform::DiagnosticSeverity::error, "logged in main");
    return 0;
}
