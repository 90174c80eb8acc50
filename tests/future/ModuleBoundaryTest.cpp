// Futures cross module boundaries: states made and resolved in a separately
// built library are chained and waited on here, and the other way round.
#include "FutureTestSupport.hpp"

#include <FutureProducer.hpp>

#include <connector/Future.hpp>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace connector::testing {
namespace {

TEST(ModuleBoundaryTest, FuturesResolvedInTheOtherModuleAreChainedAndWaitedOnHere) {
    // An empty message asks the producer for success, and a non-empty one for a std::runtime_error
    // with that text.
    Future<void> succeeded = producer::resolvedFuture("");
    bool ran = false;
    succeeded
        .then([&ran](Future<void>& source) {
            source.get();
            ran = true;
        })
        .get();
    EXPECT_TRUE(ran);

    expectRuntimeError([] { producer::resolvedFuture("made elsewhere").get(); }, "made elsewhere");
}

TEST(ModuleBoundaryTest, OtherModuleResolvesAndChainsStatesMadeHere) {
    Promise<void> promise;
    Future<void> future = promise.getFuture();
    std::atomic<int> runs{0};
    // The continuation made in the other module refers to runs, which must therefore outlive the
    // resolution. It counts first and then takes the result, so a failure gives one run and a
    // failed chained future.
    Future<void> chained = producer::chainCounting(future, runs);
    EXPECT_EQ(0, runs.load());

    producer::resolve(promise, "failed elsewhere");
    EXPECT_EQ(1, runs.load());
    expectRuntimeError([&] { chained.get(); }, "failed elsewhere");
}

TEST(ModuleBoundaryTest, WorkerThreadOfTheOtherModuleRunsOurContinuation) {
    for (const char* message : {"", "worker failed"}) {
        producer::ThreadedProducer worker(message);
        std::thread::id ranOn;
        // The worker cannot resolve before release, so both continuations are attached to pending
        // states and have to run in the worker's thread.
        Future<void> chained = worker.future().then([&ranOn](Future<void>& source) {
            ranOn = std::this_thread::get_id();
            source.get();
        });
        Future<void> waited = chained.then([](Future<void>& source) { source.get(); });
        worker.release();

        if (*message == '\0') {
            EXPECT_NO_THROW(waited.get());
        } else {
            expectRuntimeError([&] { waited.get(); }, message);
        }
        // The get on waited returned only after the first continuation had written ranOn. The
        // worker is not joined until its destructor runs, so its id is still available.
        EXPECT_EQ(worker.workerId(), ranOn);
    }
}

TEST(ModuleBoundaryTest, WaitInGetUntilTheOtherModulesWorkerResolves) {
    producer::ThreadedProducer worker("");
    Future<void> future = worker.future();
    // Releasing from a second thread allows this one to be blocked in get already, though the
    // opposite order must work too.
    std::thread releaser([&worker] { worker.release(); });
    EXPECT_NO_THROW(future.get());
    releaser.join();
}

}  // namespace
}  // namespace connector::testing
