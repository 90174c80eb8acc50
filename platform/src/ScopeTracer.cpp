#include <platform/ScopeTracer.hpp>

#include <boost/log/sources/record_ostream.hpp>

#include <exception>
#include <mutex>
#include <utility>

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
        boost::log::record_ostream stream(record);
        stream << function;
        if (std::uncaught_exceptions() != 0) {
            stream << " [throw]";
        }
        stream.flush();
        logger.core->push_record(std::move(record));
        stream.detach_from_record();
    } catch (...) {
        // The traced function's own result or exception must stand.
    }
}

}  // namespace platform
