// The log statement against its limits: a bare mask test for a disabled level,
// and Boost.Log's own logger for a rejected and for a delivered record.
#include <platform/DiagnosticLogger.hpp>

#include <benchmark/benchmark.h>

#include <boost/log/core/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/keywords/channel.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/unlocked_frontend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>
#include <boost/make_shared.hpp>

#include <string>

namespace {

using platform::DiagnosticLogger;
using platform::DiagnosticSeverity;

constexpr int info = DiagnosticSeverity::info;

int globalMask = DiagnosticSeverity::error;

// Built on the first call and then shared: all threads of BM_EnabledStatement log through this one
// object, so the eight-thread row includes any contention on it.
DiagnosticLogger& benchLogger() {
    static DiagnosticLogger logger("bench");
    return logger;
}

using BoostLogger = boost::log::sources::severity_channel_logger_mt<int, std::string>;

// The _mt logger locks internally, which the eight threads of BM_BoostEnabledRecord need because
// they share this one instance.
BoostLogger& boostLogger() {
    static BoostLogger logger(boost::log::keywords::channel = "bench");
    return logger;
}

// Accepts every record and drops it, so delivery costs what the core costs.
class DiscardingBackend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::concurrent_feeding> {
public:
    // Under concurrent_feeding the frontend does not serialize calls, so several threads may be in
    // here at once; that is fine as long as the backend keeps no state.
    void consume(const boost::log::record_view& record) { benchmark::DoNotOptimize(&record); }
};

// Sets the process's levels (and, for the enabled cases, a discarding sink)
// for one benchmark; made and undone by the benchmark's first thread.
class LoggingSetUp {
public:
    // The old mask is read before the new one is set, so the destructor can put it back. Nested or
    // overlapping instances must therefore end in reverse order.
    LoggingSetUp(int mask, bool withSink) : previous(DiagnosticLogger::enabledLevels()) {
        DiagnosticLogger::setEnabledLevels(mask);
        if (withSink) {
            // While a sink is registered, the core does not fall back to its default one, which
            // would print every record to the console.
            sink = boost::make_shared<boost::log::sinks::unlocked_sink<DiscardingBackend>>();
            boost::log::core::get()->add_sink(sink);
        }
    }
    ~LoggingSetUp() {
        // Null when built without a sink, and then only the mask is restored.
        if (sink) {
            boost::log::core::get()->remove_sink(sink);
        }
        DiagnosticLogger::setEnabledLevels(previous);
    }

private:
    int previous;
    boost::shared_ptr<boost::log::sinks::sink> sink;
};

void BM_BareMaskTest(benchmark::State& state) {
    for (auto _ : state) {
        // Passes only if some bit is set in all three operands.
        if (globalMask & info & DiagnosticLogger::levelBits) {
            benchmark::DoNotOptimize(globalMask);
        }
        // Makes the compiler reload globalMask on each pass instead of testing it once ahead of
        // the loop.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareMaskTest);

void BM_DisabledStatement(benchmark::State& state) {
    DiagnosticLogger& logger = benchLogger();
    const LoggingSetUp setUp(DiagnosticSeverity::error, false);
    for (auto _ : state) {
        DIAGNOSTIC_LOG(logger, info, "disabled record");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DisabledStatement);

void BM_BoostRejectedByCoreFilter(benchmark::State& state) {
    BoostLogger& logger = boostLogger();
    // The filter compares the logger's "Severity" attribute, so its type must match the logger's
    // int level. A rejected record is never opened, and its text is never streamed.
    boost::log::core::get()->set_filter(boost::log::expressions::attr<int>("Severity") >= DiagnosticSeverity::error);
    for (auto _ : state) {
        BOOST_LOG_SEV(logger, info) << "rejected record";
        benchmark::ClobberMemory();
    }
    // The filter belongs to the process-wide core and would otherwise still apply to the
    // benchmarks that run later.
    boost::log::core::get()->reset_filter();
}
BENCHMARK(BM_BoostRejectedByCoreFilter);

void BM_EnabledStatement(benchmark::State& state) {
    DiagnosticLogger& logger = benchLogger();
    std::unique_ptr<LoggingSetUp> setUp;
    // Threads meet at the start and end of the timed loop, so the set-up is complete before any of
    // them logs and is undone only after all have finished. In the other threads setUp stays null.
    if (state.thread_index() == 0) {
        setUp = std::make_unique<LoggingSetUp>(info, true);
    }
    for (auto _ : state) {
        DIAGNOSTIC_LOG(logger, info, "enabled record");
    }
}
BENCHMARK(BM_EnabledStatement)->Threads(1)->Threads(8)->UseRealTime();

void BM_BoostEnabledRecord(benchmark::State& state) {
    BoostLogger& logger = boostLogger();
    std::unique_ptr<LoggingSetUp> setUp;
    if (state.thread_index() == 0) {
        setUp = std::make_unique<LoggingSetUp>(info, true);
    }
    for (auto _ : state) {
        BOOST_LOG_SEV(logger, info) << "enabled record";
    }
}
// Wall time is used so that time spent blocked on a lock counts too, which CPU time would leave
// out.
BENCHMARK(BM_BoostEnabledRecord)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
