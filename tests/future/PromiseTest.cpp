/*
 * Checks the producing side: a state accepts one outcome, refuses a second one, and fails its
 * future when the promise goes away unresolved. Some tests work through Promise, others drive the
 * state directly and even write its status by hand to reach cancelled or unknown states. The
 * result is then read back through get or the state's fields. Destroying a promise can itself
 * resolve a state, so inner blocks fix when that happens, and the futures checked afterwards are
 * declared outside them.
 */
#include "FutureTestSupport.hpp"

#include <connector/Future.hpp>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace connector::testing {
namespace {

std::exception_ptr failure(const std::string& message) { return std::make_exception_ptr(std::runtime_error(message)); }

enum class Resolution { Value, Exception };

void resolve(State& state, Resolution how) {
    if (how == Resolution::Value) {
        state.setValue();
    } else {
        state.setException(failure("first"));
    }
}

struct ResolveTwiceCase {
    Resolution first;
    Resolution second;
    // Follows from the first resolution alone, whatever the second one is.
    Status expectedStatus;
};

std::string nameOf(Resolution how) { return how == Resolution::Value ? "Value" : "Exception"; }

// Gives GoogleTest a readable form such as ValueThenException for failure messages.
void PrintTo(const ResolveTwiceCase& testCase, std::ostream* out) {
    *out << nameOf(testCase.first) << "Then" << nameOf(testCase.second);
}

class ResolveTwiceTest : public ::testing::TestWithParam<ResolveTwiceCase> {};

TEST_P(ResolveTwiceTest, SecondResolutionThrowsAndKeepsTheFirstOutcome) {
    const auto& param = GetParam();
    StateAndFuture pair;
    resolve(*pair.state, param.first);

    // In the case ValueThenException, setValue succeeds, setException throws here, the status
    // stays ValueSet and the get below returns normally.
    expectRuntimeError([&] { resolve(*pair.state, param.second); }, "Promise already resolved.");

    EXPECT_EQ(param.expectedStatus, pair.state->status.load());
    if (param.first == Resolution::Value) {
        EXPECT_NO_THROW(pair.future.get());
    } else {
        expectRuntimeError([&] { pair.future.get(); }, "first");
    }
}

// The four cases cover each pairing of the two resolutions. The last argument builds test names,
// which have to be unique and made of plain identifier characters.
INSTANTIATE_TEST_SUITE_P(
    AllOrders, ResolveTwiceTest,
    ::testing::Values(ResolveTwiceCase{Resolution::Value, Resolution::Value, Status::ValueSet},
                      ResolveTwiceCase{Resolution::Value, Resolution::Exception, Status::ValueSet},
                      ResolveTwiceCase{Resolution::Exception, Resolution::Value, Status::ExceptionSet},
                      ResolveTwiceCase{Resolution::Exception, Resolution::Exception, Status::ExceptionSet}),
    [](const auto& caseInfo) { return nameOf(caseInfo.param.first) + "Then" + nameOf(caseInfo.param.second); });

TEST(PromiseTest, FailureIsStoredOnlyWhenOneIsSet) {
    StateAndFuture succeeded;
    succeeded.state->setValue();
    {
        detail::MutexLock lock(succeeded.state->mutex);
        EXPECT_EQ(nullptr, succeeded.state->exception);
    }

    StateAndFuture failed;
    failed.state->setException(failure("boom"));
    detail::MutexLock lock(failed.state->mutex);
    // The status is atomic, but the exception pointer is an ordinary field, so it is read with the
    // mutex held.
    ASSERT_NE(nullptr, failed.state->exception);
    EXPECT_EQ(Status::ExceptionSet, failed.state->status.load());
}

TEST(PromiseTest, SecondGetFutureThrowsAndLeavesTheFirstFutureUsable) {
    Promise<void> promise;
    Future<void> first = promise.getFuture();

    expectRuntimeError([&] { promise.getFuture(); }, "Promise already returned a future.");

    EXPECT_TRUE(first.isValid());
    promise.setValue();
    EXPECT_NO_THROW(first.get());

    // Also once that future is gone and the promise alone refers to the state.
    Promise<void> alone;
    // The returned future is a temporary that dies at the end of this statement. The state must
    // therefore remember that it handed one out and cannot infer it from the references that are
    // left.
    alone.getFuture();
    expectRuntimeError([&] { alone.getFuture(); }, "Promise already returned a future.");
}

TEST(PromiseTest, CancelledStateIgnoresResolutionAndReportsCancellation) {
    StateAndFuture pair;
    // Cancellation is set by writing the status directly. Unlike a resolved state, a cancelled one
    // ignores later resolutions without throwing, so a producer that finishes late gets no error.
    pair.state->status = Status::Cancelled;

    EXPECT_NO_THROW(pair.state->setValue());
    EXPECT_NO_THROW(pair.state->setException(failure("ignored")));

    EXPECT_EQ(Status::Cancelled, pair.state->status.load());
    {
        detail::MutexLock lock(pair.state->mutex);
        EXPECT_EQ(nullptr, pair.state->exception);
    }
    expectRuntimeError([&] { pair.future.get(); }, "Future has been cancelled.");
}

TEST(PromiseTest, ContinuationOnCancelledStateNeverRunsAndIsDeletedWithTheState) {
    bool ran = false;
    Future<void> chained;
    {
        StateAndFuture pair;
        pair.state->status = Status::Cancelled;
        chained = pair.future.then([&ran](Future<void>&) { ran = true; });
        pair.state->setValue();
        EXPECT_FALSE(ran);
        // The ignored setValue leaves the continuation in the state, which deletes it at the end
        // of the block. The lock is declared after pair and so is released before the state and
        // its mutex are destroyed.
        detail::MutexLock lock(pair.state->mutex);
        EXPECT_NE(nullptr, pair.state->continuation);
    }
    EXPECT_FALSE(ran);
    // The continuation's own promise went away unresolved, which fails its future.
    expectRuntimeError([&] { chained.get(); }, kAbandoned);
}

TEST(PromiseTest, UnknownStatusValueIsReportedByGetAndRejectsResolution) {
    StateAndFuture pair;
    // With a status that is not pending, resolution is refused as a repeat, and get reports the
    // odd value where it might otherwise wait for a change that never comes.
    pair.state->status = static_cast<Status>(7);

    expectRuntimeError([&] { pair.state->setValue(); }, "Promise already resolved.");
    expectRuntimeError([&] { pair.future.get(); }, "Invalid Future state reached.");
}

TEST(PromiseTest, ReadyFutureIsResolvedWithoutHandingOutItsFuture) {
    Future<void> ready = makeReadyFuture();
    ASSERT_TRUE(ready.isValid());
    State* state = stateOf(ready);
    EXPECT_EQ(Status::ValueSet, state->status.load());
    {
        detail::MutexLock lock(state->mutex);
        // The future is built without going through getFuture, so the flag stays down although a
        // future for this state exists.
        EXPECT_FALSE(state->futureRetrieved);
    }
    EXPECT_NO_THROW(ready.get());
}

// The extra field shows whether the whole object survives: storing it as a plain
// std::runtime_error would lose both the code and the match in the handler below.
struct DerivedFailure : std::runtime_error {
    DerivedFailure(const std::string& message, int codeValue) : std::runtime_error(message), code(codeValue) {}
    int code;
};

TEST(PromiseTest, ExceptionalFutureKeepsTheErrorsTypeAndMessage) {
    expectRuntimeError([] { makeExceptionalFuture(std::runtime_error("Not implemented")).get(); }, "Not implemented");

    Future<void> failed = makeExceptionalFuture(DerivedFailure("custom", 42));
    {
        State* state = stateOf(failed);
        detail::MutexLock lock(state->mutex);
        EXPECT_FALSE(state->futureRetrieved);
    }
    try {
        failed.get();
        FAIL() << "expected DerivedFailure";
    } catch (const DerivedFailure& error) {
        EXPECT_STREQ("custom", error.what());
        EXPECT_EQ(42, error.code);
    }
}

// A plug-in that passes std::current_exception() from outside a handler hands
// over an empty pointer; storing it would make get rethrow nothing.
TEST(PromiseTest, EmptyFailureIsRejectedAndLeavesTheStatePending) {
    // Both entry points are tried, through the promise and on the state itself. The lambdas
    // capture nothing, so they convert to plain function pointers.
    const struct {
        const char* name;
        void (*resolveWithNothing)(Promise<void>&, State&);
    } cases[] = {
        {"Promise::setException", [](Promise<void>& promise, State&) { promise.setException(nullptr); }},
        {"SharedFutureState::setException", [](Promise<void>&, State& state) { state.setException(nullptr); }},
    };
    for (const auto& emptyCase : cases) {
        SCOPED_TRACE(emptyCase.name);
        Promise<void> promise;
        Future<void> future = promise.getFuture();

        expectRuntimeError([&] { emptyCase.resolveWithNothing(promise, *stateOf(future)); }, kEmptyFailure);

        // The refused call must not resolve the state halfway. It is still pending, so the real
        // setValue that follows is accepted.
        EXPECT_EQ(Status::Pending, stateOf(future)->status.load());
        ASSERT_NO_THROW(promise.setValue());
        EXPECT_NO_THROW(future.get());
    }
    // Here the refusal comes while the future is being made, so the caller never receives one.
    expectRuntimeError([] { makeExceptionalFuture(std::exception_ptr()); }, kEmptyFailure);
}

TEST(PromiseTest, ExceptionalFutureFromAPointerRethrowsTheHeldException) {
    const std::exception_ptr held = std::make_exception_ptr(std::out_of_range("held"));
    try {
        // An exception_ptr argument is taken as the failure itself. Wrapping it like any other
        // error would make get throw the pointer object and miss the handler below.
        makeExceptionalFuture(held).get();
        FAIL() << "expected the held exception";
    } catch (const std::out_of_range&) {
        EXPECT_EQ(std::current_exception(), held);
    }
}

TEST(PromiseTest, AbandonedPromiseFailsItsStateAndRunsTheContinuation) {
    std::thread::id ranOn;
    std::string seen;
    Future<void> plain;
    Future<void> chained;
    {
        // Both promises leave this block unresolved, and their destructors store the failure. For
        // chainedSource this also runs the continuation, inside the destructor and therefore in
        // this thread.
        Promise<void> waited;
        plain = waited.getFuture();
        Promise<void> chainedSource;
        chained = chainedSource.getFuture().then([&](Future<void>& source) {
            ranOn = std::this_thread::get_id();
            try {
                source.get();
            } catch (const std::runtime_error& error) {
                seen = error.what();
            }
        });
    }
    EXPECT_EQ(std::this_thread::get_id(), ranOn);
    EXPECT_EQ(kAbandoned, seen);
    // The callable caught the abandonment itself and returned normally, so chained counts as a
    // success while plain still carries the failure.
    EXPECT_NO_THROW(chained.get());
    expectRuntimeError([&] { plain.get(); }, kAbandoned);
}

TEST(PromiseTest, AbandonedPromiseWakesAWaitingGet) {
    // Held by pointer so that the test can destroy the promise at a chosen moment while the future
    // lives on.
    auto promise = std::make_unique<Promise<void>>();
    Future<void> future = promise->getFuture();
    std::atomic<bool> waiting{false};
    std::string seen;
    std::thread waiter([&] {
        waiting = true;
        try {
            future.get();
        } catch (const std::runtime_error& error) {
            seen = error.what();
        }
    });
    // The flag only tells that the waiter has started, and it may not be blocked in get yet.
    // Abandoning before or during the wait must give the same message.
    while (!waiting) {
        std::this_thread::yield();
    }
    promise.reset();
    waiter.join();
    EXPECT_EQ(kAbandoned, seen);
}

TEST(PromiseTest, ResolvedOrMovedPromisesAreNotAbandoned) {
    Future<void> resolved;
    Future<void> moved;
    Promise<void> target;
    {
        Promise<void> first;
        resolved = first.getFuture();
        first.setValue();
        Promise<void> second;
        moved = second.getFuture();
        // The target now owns the pending state, so the destructor of second has nothing to
        // abandon. The target is declared outside the block and can still resolve that state
        // later.
        target = std::move(second);
    }
    EXPECT_NO_THROW(resolved.get());
    target.setValue();
    EXPECT_NO_THROW(moved.get());
}

TEST(PromiseTest, MoveAssignmentAbandonsTheStateItReplaces) {
    Promise<void> replaced;
    Future<void> future = replaced.getFuture();
    // The assignment drops the pending state that replaced held. No promise could resolve it any
    // more, so it has to fail at this point.
    replaced = Promise<void>();
    expectRuntimeError([&] { future.get(); }, kAbandoned);
}

TEST(PromiseTest, AbandoningDoesNotOverrideCancellation) {
    Future<void> future;
    {
        Promise<void> promise;
        future = promise.getFuture();
        // The promise's destructor finds the state cancelled and must leave it so, or get would
        // report an abandoned promise.
        stateOf(future)->status = Status::Cancelled;
    }
    expectRuntimeError([&] { future.get(); }, "Future has been cancelled.");
}

TEST(PromiseTest, MovedFromPromiseRejectsUse) {
    Promise<void> source;
    Promise<void> target(std::move(source));
    expectRuntimeError([&] { source.setValue(); }, "Promise state isn't valid!");
    EXPECT_NO_THROW(target.setValue());
}

TEST(PromiseTest, PromiseIsMoveOnly) {
    // These checks run at compile time. A copy would give one state two owners, and the
    // destruction of either could abandon it under the other. The non-throwing move lets
    // containers such as std::vector move promises when they grow.
    static_assert(!std::is_copy_constructible_v<Promise<void>>);
    static_assert(!std::is_copy_assignable_v<Promise<void>>);
    static_assert(std::is_nothrow_move_constructible_v<Promise<void>>);
    static_assert(!std::is_copy_constructible_v<Future<void>>);
}

}  // namespace
}  // namespace connector::testing
