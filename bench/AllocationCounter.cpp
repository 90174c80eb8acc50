#include "AllocationCounter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace bench {
namespace {

std::atomic<std::uint64_t> allocations{0};
// Allocation scopes alive. Allocations are counted only while there is one,
// so in every other benchmark an allocation reads this and writes nothing
// that its threads share.
std::atomic<int> countingScopes{0};

void count() noexcept {
    if (countingScopes.load(std::memory_order_relaxed) != 0) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

// Turns counting on before reading where a scope starts, so that the scope's
// own thread counts everything it allocates once the scope exists.
std::uint64_t startCounting() noexcept {
    countingScopes.fetch_add(1, std::memory_order_relaxed);
    return allocations.load(std::memory_order_relaxed);
}

#if defined(_WIN32)
void* alignedMalloc(std::size_t size, std::size_t alignment) { return _aligned_malloc(size, alignment); }
void alignedFree(void* memory) noexcept { _aligned_free(memory); }
#else
// aligned_alloc wants a size that is a multiple of the alignment.
void* alignedMalloc(std::size_t size, std::size_t alignment) {
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
void alignedFree(void* memory) noexcept { std::free(memory); }
#endif

void* allocate(std::size_t size) {
    count();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    count();
    if (void* memory = alignedMalloc(size == 0 ? 1 : size, static_cast<std::size_t>(alignment))) {
        return memory;
    }
    throw std::bad_alloc();
}

}  // namespace

std::uint64_t allocationCount() noexcept { return allocations.load(std::memory_order_relaxed); }

AllocationScope::AllocationScope(benchmark::State& benchmarkState) : state(benchmarkState), start(startCounting()) {}

AllocationScope::~AllocationScope() { countingScopes.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace bench

void* operator new(std::size_t size) { return bench::allocate(size); }
void* operator new[](std::size_t size) { return bench::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return bench::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return bench::allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment) { return bench::allocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return bench::allocateAligned(size, alignment); }

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { bench::alignedFree(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { bench::alignedFree(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { bench::alignedFree(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { bench::alignedFree(memory); }
