/// @file
/// One-shot asynchronous result: Promise<void> resolves a shared state once,
/// Future<void> waits for it (get) or chains a callable to it (then).
///
/// A continuation chained by then() runs exactly once, inline, in whichever
/// thread completes the pair of events "state resolved" and "continuation
/// attached": inside setValue/setException (which return only after it ran),
/// or inside then() when the state was already resolved. No lock is held while
/// it runs. What the producer did before resolving is visible to get()'s
/// caller and inside the continuation.
///
/// Destroying a promise whose state is still pending fails the state, and so
/// runs an attached continuation in the destroying thread: never let a pending
/// promise go while holding a lock of your own.
///
/// All of this is header-only code compiled into the library and into every
/// plug-in alike; Future<void>'s layout, and that of the shared state
/// (connector/detail/FutureState.hpp, which also draws the state machine), are
/// part of the binary interface and must not change.
///
/// Thread-safety: a state may be resolved, waited on and chained from any
/// threads. A single Future object may be used by one thread at a time, except
/// that of a then() and a move (or two then() calls) racing on one object,
/// exactly one proceeds and the other sees "Future state isn't valid!".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

// GCC names a ThreadSanitizer build with a macro, Clang with a feature test.
#if defined(__SANITIZE_THREAD__)
#define CONNECTOR_DETAIL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CONNECTOR_DETAIL_THREAD_SANITIZER 1
#endif
#endif

namespace connector {

template <typename T>
class Future;
template <typename T>
class Promise;

namespace detail {

template <typename T>
class SharedFutureState;
template <typename T>
class ContinuationBase;
template <typename T, typename F, typename R>
class Continuation;

}  // namespace detail

/// Consumer handle of a shared state. Move-only; shares the state with its
/// promise by std::shared_ptr. One object is used by one thread at a time;
/// different futures of one state, and the state's producer, may run in
/// different threads.
template <>
class Future<void> {
public:
    /// An invalid future without state.
    Future() noexcept : state(), valid(false) {}

    /// Takes over `sharedState`; the future is valid when it is non-null.
    explicit Future(std::shared_ptr<detail::SharedFutureState<void>> sharedState) noexcept
        : state(std::move(sharedState)), valid(state != nullptr) {}

    /// Takes over `other` when it is valid, and nothing otherwise. A then() on
    /// `other` racing this move either wins the exchange of `other`'s flag and
    /// keeps using its state, or loses it and throws; so the state is taken
    /// only after the exchange said it was still valid.
    Future(Future&& other) noexcept : Future(other.valid.exchange(false) ? std::move(other.state) : nullptr) {}

    /// The same as move construction; drops the state this future held.
    Future& operator=(Future&& other) noexcept {
        if (this != &other) {
            const bool taken = other.valid.exchange(false);
            state = taken ? std::move(other.state) : nullptr;
            valid.store(taken, std::memory_order_relaxed);
        }
        return *this;
    }

    Future(const Future&) = delete;
    Future& operator=(const Future&) = delete;

    ~Future() { valid.store(false, std::memory_order_relaxed); }

    /// Whether get() or then() may still be called on this object.
    bool isValid() const noexcept { return valid.load(); }

    /// Blocks until the state is resolved; returns on success and rethrows a
    /// stored failure unchanged. The result can be taken once per state.
    /// Throws std::runtime_error on misuse (invalid future, result already
    /// taken, continuation attached, cancelled state).
    void get();

    /// Waits at most `timeout` for the state to resolve and returns whether it
    /// has. Takes nothing: get() or then() may follow. Throws
    /// std::runtime_error on a future without state (default-constructed,
    /// moved from, or chained by then()), as get() does.
    template <typename Rep, typename Period>
    bool waitFor(const std::chrono::duration<Rep, Period>& timeout);

    /// Chains `callable`, invocable as callable(Future<void>&), to run once the
    /// state has resolved; returns a future that resolves when it has run and
    /// fails with whatever it threw. Always invalidates this future.
    template <typename F>
    Future<void> then(F&& callable);

private:
    std::shared_ptr<detail::SharedFutureState<void>> state;
    std::atomic<bool> valid;
};

/// Producer handle of a shared state. Move-only. Destroying a promise whose
/// state is still pending fails that state with "Promise abandoned before it
/// was resolved.", which wakes waiters and runs an attached continuation.
template <>
class Promise<void> {
public:
    Promise();

    /// Takes over `other`'s state; `other` is left without one.
    Promise(Promise&& other) noexcept = default;

    /// Abandons this promise's own state (see the class), then takes over
    /// `other`'s.
    Promise& operator=(Promise&& other) noexcept {
        if (this != &other) {
            abandon();
            state = std::move(other.state);
        }
        return *this;
    }

    Promise(const Promise&) = delete;
    Promise& operator=(const Promise&) = delete;

    ~Promise() { abandon(); }

    /// Hands out the future, once. Throws "Promise already returned a future."
    /// Two threads must not call it on one promise at the same time.
    Future<void> getFuture();

    /// Resolves with success. Throws "Promise already resolved." when resolved.
    /// Of several threads resolving one promise, exactly one succeeds.
    void setValue();

    /// Resolves with `error`. Throws "Promise already resolved." when resolved,
    /// and rejects an empty `error` as SharedFutureState::setException does.
    void setException(const std::exception_ptr& error);

private:
    template <typename T, typename F, typename R>
    friend class detail::Continuation;

    /// Whether this promise is its state's only owner. Nothing keeps a weak
    /// reference to a state, so then no other thread can reach the state but
    /// through this promise. The fence orders what follows after what a
    /// thread did to the state before it dropped its reference.
    bool alone() const noexcept {
#if defined(CONNECTOR_DETAIL_THREAD_SANITIZER)
        return false;  // ThreadSanitizer does not model the fence: always lock
#else
        if (state.use_count() != 1) {
            return false;
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        return true;
#endif
    }

    /// setValue (`error` null) or setException for a promise that only one
    /// thread ever resolves, as a continuation's: while it alone owns its
    /// state, nobody can race it and the lock is skipped.
    void resolveUnraced(const std::exception_ptr* error);

    detail::SharedFutureState<void>& checkedState() const {
        if (!state) {
            throw std::runtime_error("Promise state isn't valid!");
        }
        return *state;
    }

    void abandon() noexcept;

    std::shared_ptr<detail::SharedFutureState<void>> state;
};

}  // namespace connector

// The state and the continuations, which build on the handles above.
#include <connector/detail/FutureState.hpp>

namespace connector {

inline Promise<void>::Promise() : state(std::make_shared<detail::SharedFutureState<void>>()) {}

// While the promise alone owns its state no other thread can reach it, so the
// state's lock is skipped; the analysis cannot know that, hence the exemption.
inline Future<void> Promise<void>::getFuture() CONNECTOR_NO_THREAD_SAFETY_ANALYSIS {
    detail::SharedFutureState<void>& shared = checkedState();
    if (!alone()) {
        return shared.getFuture();
    }
    shared.claimFuture();
    return Future<void>(state);
}

inline void Promise<void>::setValue() { checkedState().setValue(); }

inline void Promise<void>::setException(const std::exception_ptr& error) { checkedState().setException(error); }

// Exempt from the analysis for the reason given at getFuture.
inline void Promise<void>::resolveUnraced(const std::exception_ptr* error) CONNECTOR_NO_THREAD_SAFETY_ANALYSIS {
    detail::SharedFutureState<void>& shared = checkedState();
    if (!alone()) {
        shared.resolve(error);
        return;
    }
    shared.finishDispatch(shared.resolveLocked(error));
}

inline void Promise<void>::abandon() noexcept {
    if (state) {
        state->abandon();
    }
}

inline void Future<void>::get() {
    if (!valid.load()) {
        throw std::runtime_error("Future state isn't valid!");
    }
    // The object is used by one thread at a time, so its own reference keeps
    // the state alive for the whole call.
    state->get();
}

template <typename Rep, typename Period>
bool Future<void>::waitFor(const std::chrono::duration<Rep, Period>& timeout) {
    if (!valid.load()) {
        throw std::runtime_error("Future state isn't valid!");
    }
    using Status = detail::SharedFutureState<void>::Status;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::ceil<std::chrono::steady_clock::duration>(timeout);
    detail::UniqueMutexLock lock(state->mutex);
    // A resolving producer wakes waiters only when valueRetrieved is set. No
    // other thread reads it while this future is valid and the state pending,
    // so it is set for the wait and put back, whatever ends the wait.
    struct RestoreFlag {
        bool& flag;
        const bool saved;
        ~RestoreFlag() { flag = saved; }
    } restore{state->valueRetrieved, state->valueRetrieved};
    state->valueRetrieved = true;
    while (state->lockedStatus() == Status::Pending) {
        if (lock.waitUntil(state->condition, deadline) == std::cv_status::timeout) {
            return state->lockedStatus() != Status::Pending;
        }
    }
    return true;
}

template <typename F>
Future<void> Future<void>::then(F&& callable) {
    if (!valid.exchange(false)) {
        throw std::runtime_error("Future state isn't valid!");
    }
    return state->then(std::forward<F>(callable));
}

/// A future already resolved with success.
inline Future<void> makeReadyFuture() {
    auto state = std::make_shared<detail::SharedFutureState<void>>();
    state->setValue();
    return Future<void>(std::move(state));
}

/// A future already failed with the exception `error` holds, rethrown by get
/// unchanged. Throws "Cannot resolve a future with an empty exception_ptr."
/// when `error` is empty.
inline Future<void> makeExceptionalFuture(const std::exception_ptr& error) {
    auto state = std::make_shared<detail::SharedFutureState<void>>();
    state->setException(error);
    return Future<void>(std::move(state));
}

/// A future already failed with a copy of `error`, of the same type.
template <typename E>
Future<void> makeExceptionalFuture(const E& error) {
    return makeExceptionalFuture(std::make_exception_ptr(error));
}

}  // namespace connector
