// The library's one-shot future against std::future and Boost.Thread's
// future: round trip, continuations, cross-thread hand-off, and the heap
// allocations each of them costs.
#include "AllocationCounter.hpp"

#include <connector/Future.hpp>

#include <boost/thread/future.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using connector::Future;
using connector::Promise;

// Promise, future, resolution, get and destruction.
void ConnectorRoundTrip(benchmark::State& state) {
    bench::AllocationScope allocations(state);
    for (auto _ : state) {
        Promise<void> promise;
        Future<void> future = promise.getFuture();
        promise.setValue();
        future.get();
    }
    allocations.report();
}
BENCHMARK(ConnectorRoundTrip);

void StdRoundTrip(benchmark::State& state) {
    bench::AllocationScope allocations(state);
    for (auto _ : state) {
        std::promise<void> promise;
        std::future<void> future = promise.get_future();
        promise.set_value();
        future.get();
    }
    allocations.report();
}
BENCHMARK(StdRoundTrip);

void BoostRoundTrip(benchmark::State& state) {
    bench::AllocationScope allocations(state);
    for (auto _ : state) {
        boost::promise<void> promise;
        boost::future<void> future = promise.get_future();
        promise.set_value();
        future.get();
    }
    allocations.report();
}
BENCHMARK(BoostRoundTrip);

// The same round trip on a model of the state without its first member, the
// weak self-reference: the shared layout needs it, so that another module can
// make a future of any state, and in std::make_shared it costs one atomic
// count to set and three instead of none to release.
struct StateWithoutSelfReference {
    using Status = connector::detail::SharedFutureState<void>::Status;

    void claimFuture() { futureRetrieved = true; }
    void setValue() {
        std::lock_guard<std::mutex> lock(mutex);
        status = Status::ValueSet;
    }
    void get() {
        std::unique_lock<std::mutex> lock(mutex);
        valueRetrieved = true;
        condition.wait(lock, [this] { return status != Status::Pending; });
    }

    std::mutex mutex;
    std::condition_variable condition;
    std::unique_ptr<std::exception_ptr> exception;
    std::unique_ptr<connector::detail::ContinuationBase<void>> continuation;
    std::atomic<Status> status{Status::Pending};
    bool futureRetrieved = false;
    bool valueRetrieved = false;
};

void ModelWithoutSelfReferenceRoundTrip(benchmark::State& state) {
    bench::AllocationScope allocations(state);
    for (auto _ : state) {
        auto promiseState = std::make_shared<StateWithoutSelfReference>();
        promiseState->claimFuture();  // as a promise that alone owns its state
        std::shared_ptr<StateWithoutSelfReference> futureState = promiseState;
        promiseState->setValue();
        futureState->get();
    }
    allocations.report();
}
BENCHMARK(ModelWithoutSelfReferenceRoundTrip);

// The failure path: the holder of the stored exception is the one extra
// allocation (the exception object itself comes from the runtime's own pool).
void ConnectorFailedRoundTrip(benchmark::State& state) {
    const std::exception_ptr failure = std::make_exception_ptr(std::runtime_error("failed"));
    bench::AllocationScope allocations(state);
    for (auto _ : state) {
        Promise<void> promise;
        Future<void> future = promise.getFuture();
        promise.setException(failure);
        try {
            future.get();
        } catch (const std::runtime_error&) {
        }
    }
    allocations.report();
}
BENCHMARK(ConnectorFailedRoundTrip);

// then on a future that is already resolved: the callable runs inside then.
void ConnectorThenResolved(benchmark::State& state) {
    bench::AllocationScope allocations(state);
    for (auto _ : state) {
        Promise<void> promise;
        Future<void> future = promise.getFuture();
        promise.setValue();
        future.then([](Future<void>& source) { source.get(); }).get();
    }
    allocations.report();
}
BENCHMARK(ConnectorThenResolved);

void BoostThenResolved(benchmark::State& state) {
    bench::AllocationScope allocations(state);
    for (auto _ : state) {
        boost::promise<void> promise;
        boost::future<void> future = promise.get_future();
        promise.set_value();
        future.then(boost::launch::sync, [](boost::future<void> source) { source.get(); }).get();
    }
    allocations.report();
}
BENCHMARK(BoostThenResolved);

// then on a pending future that is resolved afterwards: the callable runs
// inside setValue.
void ConnectorThenPending(benchmark::State& state) {
    bench::AllocationScope allocations(state);
    for (auto _ : state) {
        Promise<void> promise;
        Future<void> chained = promise.getFuture().then([](Future<void>& source) { source.get(); });
        promise.setValue();
        chained.get();
    }
    allocations.report();
}
BENCHMARK(ConnectorThenPending);

void BoostThenPending(benchmark::State& state) {
    bench::AllocationScope allocations(state);
    for (auto _ : state) {
        boost::promise<void> promise;
        boost::future<void> chained =
            promise.get_future().then(boost::launch::sync, [](boost::future<void> source) { source.get(); });
        promise.set_value();
        chained.get();
    }
    allocations.report();
}
BENCHMARK(BoostThenPending);

constexpr int kChainLength = 10;

void ConnectorChainOfTen(benchmark::State& state) {
    bench::AllocationScope allocations(state);
    for (auto _ : state) {
        Promise<void> promise;
        Future<void> tail = promise.getFuture();
        for (int link = 0; link < kChainLength; ++link) {
            tail = tail.then([](Future<void>& previous) { previous.get(); });
        }
        promise.setValue();
        tail.get();
    }
    allocations.report();
}
BENCHMARK(ConnectorChainOfTen);

void BoostChainOfTen(benchmark::State& state) {
    bench::AllocationScope allocations(state);
    for (auto _ : state) {
        boost::promise<void> promise;
        boost::future<void> tail = promise.get_future();
        for (int link = 0; link < kChainLength; ++link) {
            tail = tail.then(boost::launch::sync, [](boost::future<void> previous) { previous.get(); });
        }
        promise.set_value();
        tail.get();
    }
    allocations.report();
}
BENCHMARK(BoostChainOfTen);

// One thread resolves, this one waits in get. The resolver spins on a slot
// for the next promise so that the hand-off itself is the only wait; the
// promise is destroyed only once the resolver has finished with it.
template <typename PromiseType, typename Resolve, typename MakeFuture, typename Wait>
void handOff(benchmark::State& state, Resolve resolve, MakeFuture makeFuture, Wait wait) {
    std::atomic<PromiseType*> slot{nullptr};
    std::atomic<bool> resolved{false};
    std::atomic<bool> stop{false};
    std::thread resolver([&] {
        while (!stop.load(std::memory_order_acquire)) {
            if (PromiseType* promise = slot.exchange(nullptr, std::memory_order_acq_rel)) {
                resolve(*promise);
                resolved.store(true, std::memory_order_release);
            }
        }
    });
    for (auto _ : state) {
        PromiseType promise;
        auto future = makeFuture(promise);
        slot.store(&promise, std::memory_order_release);
        wait(future);
        while (!resolved.exchange(false, std::memory_order_acq_rel)) {
        }
    }
    stop.store(true, std::memory_order_release);
    resolver.join();
}

void ConnectorHandOff(benchmark::State& state) {
    handOff<Promise<void>>(
        state, [](Promise<void>& promise) { promise.setValue(); },
        [](Promise<void>& promise) { return promise.getFuture(); }, [](Future<void>& future) { future.get(); });
}
BENCHMARK(ConnectorHandOff)->UseRealTime();

void StdHandOff(benchmark::State& state) {
    handOff<std::promise<void>>(
        state, [](std::promise<void>& promise) { promise.set_value(); },
        [](std::promise<void>& promise) { return promise.get_future(); },
        [](std::future<void>& future) { future.get(); });
}
BENCHMARK(StdHandOff)->UseRealTime();

}  // namespace
