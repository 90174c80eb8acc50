// Function-scope tracing: an entry record when a traced function starts, an
// exit record when it ends (by return or by exception), and one more level of
// indent for whatever the function logs in between.
//
// Declare the tracer first in the function body with DIAGNOSTIC_TRACE_SCOPE.
// A tracer is a local object of one thread; it is neither copied nor moved.
#pragma once

#include <platform/DiagnosticLogger.hpp>
#include <platform/Export.hpp>

#include <string_view>

namespace platform {

class ScopeTracer {
public:
    // `functionText` must outlive the tracer (a static string such as the
    // compiler's function signature). The tracer is enabled when the
    // traceEnter level is enabled now; it then writes the entry record (the
    // function text alone, at traceEnter) and deepens the logger's indent.
    // Exceptions from writing the entry record propagate, and the tracer then
    // does nothing at its end.
    ScopeTracer(DiagnosticLogger& target, std::string_view functionText)
        : logger(target), enabled(target.isEnabled(DiagnosticSeverity::traceEnter)), function(functionText) {
        if (enabled) {
            enter();
        }
    }

    // When enabled: restores the indent, then writes the exit record at
    // traceExit whatever the mask says now (the core's filters still apply).
    // Its text is the function text, followed by " [throw]" when an exception
    // is in flight. Never throws.
    ~ScopeTracer() {
        if (enabled) {
            leave();
        }
    }

    ScopeTracer(const ScopeTracer&) = delete;
    ScopeTracer& operator=(const ScopeTracer&) = delete;

private:
    PLATFORM_API void enter();
    PLATFORM_API void leave() noexcept;

    DiagnosticLogger& logger;
    const bool enabled;
    const std::string_view function;
};

}  // namespace platform

#if defined(_MSC_VER)
#define DIAGNOSTIC_FUNCTION_SIGNATURE __FUNCSIG__
#else
#define DIAGNOSTIC_FUNCTION_SIGNATURE __PRETTY_FUNCTION__
#endif

#define DIAGNOSTIC_TRACER_CONCAT_(a, b) a##b
#define DIAGNOSTIC_TRACER_NAME_(line) DIAGNOSTIC_TRACER_CONCAT_(platformDiagTracer_, line)

// Traces the enclosing function on `logger`. Put it first in the body.
#define DIAGNOSTIC_TRACE_SCOPE(logger)                                                                                 \
    ::platform::ScopeTracer DIAGNOSTIC_TRACER_NAME_(__LINE__)((logger), DIAGNOSTIC_FUNCTION_SIGNATURE)
