// Collects the records of one channel through a Boost.Log sink of the test's
// own, so tests see exactly what a host's sink would receive.
#pragma once

#include <platform/DiagnosticLogger.hpp>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

#include <functional>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// Holds one record as plain values. Comparison covers the four fields together, so a record with
// the right text at the wrong depth is unequal.
struct CapturedRecord {
    int level;
    std::string text;
    std::string channel;
    int depth;

    bool operator==(const CapturedRecord& other) const {
        return level == other.level && text == other.text && channel == other.channel &&
               depth == other.depth;
    }
};

// Lets GoogleTest print a mismatch readably: level 4, text "hi", channel "probe" and depth 1 print
// as {4, "hi", probe, 1}. Quotes inside the text are not escaped.
inline std::ostream& operator<<(std::ostream& out, const CapturedRecord& record) {
    return out << "{" << record.level << ", \"" << record.text << "\", " << record.channel << ", "
               << record.depth << "}";
}

class CapturingBackend
    : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
public:
    // Called before a record is stored; it may throw to act as a failing sink.
    std::function<void(const CapturedRecord&)> onRecord;

    void consume(const boost::log::record_view& view) {
        namespace logging = boost::log;
        // extract gives an empty result when the attribute is missing or holds another type, so a
        // depth stored as long would count as missing here.
        const auto level = logging::extract<int>(platform::DiagnosticLogger::severityAttributeName, view);
        const auto depth = logging::extract<int>(platform::DiagnosticLogger::depthAttributeName, view);
        const auto channel = logging::extract<std::string>(platform::DiagnosticLogger::channelAttributeName, view);
        const auto text = logging::extract<std::string>("Message", view);
        if (!level || !depth || !channel || !text) {
            throw std::logic_error("record without the logger's attributes");
        }
        const CapturedRecord record{*level, *text, *channel, *depth};
        // Runs before the push and outside the mutex: when the callback throws, the record is not
        // stored. The test for an empty function is needed because calling one throws
        // std::bad_function_call.
        if (onRecord) {
            onRecord(record);
        }
        const std::lock_guard<std::mutex> guard(mutex);
        captured.push_back(record);
    }

    // Returns a copy made under the lock, so a caller can walk it while other threads go on
    // logging.
    std::vector<CapturedRecord> records() const {
        const std::lock_guard<std::mutex> guard(mutex);
        return captured;
    }

private:
    mutable std::mutex mutex;
    std::vector<CapturedRecord> captured;
};

// Installs a capturing sink for `channel` while it lives.
class RecordCapture {
public:
    explicit RecordCapture(const std::string& channel)
        : sink(boost::make_shared<Sink>()) {
        // The filter is set before the sink joins the core, so records of other channels cannot
        // slip in between. It holds its own copy of the name because it outlives the constructor's
        // argument.
        sink->set_filter([channel](const boost::log::attribute_value_set& values) {
            const auto seen = boost::log::extract<std::string>(
                platform::DiagnosticLogger::channelAttributeName, values);
            return seen && *seen == channel;
        });
        boost::log::core::get()->add_sink(sink);
    }
    // A copy would share the sink, and the first of the two destroyed would remove it for both.
    RecordCapture(const RecordCapture&) = delete;
    RecordCapture& operator=(const RecordCapture&) = delete;
    ~RecordCapture() { boost::log::core::get()->remove_sink(sink); }

    std::vector<CapturedRecord> records() const { return sink->locked_backend()->records(); }

    // Makes the sink throw `std::runtime_error(message)` for records at `level`.
    void failAt(int level, const std::string& message) {
        // Replaces the callback under the sink's lock, so a second call drops the level set by the
        // first. Records at other levels are still stored.
        sink->locked_backend()->onRecord = [level, message](const CapturedRecord& record) {
            if (record.level == level) {
                throw std::runtime_error(message);
            }
        };
    }

private:
    using Sink = boost::log::sinks::synchronous_sink<CapturingBackend>;
    boost::shared_ptr<Sink> sink;
};

// Sets the process's enabled levels for one test and restores them after.
class ScopedLevels {
public:
    // The old mask is read in the initialiser, before the body overwrites it. Nested instances
    // unwind in reverse order, which brings back the outermost mask last.
    explicit ScopedLevels(int mask) : previous(platform::DiagnosticLogger::enabledLevels()) {
        platform::DiagnosticLogger::setEnabledLevels(mask);
    }
    ScopedLevels(const ScopedLevels&) = delete;
    ScopedLevels& operator=(const ScopedLevels&) = delete;
    ~ScopedLevels() { platform::DiagnosticLogger::setEnabledLevels(previous); }

private:
    int previous;
};
