// Diagnostic records on a named channel, written through the Boost.Log core.
//
// A DiagnosticLogger stamps every record with three attributes, so a host's
// own Boost.Log sinks can filter and format them:
//   "Channel"  std::string  the channel given to the constructor
//   "Severity" int          the level of the record (one DiagnosticSeverity bit)
//   "Depth"    int          the calling thread's trace depth on this logger
//
// Which levels are enabled is process-wide configuration. By default only
// errors are enabled, and records go only to the sinks the program set up: a
// program without a sink of its own gets no output. (The first logger adds a
// sink that takes no record, so that Boost.Log never falls back on its default
// sink, which would print every record on standard output.) When the
// environment variable CONNECTOR_LOG is set as the first logger is made, its
// value (see parseLevels) gives the enabled levels and records are also
// written to standard error (see enableConsoleOutput); a value that does not
// parse is reported there and errors alone are enabled. Programs may change
// the levels at any time with setEnabledLevels.
//
// Lifetime: a logger may be used until it is destroyed, also while the
// process exits. Once exit has begun to destroy Boost.Log's per-thread
// storage, no logger makes records any more: they are dropped.
//
// Thread-safety: every member may be called from any thread.
//
// The classes export their out-of-line members one by one rather than as a
// whole, so that their standard and Boost members need no export of their own.
#pragma once

#include <platform/Export.hpp>

#include <boost/log/attributes/attribute.hpp>
#include <boost/log/attributes/attribute_set.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/core/record.hpp>
#include <boost/log/detail/light_rw_mutex.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_feature.hpp>
#include <boost/log/sources/threading_models.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace platform {

/// Severity levels: each is one bit, enabled when the same bit is set in a
/// logger's mask. Only bits 0 to 14 take part (DiagnosticLogger::levelBits).
struct DiagnosticSeverity {
    static constexpr int info = 8;                        ///< what a run did, e.g. where the boot looked
    static constexpr int traceEnter = 32;                 ///< entry of a traced scope
    static constexpr int traceExit = 64;                  ///< exit of a traced scope
    static constexpr int trace = traceEnter | traceExit;  ///< both trace levels
    static constexpr int error = 512;                     ///< a failure
};

/// The per-thread nesting depth of a logger's trace scopes. Each thread has its
/// own depth, starting at 0, so traces written by two threads never mix. The
/// attribute() reports the calling thread's depth when a record is made. A
/// depth never goes below 0. A thread keeps non-zero depths for at most
/// maxIndentsPerThread indents at a time; a further indent's depth stays 0.
class DiagnosticIndent {
public:
    /// The indents a thread can be nested in with a depth of their own.
    static constexpr std::size_t maxIndentsPerThread = 16;

    PLATFORM_API DiagnosticIndent();
    DiagnosticIndent(const DiagnosticIndent&) = delete;
    DiagnosticIndent& operator=(const DiagnosticIndent&) = delete;
    PLATFORM_API ~DiagnosticIndent();

    /// Nests the calling thread one level deeper.
    PLATFORM_API void increaseDepth();
    /// Undoes one increaseDepth of the calling thread.
    PLATFORM_API void decreaseDepth();
    /// The calling thread's depth.
    PLATFORM_API int depth() const;

    /// The "Depth" attribute (an int) that reads this indent.
    const boost::log::attribute& attribute() const { return depthAttribute; }

private:
    std::uint64_t id;  // process-unique: keys this indent's per-thread depths
    boost::log::attribute depthAttribute;
};

/// A source of records on one channel (see the top of this header).
class DiagnosticLogger {
public:
    /// Guards the severity of the record being opened.
    using Lock = boost::log::sources::multi_thread_model<boost::log::aux::light_rw_mutex>;

    /// The bits of a mask that select levels.
    static constexpr int levelBits = 0x7fff;
    /// Names of the attributes each record carries.
    ///@{
    static constexpr const char* channelAttributeName = "Channel";
    static constexpr const char* severityAttributeName = "Severity";
    static constexpr const char* depthAttributeName = "Depth";
    ///@}

    /// A logger on `channel`, with the process's current enabled levels. It
    /// keeps the Boost.Log core alive for as long as it exists.
    PLATFORM_API explicit DiagnosticLogger(const std::string& channel);
    DiagnosticLogger(const DiagnosticLogger&) = delete;
    DiagnosticLogger& operator=(const DiagnosticLogger&) = delete;
    PLATFORM_API ~DiagnosticLogger();

    /// The channel given to the constructor.
    const std::string& channel() const { return channelName; }

    /// True when `level` is enabled: severityMask & level & levelBits.
    bool isEnabled(int level) const { return (severityMask.load(std::memory_order_relaxed) & level & levelBits) != 0; }

    /// Opens a record at `level` in the core: empty when the core's logging is
    /// disabled, its filters reject the record, or the process is past the
    /// point at exit where records can be made. The lock is held only while
    /// the thread's severity is set and the record opened. Does not test the
    /// mask (callers do, first).
    PLATFORM_API boost::log::record openRecord(int level);

    /// Sets the enabled levels (a mask of DiagnosticSeverity bits) of every
    /// live logger and of loggers made later.
    PLATFORM_API static void setEnabledLevels(int mask);
    /// The levels that loggers made now start with.
    PLATFORM_API static int enabledLevels();

    /// Parses a comma-separated list of level names or numbers into a mask:
    /// "error", "info", "trace" (entry and exit records), "all" (every level),
    /// "none" (no level); a number (decimal or 0x-prefixed hex) up to
    /// levelBits is taken as a mask as it stands. Names are case-insensitive and blanks around items
    /// are ignored. Throws std::invalid_argument naming an item that is
    /// neither, and for an empty list or an empty item.
    PLATFORM_API static int parseLevels(const std::string& text);

    /// Adds, once per process, a sink that writes every DiagnosticLogger's
    /// records to standard error, one line each: time, channel, level, and the
    /// text indented by its depth, e.g.
    ///   "12:34:56.789 [connector] enter void f()"
    /// The enabled levels still decide which records are made.
    PLATFORM_API static void enableConsoleOutput();

    /// Parts of the logger that the log statement and ScopeTracer use.
    ///@{
    Lock lock;
    boost::log::core_ptr core;
    boost::log::attribute_set attributes;
    DiagnosticIndent indent;
    std::atomic<int> severityMask;
    ///@}

private:
    std::string channelName;
    boost::log::sources::aux::severity_level<int> severity;
};

namespace detail {

/// Writes one record's text through a pooled stream and hands the record to
/// the core when the statement ends, unless the text's formatting was left by
/// an exception. Used by DIAGNOSTIC_LOG only.
class RecordPump {
public:
    RecordPump(const DiagnosticLogger& logger, boost::log::record& record)
        : core(logger.core.get()),
          compound(StreamProvider::allocate_compound(record)),
          uncaughtAtStart(std::uncaught_exceptions()) {}
    RecordPump(const RecordPump&) = delete;
    RecordPump& operator=(const RecordPump&) = delete;

    ~RecordPump() noexcept(false) {
        const Release release{compound};
        if (std::uncaught_exceptions() <= uncaughtAtStart) {
            compound->stream.flush();
            core->push_record(std::move(compound->stream.get_record()));
        }
    }

    boost::log::record_ostream& stream() { return compound->stream; }

private:
    using StreamProvider = boost::log::aux::stream_provider<char>;
    struct Release {
        StreamProvider::stream_compound* compound;
        ~Release() { StreamProvider::release_compound(compound); }
    };

    boost::log::core* core;
    StreamProvider::stream_compound* compound;
    int uncaughtAtStart;
};

}  // namespace detail
}  // namespace platform

/// Writes one record with `text` at `level` on `logger` (a DiagnosticLogger
/// lvalue). When the level is disabled nothing else happens: `text` is not
/// evaluated. `text` is anything a std::ostream accepts, including a chain such
/// as "count: " << n. Exceptions from the core or from formatting propagate.
#define DIAGNOSTIC_LOG(logger, level, text)                                                                            \
    do {                                                                                                               \
        ::platform::DiagnosticLogger& platformDiagLogger_ = (logger);                                                  \
        const int platformDiagLevel_ = (level);                                                                        \
        if (platformDiagLogger_.isEnabled(platformDiagLevel_)) {                                                       \
            ::boost::log::record platformDiagRecord_ = platformDiagLogger_.openRecord(platformDiagLevel_);             \
            if (platformDiagRecord_) {                                                                                 \
                ::platform::detail::RecordPump platformDiagPump_(platformDiagLogger_, platformDiagRecord_);            \
                platformDiagPump_.stream() << text;                                                                    \
            }                                                                                                          \
        }                                                                                                              \
    } while (false)
