#include <platform/ScopeTracer.hpp>

#include <exception>

namespace platform {

void ScopeTracer::enter() {
    DIAGNOSTIC_LOG(logger, DiagnosticSeverity::traceEnter, function);
    logger.indent.increaseDepth();
}

void ScopeTracer::leave() noexcept {
    try {
        logger.indent.decreaseDepth();
        // The exit record follows the entry record, so the mask is not asked
        // again; only the core's own filters can drop it.
        boost::log::record record = logger.openRecord(DiagnosticSeverity::traceExit);
        if (!record) {
            return;
        }
        detail::RecordPump pump(logger, record);
        pump.stream() << function;
        if (std::uncaught_exceptions() != 0) {
            pump.stream() << " [throw]";
        }
    } catch (...) {
        // The traced function's own result or exception must stand.
    }
}

}  // namespace platform
