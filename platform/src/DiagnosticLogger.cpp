#include <platform/DiagnosticLogger.hpp>

#include <connector/detail/Mutex.hpp>

#include <boost/core/null_deleter.hpp>
#include <boost/log/attributes/attribute_value.hpp>
#include <boost/log/attributes/attribute_value_impl.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/record_view.hpp>
#include <boost/log/sinks/sink.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/utility/formatting_ostream.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>
#include <set>
#include <stdexcept>

namespace platform {
namespace {

// ---- Per-thread depth of each indent --------------------------------------

// The depths of the indents that are non-zero on this thread, keyed by the
// indent's process-unique id (an address could be reused by a later indent).
// Plain data without a destructor: a trace made while the process exits, after
// the thread's thread_local objects were destroyed, still finds it intact.
struct ThreadDepth {
    std::uint64_t indentId;
    int depth;
};
struct ThreadDepths {
    ThreadDepth entries[DiagnosticIndent::maxIndentsPerThread];
    std::size_t count;
};
thread_local ThreadDepths threadDepths{};

ThreadDepth* findDepth(std::uint64_t indentId) {
    ThreadDepth* const end = threadDepths.entries + threadDepths.count;
    ThreadDepth* const entry = std::find_if(threadDepths.entries, end, [indentId](const ThreadDepth& candidate) {
        return candidate.indentId == indentId;
    });
    return entry == end ? nullptr : entry;
}

// A reference, because Boost.Log hands out references to attribute values: it
// stays valid until this thread next changes one of its depths.
const int& currentDepth(std::uint64_t indentId) {
    static const int zero = 0;
    const ThreadDepth* const entry = findDepth(indentId);
    return entry == nullptr ? zero : entry->depth;
}

void addDepth(std::uint64_t indentId, int change) {
    ThreadDepth* const entry = findDepth(indentId);
    if (entry == nullptr) {
        // A depth never goes below 0, and stays 0 when the table is full.
        if (change > 0 && threadDepths.count < DiagnosticIndent::maxIndentsPerThread) {
            threadDepths.entries[threadDepths.count++] = {indentId, change};
        }
        return;
    }
    entry->depth += change;
    if (entry->depth == 0) {
        *entry = threadDepths.entries[--threadDepths.count];
    }
}

std::uint64_t nextIndentId() {
    static std::atomic<std::uint64_t> lastId{0};
    return lastId.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Both the attribute and its value: the value is the depth of the thread that
// reads it, the way Boost.Log's own severity attribute works, so making a
// record costs no allocation. A record passed to another thread gets a copy.
class DepthAttributeValue final : public boost::log::attribute_value::impl {
public:
    explicit DepthAttributeValue(std::uint64_t indentId) : id(indentId) {}

    bool dispatch(boost::log::type_dispatcher& dispatcher) override {
        const auto callback = dispatcher.get_callback<int>();
        if (!callback) {
            return false;
        }
        callback(currentDepth(id));
        return true;
    }

    boost::intrusive_ptr<impl> detach_from_thread() override {
        return new boost::log::attributes::attribute_value_impl<int>(currentDepth(id));
    }

private:
    const std::uint64_t id;
};

// ---- The two calls that differ between Windows and POSIX -------------------

std::optional<std::string> environmentVariable(const char* name) {
#if defined(_WIN32)
    char* value = nullptr;
    std::size_t length = 0;
    if (_dupenv_s(&value, &length, name) != 0 || value == nullptr) {
        return std::nullopt;
    }
    std::string text(value);
    std::free(value);
    return text;
#else
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
#endif
}

std::tm localTime(std::time_t seconds) {
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    return local;
}

// ---- Console output ---------------------------------------------------------

std::string levelName(int level) {
    switch (level) {
    case DiagnosticSeverity::info:
        return "info ";
    case DiagnosticSeverity::traceEnter:
        return "enter";
    case DiagnosticSeverity::traceExit:
        return "exit ";
    case DiagnosticSeverity::error:
        return "error";
    default:
        return "level " + std::to_string(level);
    }
}

// One line per record: "12:34:56.789 [connector] info  <indent>text".
void formatConsoleLine(const boost::log::record_view& record, boost::log::formatting_ostream& out) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm local = localTime(seconds);
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));

    const auto channel = boost::log::extract<std::string>(DiagnosticLogger::channelAttributeName, record);
    const auto severity = boost::log::extract<int>(DiagnosticLogger::severityAttributeName, record);
    const auto depth = boost::log::extract<int>(DiagnosticLogger::depthAttributeName, record);
    const auto message = boost::log::extract<std::string>("Message", record);

    out << clock << fraction << " [" << (channel ? *channel : std::string()) << "] "
        << (severity ? levelName(*severity) : std::string("?")) << ' '
        << std::string(2 * static_cast<std::size_t>(std::max(depth ? *depth : 0, 0)), ' ')
        << (message ? *message : std::string());
}

// ---- Records during exit ----------------------------------------------------

// Boost.Log keeps each thread's severity value and its pool of record streams
// in storage that it makes on first use and destroys when the process exits.
// Touching it afterwards throws "Failed to set TLS value", or worse, writes
// into thread storage that another library has been given since. So once that
// storage exists, a guard is made: made after it, the guard is destroyed before
// it, and from then on no record is opened.
std::atomic<bool> exitGuardMade{false};
std::atomic<bool> recordsClosed{false};

struct CloseRecordsAtExit {
    ~CloseRecordsAtExit() { recordsClosed.store(true, std::memory_order_release); }
};

// Makes the storage with `record` (open, not yet handed to the core), then the guard.
void makeExitGuard(boost::log::record& record) {
    using StreamProvider = boost::log::aux::stream_provider<char>;
    boost::log::sources::aux::get_severity_level();
    StreamProvider::release_compound(StreamProvider::allocate_compound(record));
    static const CloseRecordsAtExit guard;
    exitGuardMade.store(true, std::memory_order_release);
}

// ---- The sink that keeps Boost.Log's default sink away ----------------------

// Boost.Log prints every record on standard output while the core has no sink.
// This sink takes no record, so a program without a sink of its own gets no
// output. It accepts only the records marked as its own, which are opened to
// make the exit guard and never handed to the core.
constexpr const char* quietMarkName = "DiagnosticLogger.QuietMark";

class QuietSink final : public boost::log::sinks::sink {
public:
    QuietSink() : sink(false) {}
    bool will_consume(const boost::log::attribute_value_set& values) override {
        return values.find(quietMarkName) != values.end();
    }
    void consume(const boost::log::record_view&) override {}
    void flush() override {}
};

// ---- Process-wide configuration -------------------------------------------

class Configuration {
public:
    static Configuration& instance() {
        // Never destroyed: loggers in other libraries' static objects may be
        // destroyed after this library's own statics are gone.
        static Configuration* const configuration = new Configuration();
        return *configuration;
    }

    int registerLogger(DiagnosticLogger* logger) {
        const connector::detail::MutexLock guard(mutex);
        liveLoggers.insert(logger);
        return mask;
    }

    void unregisterLogger(DiagnosticLogger* logger) {
        const connector::detail::MutexLock guard(mutex);
        liveLoggers.erase(logger);
    }

    void setMask(int newMask) {
        const connector::detail::MutexLock guard(mutex);
        mask = newMask;
        for (DiagnosticLogger* logger : liveLoggers) {
            logger->severityMask.store(newMask, std::memory_order_relaxed);
        }
    }

    int currentMask() {
        const connector::detail::MutexLock guard(mutex);
        return mask;
    }

    void addConsoleSink() {
        const connector::detail::MutexLock guard(mutex);
        addConsoleSinkUnlocked();
    }

private:
    Configuration() {
        const auto core = boost::log::core::get();
        core->add_sink(boost::make_shared<QuietSink>());
        // Made now, as the first logger is made, the guard outlives the loggers
        // and the objects made after them, so their records at exit are written.
        boost::log::attribute_set quietMark;
        quietMark.insert(quietMarkName, boost::log::attributes::constant<bool>(true));
        if (boost::log::record record = core->open_record(quietMark)) {
            makeExitGuard(record);
        }

        const auto setting = environmentVariable("CONNECTOR_LOG");
        if (!setting) {
            return;
        }
        try {
            mask = DiagnosticLogger::parseLevels(*setting);
        } catch (const std::invalid_argument& failure) {
            std::cerr << "CONNECTOR_LOG: " << failure.what() << "; logging errors only.\n";
        }
        addConsoleSinkUnlocked();
    }

    void addConsoleSinkUnlocked() CONNECTOR_REQUIRES(mutex) {
        if (consoleSink) {
            return;
        }
        using Sink = boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>;
        auto sink = boost::make_shared<Sink>();
        sink->locked_backend()->add_stream(boost::shared_ptr<std::ostream>(&std::clog, boost::null_deleter()));
        sink->locked_backend()->auto_flush(true);
        // Only records of a DiagnosticLogger: they are the ones with a depth.
        sink->set_filter([](const boost::log::attribute_value_set& values) {
            return values.find(DiagnosticLogger::depthAttributeName) != values.end();
        });
        sink->set_formatter(&formatConsoleLine);
        boost::log::core::get()->add_sink(sink);
        consoleSink = sink;
    }

    connector::detail::Mutex mutex;
    std::set<DiagnosticLogger*> liveLoggers CONNECTOR_GUARDED_BY(mutex);
    int mask CONNECTOR_GUARDED_BY(mutex) = DiagnosticSeverity::error;
    boost::shared_ptr<boost::log::sinks::sink> consoleSink CONNECTOR_GUARDED_BY(mutex);
};

std::string trimmed(const std::string& text) {
    const auto isBlank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const auto first = std::find_if_not(text.begin(), text.end(), isBlank);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isBlank).base();
    return first < last ? std::string(first, last) : std::string();
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::optional<int> parseNumber(const std::string& item) {
    const bool hex = item.size() > 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X');
    const std::string digits = hex ? item.substr(2) : item;
    const auto isDigit = [hex](unsigned char c) { return hex ? std::isxdigit(c) != 0 : std::isdigit(c) != 0; };
    if (digits.empty() || digits.size() > 10 || !std::all_of(digits.begin(), digits.end(), isDigit)) {
        return std::nullopt;
    }
    // Bits beyond the level bits select nothing: a mask holding them is refused,
    // rather than logging less than it seems to ask for.
    const unsigned long long value = std::stoull(digits, nullptr, hex ? 16 : 10);
    if (value > static_cast<unsigned long long>(DiagnosticLogger::levelBits)) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

int parseLevel(const std::string& item) {
    const std::string name = lowerCase(item);
    if (name == "error") return DiagnosticSeverity::error;
    if (name == "info") return DiagnosticSeverity::info;
    if (name == "trace") return DiagnosticSeverity::trace;
    if (name == "all") return DiagnosticLogger::levelBits;
    if (name == "none") return 0;
    if (const auto number = parseNumber(item)) {
        return *number;
    }
    throw std::invalid_argument("unknown log level \"" + item +
                                "\" (expected error, info, trace, all, none or a number up to 0x7fff)");
}

}  // namespace

// ---- DiagnosticIndent ------------------------------------------------------

DiagnosticIndent::DiagnosticIndent() : id(nextIndentId()), depthAttribute(new DepthAttributeValue(id)) {}

DiagnosticIndent::~DiagnosticIndent() = default;

void DiagnosticIndent::increaseDepth() { addDepth(id, 1); }

void DiagnosticIndent::decreaseDepth() { addDepth(id, -1); }

int DiagnosticIndent::depth() const { return currentDepth(id); }

// ---- DiagnosticLogger ------------------------------------------------------

DiagnosticLogger::DiagnosticLogger(const std::string& channel)
    : core(boost::log::core::get()), severityMask(0), channelName(channel) {
    attributes.insert(channelAttributeName, boost::log::attributes::constant<std::string>(channelName));
    attributes.insert(severityAttributeName, severity);
    attributes.insert(depthAttributeName, indent.attribute());
    severityMask.store(Configuration::instance().registerLogger(this), std::memory_order_relaxed);
}

DiagnosticLogger::~DiagnosticLogger() { Configuration::instance().unregisterLogger(this); }

boost::log::record DiagnosticLogger::openRecord(int level) {
    if (recordsClosed.load(std::memory_order_acquire) || !core->get_logging_enabled()) {
        return boost::log::record();
    }
    boost::log::record record;
    {
        std::lock_guard<Lock> guard(lock);
        severity.set_value(level);
        record = core->open_record(attributes);
    }
    if (record && !exitGuardMade.load(std::memory_order_acquire)) {
        makeExitGuard(record);
    }
    return record;
}

void DiagnosticLogger::setEnabledLevels(int mask) { Configuration::instance().setMask(mask); }

int DiagnosticLogger::enabledLevels() { return Configuration::instance().currentMask(); }

int DiagnosticLogger::parseLevels(const std::string& text) {
    if (trimmed(text).empty()) {
        throw std::invalid_argument(
            "no log level given (expected error, info, trace, all, none or a number up to 0x7fff)");
    }
    int mask = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = trimmed(text.substr(start, comma - start));
        if (item.empty()) {
            throw std::invalid_argument("empty log level in \"" + text + "\"");
        }
        mask |= parseLevel(item);
        start = comma + 1;
    }
    return mask;
}

void DiagnosticLogger::enableConsoleOutput() { Configuration::instance().addConsoleSink(); }

}  // namespace platform
