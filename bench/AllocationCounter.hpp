// Counts heap allocations made through the global operator new in this
// process while an AllocationScope is alive. The benchmark binary replaces the
// global allocation functions with thin wrappers over malloc/free that, while
// a scope is alive, bump one relaxed atomic counter.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace bench {

// Allocations made so far by any thread while a scope was alive.
std::uint64_t allocationCount() noexcept;

// Reports the allocations made between construction and report() as a
// per-iteration counter named `name` on `state`.
class AllocationScope {
public:
    explicit AllocationScope(benchmark::State& benchmarkState);
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;
    ~AllocationScope();

    void report(const char* name = "allocs_per_iter") {
        state.counters[name] =
            benchmark::Counter(static_cast<double>(allocationCount() - start), benchmark::Counter::kAvgIterations);
    }

private:
    benchmark::State& state;
    std::uint64_t start;
};

}  // namespace bench
