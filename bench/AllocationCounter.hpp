// Counts heap allocations made through the global operator new in this
// process. The benchmark binary replaces the global allocation functions with
// thin wrappers over malloc/free that bump one relaxed atomic counter.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace bench {

// Allocations made so far by any thread.
std::uint64_t allocationCount() noexcept;

// Reports the allocations made between construction and report() as a
// per-iteration counter named `name` on `state`.
class AllocationScope {
public:
    explicit AllocationScope(benchmark::State& benchmarkState) : state(benchmarkState), start(allocationCount()) {}

    void report(const char* name = "allocs_per_iter") {
        state.counters[name] = benchmark::Counter(static_cast<double>(allocationCount() - start),
                                                  benchmark::Counter::kAvgIterations);
    }

private:
    benchmark::State& state;
    std::uint64_t start;
};

}  // namespace bench
