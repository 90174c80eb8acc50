/*
 * Pins down what get, waitFor and then do on a Future<void>, and how they exclude one another on
 * one shared state. A test typically resolves a source through its promise or its state and reads
 * the outcome back with get. Taking the result is a one-time claim: after a get, or while a
 * continuation is attached, a further claim is refused with a message that depends on the refused
 * call. Plain fields of the state are read with its mutex held. Many callables capture locals by
 * reference, so the source must be resolved or destroyed while those locals still exist.
 */
#include "FutureTestSupport.hpp"

#include <connector/Future.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace connector::testing {
namespace {

TEST(FutureGetTest, SecondGetIsRejectedAfterSuccessAndAfterFailure) {
    Promise<void> succeeding;
    Future<void> succeeded = succeeding.getFuture();
    succeeding.setValue();
    EXPECT_NO_THROW(succeeded.get());
    expectRuntimeError([&] { succeeded.get(); }, kAlreadyTakenByGet);
    // A get spends the result but keeps the reference to the state. That is why the second get
    // above reports a taken result and not an invalid future.
    EXPECT_TRUE(succeeded.isValid());

    Promise<void> failing;
    Future<void> failed = failing.getFuture();
    failing.setException(std::make_exception_ptr(std::out_of_range("stored")));
    EXPECT_THROW(failed.get(), std::out_of_range);
    expectRuntimeError([&] { failed.get(); }, kAlreadyTakenByGet);
    // A throwing get leaves the exception stored. The lock is declared after both handles, so it
    // is released before they are destroyed and the mutex can go with its state.
    State* state = stateOf(failed);
    detail::MutexLock lock(state->mutex);
    EXPECT_NE(nullptr, state->exception);
}

TEST(FutureGetTest, GetRethrowsTheVeryStoredException) {
    auto stored = std::make_exception_ptr(std::logic_error("original"));
    StateAndFuture pair;
    pair.state->setException(stored);
    try {
        pair.future.get();
        // Reached only when get returns normally. Without it, a get that swallowed the failure
        // would let the test pass.
        FAIL() << "expected the stored exception";
    } catch (const std::logic_error& error) {
        // Two exception_ptr values are equal only when they refer to the same exception object, so
        // a copy made along the way would fail here even with the same type and text.
        EXPECT_EQ(std::current_exception(), stored);
        EXPECT_STREQ("original", error.what());
    }
}

TEST(FutureGetTest, GetWaitsForAResolutionFromAnotherThread) {
    Promise<void> promise;
    Future<void> future = promise.getFuture();
    // The order of the two threads is left open: get may block until setValue, or find the value
    // already there. The lambda refers to promise, so the thread has to be joined before promise
    // goes out of scope.
    std::thread producer([&promise] { promise.setValue(); });
    EXPECT_NO_THROW(future.get());
    producer.join();
}

TEST(FutureGetTest, GetIsRejectedWhileAContinuationIsAttached) {
    StateAndFuture pair;
    // Calling then empties pair.future, so a get on it would only report an invalid future. The
    // second handle built from pair.state reaches the state itself and meets the attached
    // continuation.
    Future<void> chained = pair.future.then([](Future<void>&) {});
    Future<void> second(pair.state);  // another handle on the same state
    expectRuntimeError([&] { second.get(); }, kAlreadyTakenByGet);
    expectRuntimeError([&] { second.then([](Future<void>&) {}); }, kAlreadyTakenByThen);
    // The two refused calls must leave the attached continuation in place, so that resolving the
    // state still runs it and completes chained.
    pair.state->setValue();
    EXPECT_NO_THROW(chained.get());
}

TEST(FutureWaitForTest, TimesOutOnAPendingStateAndLeavesTheResultToGet) {
    Promise<void> promise;
    Future<void> future = promise.getFuture();
    // The start is taken before the call and from a clock that is never set back, so the measured
    // time covers at least the full 20 ms of the wait.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(future.waitFor(std::chrono::milliseconds(20)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    {
        State* state = stateOf(future);
        detail::MutexLock lock(state->mutex);
        // A waiting waitFor holds valueRetrieved up and has to lower it again on a timeout. If it
        // stayed up, the get at the end would be refused as already taken.
        EXPECT_FALSE(state->valueRetrieved);
    }

    promise.setException(std::make_exception_ptr(std::out_of_range("after the timeout")));
    // A stored failure counts as resolved, so waitFor returns true and does not throw it. A
    // timeout of zero still sees an outcome that is already there.
    EXPECT_TRUE(future.waitFor(std::chrono::milliseconds(0)));
    EXPECT_THROW(future.get(), std::out_of_range);
}

TEST(FutureWaitForTest, ResolvedStateReturnsAtOnceAndThenMayFollow) {
    Future<void> future = makeReadyFuture();
    // With an hour as the timeout, a wait that missed the existing result would show up as a hang.
    // The repeated call proves that waitFor does not use the result up, so then can still claim
    // it.
    EXPECT_TRUE(future.waitFor(std::chrono::hours(1)));
    EXPECT_TRUE(future.waitFor(std::chrono::hours(1)));
    bool ran = false;
    future
        .then([&ran](Future<void>& source) {
            source.get();
            ran = true;
        })
        .get();
    EXPECT_TRUE(ran);
}

TEST(FutureWaitForTest, WakesWhenAnotherThreadResolvesDuringTheWait) {
    // Each round uses a fresh promise and state, so the handover between waiter and producer is
    // tried under many thread timings.
    for (int round = 0; round < 50; ++round) {
        Promise<void> promise;
        Future<void> future = promise.getFuture();
        State* state = stateOf(future);
        // Resolves only once the waiter holds the flag up, so inside its wait.
        std::thread producer([&promise, state] {
            for (;;) {
                // The lock lasts for one pass of the loop, which gives the waiter a chance to take
                // the mutex and raise the flag. Leaving by break also releases it, so setValue
                // runs without the mutex held.
                detail::MutexLock lock(state->mutex);
                if (state->valueRetrieved) {
                    break;
                }
            }
            promise.setValue();
        });
        // The limit of 30 seconds only bounds a lost wake-up, which would come back as false.
        // After a successful wait the claim must be lowered too, or the get below would be
        // refused.
        EXPECT_TRUE(future.waitFor(std::chrono::seconds(30))) << "round " << round;
        producer.join();
        EXPECT_NO_THROW(future.get()) << "round " << round;
    }
}

// Futures on which get, then and waitFor must report "Future state isn't valid!".
struct InvalidFutureCase {
    const char* name;
    // A factory and not a stored future, because futures cannot be copied and the test needs a
    // fresh one for get and another for then.
    std::function<Future<void>()> make;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages in place of its raw bytes.
void PrintTo(const InvalidFutureCase& testCase, std::ostream* out) { *out << testCase.name; }

class InvalidFutureTest : public ::testing::TestWithParam<InvalidFutureCase> {};

TEST_P(InvalidFutureTest, GetThenAndWaitForAreRejected) {
    Future<void> forGet = GetParam().make();
    expectRuntimeError([&] { forGet.get(); }, kInvalidFuture);
    expectRuntimeError([&] { forGet.waitFor(std::chrono::milliseconds(0)); }, kInvalidFuture);

    // Refusal has to come before the callable is touched: ran stays false, and the failed call
    // does not make the future valid.
    Future<void> forThen = GetParam().make();
    bool ran = false;
    expectRuntimeError([&] { forThen.then([&ran](Future<void>&) { ran = true; }); }, kInvalidFuture);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(forThen.isValid());
}

INSTANTIATE_TEST_SUITE_P(Cases, InvalidFutureTest,
                         ::testing::Values(InvalidFutureCase{"DefaultConstructed", [] { return Future<void>(); }},
                                           InvalidFutureCase{"NullState", [] { return Future<void>(nullptr); }},
                                           InvalidFutureCase{"MovedFrom",
                                                             [] {
                                                                 Future<void> source = makeReadyFuture();
                                                                 Future<void> target(std::move(source));
                                                                 EXPECT_TRUE(target.isValid());
                                                                 // The caller receives the emptied source. The target
                                                                 // took the state over and releases it when the
                                                                 // lambda ends.
                                                                 return source;
                                                             }},
                                           InvalidFutureCase{"MoveAssignedFrom",
                                                             [] {
                                                                 Future<void> source = makeReadyFuture();
                                                                 Future<void> target;
                                                                 // Assignment is a separate path from move
                                                                 // construction: the target exists already, holding
                                                                 // no state, and must both take the new one and clear
                                                                 // the source.
                                                                 target = std::move(source);
                                                                 EXPECT_TRUE(target.isValid());
                                                                 return source;
                                                             }},
                                           InvalidFutureCase{"AfterThen",
                                                             [] {
                                                                 Future<void> future = makeReadyFuture();
                                                                 // The future returned by then is dropped at once.
                                                                 // What matters is that future itself has given up
                                                                 // its state, even though the callable could run
                                                                 // immediately.
                                                                 future.then([](Future<void>&) {});
                                                                 return future;
                                                             }}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(FutureThenTest, ThenAfterGetIsRejectedAndInvalidatesTheFuture) {
    Future<void> future = makeReadyFuture();
    future.get();
    bool ran = false;
    // The earlier get kept the state, so then passes the validity check and is refused for the
    // taken result. The refused call still drops the state, which is why the next get reports an
    // invalid future and not a taken one.
    expectRuntimeError([&] { future.then([&ran](Future<void>&) { ran = true; }); }, kAlreadyTakenByThen);
    EXPECT_FALSE(ran);
    expectRuntimeError([&] { future.get(); }, kInvalidFuture);
}

TEST(FutureThenTest, RejectedThenLeavesTheCallableWithTheCaller) {
    Future<void> future = makeReadyFuture();
    future.get();
    std::function<void(Future<void>&)> callable = [](Future<void>&) {};
    // std::move is only a cast, so the callable changes hands only if then really moves from it.
    // The refusal must come before that point, leaving the caller a callable that can be used
    // elsewhere.
    EXPECT_THROW(future.then(std::move(callable)), std::runtime_error);
    EXPECT_TRUE(static_cast<bool>(callable));
}

TEST(FutureThenTest, ThenOnResolvedFutureRunsInlineInTheCallingThread) {
    Future<void> source = makeReadyFuture();
    std::thread::id ranOn;
    // The source is already resolved, so the callable runs before then returns and ranOn can be
    // read right after it without any synchronisation.
    Future<void> chained = source.then([&ranOn](Future<void>& resolved) {
        ranOn = std::this_thread::get_id();
        // The callable gets its own valid handle on the state, although source lost its handle in
        // the call to then.
        EXPECT_TRUE(resolved.isValid());
        resolved.get();
    });
    EXPECT_EQ(std::this_thread::get_id(), ranOn);
    EXPECT_EQ(Status::ValueSet, stateOf(chained)->status.load());
    EXPECT_NO_THROW(chained.get());
}

TEST(FutureThenTest, ThenOnPendingFutureRunsInTheResolvingThreadBeforeSetValueReturns) {
    Promise<void> promise;
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    Future<void> chained = promise.getFuture().then([&](Future<void>&) {
        ranOn = std::this_thread::get_id();
        ran = true;
    });
    // Attaching to a pending state must only store the callable. If it ran here, there would be no
    // result for it to take.
    EXPECT_FALSE(ran);

    std::thread::id producerId;
    bool ranBeforeSetValueReturned = false;
    std::thread producer([&] {
        producerId = std::this_thread::get_id();
        promise.setValue();
        // Sampled in the producer directly after setValue. A check made only after the join could
        // not tell a callable that ran inside setValue from one that ran slightly later.
        ranBeforeSetValueReturned = ran;
    });
    // The join makes the producer's writes visible here, so the plain thread ids and the plain
    // flag can be compared below.
    producer.join();

    EXPECT_TRUE(ranBeforeSetValueReturned);
    EXPECT_EQ(producerId, ranOn);
    EXPECT_NO_THROW(chained.get());
}

// The sources are resolved before then is called, so each chain runs entirely in this thread and
// the final get never has to wait.
TEST(FutureThenTest, ChainedFutureReportsHowTheCallableEnded) {
    // A callable that throws fails the chained future with that exception.
    expectRuntimeError(
        [] { makeReadyFuture().then([](Future<void>&) { throw std::runtime_error("callable failed"); }).get(); },
        "callable failed");

    // A callable that takes the source's result passes its failure on unchanged.
    EXPECT_THROW(makeExceptionalFuture(std::invalid_argument("source failed"))
                     .then([](Future<void>& source) { source.get(); })
                     .get(),
                 std::invalid_argument);

    // A callable that ignores its argument turns a failed source into success.
    EXPECT_NO_THROW(makeExceptionalFuture(std::runtime_error("ignored")).then([](Future<void>&) {}).get());
}

TEST(FutureThenTest, ThrowingCallableDoesNotEscapeIntoTheProducer) {
    Promise<void> promise;
    // An int does not derive from std::exception. Catching only that base around the callable
    // would let 17 out through setValue into the producer.
    Future<void> chained = promise.getFuture().then([](Future<void>&) { throw 17; });
    EXPECT_NO_THROW(promise.setValue());
    EXPECT_THROW(chained.get(), int);
}

TEST(FutureThenTest, ThenInsideAContinuationRunsNestedInTheSameThread) {
    Promise<void> promise;
    std::thread::id outer;
    std::thread::id inner;
    bool innerRanBeforeOuterReturned = false;
    Future<void> innerResult;
    Future<void> chained = promise.getFuture().then([&](Future<void>& source) {
        outer = std::this_thread::get_id();
        bool innerRan = false;
        // The source is resolved by now, so the nested callable runs before this then returns. It
        // depends on that, since it refers to innerRan, a local of the outer callable. The call is
        // accepted because the outer continuation's claim was lifted before its callable started.
        innerResult = source.then([&](Future<void>&) {
            inner = std::this_thread::get_id();
            innerRan = true;
        });
        innerRanBeforeOuterReturned = innerRan;
    });
    promise.setValue();
    EXPECT_TRUE(innerRanBeforeOuterReturned);
    EXPECT_EQ(outer, inner);
    EXPECT_NO_THROW(innerResult.get());
    EXPECT_NO_THROW(chained.get());
}

TEST(FutureThenTest, RunningAContinuationResetsTheRetrievalFlags) {
    auto state = std::make_shared<State>();
    Future<void> future = state->getFuture();
    bool sourceGetSucceeded = false;
    Future<void> chained = future.then([&](Future<void>& source) {
        // Attaching the continuation claimed the result, so this get succeeds only if that claim
        // is withdrawn before the callable runs.
        source.get();
        sourceGetSucceeded = true;
    });
    state->setValue();
    EXPECT_TRUE(sourceGetSucceeded);
    EXPECT_NO_THROW(chained.get());

    // The state hands out a future again after its continuation ran.
    Future<void> again;
    // A second getFuture is normally refused, so success here shows that futureRetrieved was reset
    // as well.
    ASSERT_NO_THROW(again = state->getFuture());
    EXPECT_TRUE(again.isValid());
}

TEST(FutureThenTest, AChainOfContinuationsRunsInOrderOnResolution) {
    Promise<void> promise;
    std::string order;
    Future<void> tail = promise.getFuture();
    for (char step = 'a'; step <= 'e'; ++step) {
        // Each then replaces tail with the future of the new step, so the earlier futures are gone
        // and the pending continuations keep the chain together. Resolving the promise runs a,
        // whose end resolves the source of b, and so on to e, giving "abcde" within the one
        // setValue.
        tail = tail.then([&order, step](Future<void>& previous) {
            // Taking the previous result passes a failure down the chain. Without it, a later step
            // would run as if the earlier one had succeeded.
            previous.get();
            order += step;
        });
    }
    EXPECT_TRUE(order.empty());
    promise.setValue();
    EXPECT_EQ("abcde", order);
    EXPECT_NO_THROW(tail.get());
}

// The continuation and the callable's destructor call back into the very
// state that runs them and into other states; a lock held by the running code
// would deadlock here.
struct CallsBackOnDestruction {
    std::function<void()> onDestroy;
    explicit CallsBackOnDestruction(std::function<void()> hook) : onDestroy(std::move(hook)) {}
    CallsBackOnDestruction(CallsBackOnDestruction&& other) noexcept : onDestroy(std::move(other.onDestroy)) {
        // A moved-from std::function has an unspecified content. Clearing it makes sure that the
        // emptied shell does not fire the hook when it is destroyed, so the hook runs once, with
        // the last object that carries it.
        other.onDestroy = nullptr;
    }
    ~CallsBackOnDestruction() {
        if (onDestroy) {
            onDestroy();
        }
    }
    void operator()(Future<void>&) const {}
};

TEST(FutureThenTest, NoStateLockIsHeldWhileAContinuationRuns) {
    auto source = std::make_shared<State>();
    Future<void> sourceFuture = source->getFuture();
    Promise<void> other;
    Future<void> otherFuture = other.getFuture();
    Future<void> fromSource;
    bool otherResolved = false;

    Future<void> chained = sourceFuture.then([&](Future<void>&) {
        // Taking a future from the running state works because its retrieval flags were reset
        // before the callable started.
        fromSource = source->getFuture();
        other.setValue();
        otherFuture.get();
        otherResolved = true;
        // The source is resolved, so this continuation runs on the spot, nested inside the one
        // that the same state is still running.
        fromSource.then([](Future<void>&) {});
    });
    source->setValue();

    EXPECT_TRUE(otherResolved);
    EXPECT_NO_THROW(chained.get());
}

TEST(FutureThenTest, NoStateLockIsHeldWhileARunCallableIsDestroyed) {
    auto source = std::make_shared<State>();
    Future<void> sourceFuture = source->getFuture();
    Promise<void> other;
    Future<void> otherFuture = other.getFuture();
    bool destroyed = false;

    // The temporary passes its hook on when it is moved into the continuation and is then
    // destroyed without effect. The hook fires when the continuation is destroyed, and the check
    // of destroyed after setValue requires that to happen before setValue returns.
    Future<void> chained = sourceFuture.then(CallsBackOnDestruction([&] {
        Future<void> again = source->getFuture();
        other.setValue();
        otherFuture.get();
        destroyed = true;
    }));
    source->setValue();

    EXPECT_TRUE(destroyed);
    EXPECT_NO_THROW(chained.get());
}

TEST(FutureThenTest, UnresolvedStateWithoutPromiseDeletesItsContinuationUnrun) {
    bool ran = false;
    bool destroyed = false;
    Promise<void> other;
    Future<void> otherFuture = other.getFuture();
    Future<void> chained;
    {
        // There is no Promise here whose destructor would fail the state. Since then also empties
        // pair.future, the end of the block drops the last reference to a state that is still
        // pending.
        StateAndFuture pair;
        auto callable = CallsBackOnDestruction([&] {
            other.setValue();
            destroyed = true;
        });
        // The guard can only be moved, so then has to accept callables that cannot be copied. The
        // move also disarms the local callable, leaving the stored guard as the one that fires the
        // hook.
        chained = pair.future.then([&ran, guard = std::move(callable)](Future<void>&) { ran = true; });
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(destroyed);
    EXPECT_NO_THROW(otherFuture.get());
    // The deleted continuation took the unresolved promise of chained with it. That fails chained,
    // where otherwise this get would wait forever.
    expectRuntimeError([&] { chained.get(); }, kAbandoned);
}

}  // namespace
}  // namespace connector::testing
