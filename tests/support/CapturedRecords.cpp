/*
 * Attaches a sink to the Boost.Log core that copies matching log records into a vector, which
 * tests read as snapshots. A record passes the channel filter, then the hook, and is stored last,
 * so a throwing hook keeps it out. The backend's mutex guards both the vector and the hook.
 */
#include "CapturedRecords.hpp"

#include <platform/DiagnosticLogger.hpp>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/unlocked_frontend.hpp>
#include <boost/make_shared.hpp>

#include <mutex>
#include <stdexcept>
#include <utility>

namespace test_support {

// With concurrent_feeding and an unlocked frontend, consume() may run in several threads at once,
// so the backend does its own locking.
class CapturedRecords::Backend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::concurrent_feeding> {
public:
    explicit Backend(std::set<std::string> wanted) : channels(std::move(wanted)) {}

    void consume(const boost::log::record_view& view) {
        namespace logging = boost::log;
        Record record;
        record.channel = logging::extract_or_default<std::string>(platform::DiagnosticLogger::channelAttributeName,
                                                                  view, std::string());
        if (channels.count(record.channel) == 0) {
            return;
        }
        record.severity = logging::extract_or_default<int>(platform::DiagnosticLogger::severityAttributeName, view, 0);
        // A missing depth reads as -1, which keeps it apart from a real depth of 0.
        record.depth = logging::extract_or_default<int>(platform::DiagnosticLogger::depthAttributeName, view, -1);
        record.text = logging::extract_or_default<std::string>("Message", view, std::string());
        Hook current;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Copied so that the hook runs unlocked. Records it logs itself are stored before the
            // one being handled.
            current = hook;
        }
        if (current) {
            current(record);
        }
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(std::move(record));
    }

    const std::set<std::string> channels;
    mutable std::mutex mutex;
    std::vector<Record> records;
    Hook hook;
};

CapturedRecords::CapturedRecords(std::set<std::string> channels)
    : backend(boost::make_shared<Backend>(std::move(channels))),
      sink(boost::make_shared<boost::log::sinks::unlocked_sink<Backend>>(backend)) {
    // Comes last, since records may arrive from other threads as soon as the sink is added.
    boost::log::core::get()->add_sink(sink);
}

CapturedRecords::~CapturedRecords() {
    boost::log::core::get()->remove_sink(sink);
    sink->flush();
}

std::vector<Record> CapturedRecords::all() const {
    std::lock_guard<std::mutex> lock(backend->mutex);
    return backend->records;
}

std::vector<Record> CapturedRecords::on(const std::string& channel) const {
    std::vector<Record> selected;
    // Moves out of the snapshot returned by all(), so the stored records stay intact.
    for (auto& record : all()) {
        if (record.channel == channel) {
            selected.push_back(std::move(record));
        }
    }
    return selected;
}

void CapturedRecords::setHook(Hook hook) {
    std::lock_guard<std::mutex> lock(backend->mutex);
    backend->hook = std::move(hook);
}

void CapturedRecords::failAt(int severity, const std::string& message) {
    // Takes the single hook slot, replacing an earlier setHook(). The match is exact: failAt(3,
    // ...) lets severities 2 and 4 through.
    setHook([severity, message](const Record& record) {
        if (record.severity == severity) {
            throw std::runtime_error(message);
        }
    });
}

// The old mask is saved before the new one replaces it, so nested scopes unwind correctly.
ScopedLevels::ScopedLevels(int mask) : previous(platform::DiagnosticLogger::enabledLevels()) {
    platform::DiagnosticLogger::setEnabledLevels(mask);
}

ScopedLevels::~ScopedLevels() { platform::DiagnosticLogger::setEnabledLevels(previous); }

}  // namespace test_support
