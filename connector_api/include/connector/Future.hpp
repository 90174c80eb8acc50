/// @file
/// One-shot asynchronous result: Promise<void> resolves a shared state once,
/// Future<void> waits for it (get) or chains a callable to it (then).
///
/// All of this is header-only template code compiled into the library and into
/// every plug-in alike, so a state created in one module can be chained and
/// waited on in another. The field order, field widths and status numbers of
/// detail::SharedFutureState<void> and Future<void> are therefore part of the
/// binary interface and must not change.
///
/// State machine of a SharedFutureState<void>:
///
/// ```
///   Pending --setValue()------> ValueSet      (by the producer, or by an
///   Pending --setException()--> ExceptionSet   abandoned Promise's destructor)
///   Cancelled: setValue/setException are ignored; get() reports cancellation.
/// ```
///
/// A continuation attached by then() runs exactly once, inline, in whichever
/// thread completes the pair of events "state resolved" and "continuation
/// attached": inside setValue/setException (which return only after it ran),
/// or inside then() when the state was already resolved. No lock is held while
/// it runs. Running a continuation resets futureRetrieved and valueRetrieved,
/// so the future handed to it may be consumed once more.
///
/// Thread-safety: a state may be resolved, waited on and chained from any
/// threads. A single Future object may be used by one thread at a time, except
/// that of a then() and a move (or two then() calls) racing on one object,
/// exactly one proceeds and the other sees "Future state isn't valid!".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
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

/// Abstract continuation owned by a state until it has run.
template <>
class ContinuationBase<void> {
public:
    ContinuationBase() = default;
    ContinuationBase(const ContinuationBase&) = delete;
    ContinuationBase& operator=(const ContinuationBase&) = delete;
    virtual ~ContinuationBase() = default;

    /// Called once with a valid future on the resolved source state. The caller
    /// owns `source` and destroys it after run returns.
    virtual void run(Future<void>& source) = 0;
};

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

namespace detail {

/// The state shared by a promise, its futures and a running continuation.
/// Always created with std::make_shared. Fields are public to keep the layout
/// visible; only the handles and this class's own operations touch them.
template <>
class SharedFutureState<void> : public std::enable_shared_from_this<SharedFutureState<void>> {
public:
    enum class Status : std::int32_t { Pending = 0, ValueSet = 1, ExceptionSet = 2, Cancelled = 3 };

    SharedFutureState() = default;
    SharedFutureState(const SharedFutureState&) = delete;
    SharedFutureState& operator=(const SharedFutureState&) = delete;

    /// Releases a stored failure, then deletes a continuation that never ran.
    ~SharedFutureState() {
        exception.reset();
        continuation.reset();
    }

    /// Resolves with success. Ignored on a cancelled state; throws
    /// "Promise already resolved." on a resolved one.
    void setValue() {
        std::unique_lock<std::mutex> lock(mutex);
        resolve(lock, nullptr);
    }

    /// Resolves with a copy of `error`; same rules as setValue. An empty
    /// `error` (std::current_exception() outside a handler) would leave get
    /// nothing to rethrow: it throws "Cannot resolve a future with an empty
    /// exception_ptr." and leaves the state as it was.
    void setException(const std::exception_ptr& error) {
        std::unique_lock<std::mutex> lock(mutex);
        resolve(lock, &error);
    }

    /// setValue when `error` is null, otherwise setException with `*error`.
    /// `lock` either holds `mutex` or, on a state that no other thread can
    /// reach, does not own it; it is released on return.
    void resolve(std::unique_lock<std::mutex>& lock, const std::exception_ptr* error) {
        if (error != nullptr && !*error) {
            throw std::runtime_error("Cannot resolve a future with an empty exception_ptr.");
        }
        const Status current = lockedStatus();
        if (current == Status::Pending) {
            if (error != nullptr) {
                exception = std::make_unique<std::exception_ptr>(*error);
            }
            status.store(error != nullptr ? Status::ExceptionSet : Status::ValueSet, std::memory_order_relaxed);
            dispatch(lock);
        } else if (current != Status::Cancelled) {
            throw std::runtime_error("Promise already resolved.");
        }
    }

    /// Fails a still pending state because its producer went away, so that no
    /// consumer waits forever. Never throws. A state leaves Pending only once,
    /// so one that has left it needs neither the lock nor anything else here.
    void abandon() noexcept {
        if (status.load(std::memory_order_relaxed) != Status::Pending) {
            return;
        }
        try {
            std::unique_lock<std::mutex> lock(mutex);
            if (lockedStatus() == Status::Pending) {
                const std::exception_ptr failure =
                    std::make_exception_ptr(std::runtime_error("Promise abandoned before it was resolved."));
                resolve(lock, &failure);
            }
        } catch (...) {
            // Out of memory or a broken mutex: the state stays pending.
        }
    }

    /// Hands out this state's future, once (until a continuation has run).
    Future<void> getFuture() {
        std::lock_guard<std::mutex> lock(mutex);
        claimFuture();
        return Future<void>(shared_from_this());
    }

    /// Records that the future is handed out; throws "Promise already returned
    /// a future." when it already is. Requires `mutex` held, or a state that
    /// no other thread can reach.
    void claimFuture() {
        if (futureRetrieved) {
            throw std::runtime_error("Promise already returned a future.");
        }
        futureRetrieved = true;
    }

    /// Waits for the result and takes it; see Future<void>::get.
    void get() {
        std::unique_lock<std::mutex> lock(mutex);
        if (valueRetrieved || continuation) {
            throw std::runtime_error("Future already returned it's value or has an associated continuation.");
        }
        valueRetrieved = true;
        if (lockedStatus() == Status::Pending) {
            lock.unlock();
            spinWhilePending();
            lock.lock();
        }
        condition.wait(lock, [this] { return lockedStatus() != Status::Pending; });
        switch (lockedStatus()) {
        case Status::ValueSet:
            return;
        case Status::ExceptionSet:
            std::rethrow_exception(*exception);
        case Status::Cancelled:
            throw std::runtime_error("Future has been cancelled.");
        default:
            throw std::runtime_error("Invalid Future state reached.");
        }
    }

    /// Watches the status for a few microseconds at most: a producer that
    /// resolves the state meanwhile spares the waiter a sleep and itself the
    /// wake-up call.
    void spinWhilePending() const noexcept {
        constexpr int maximumSpins = 4096;
        for (int spin = 0; spin < maximumSpins && status.load(std::memory_order_relaxed) == Status::Pending; ++spin) {
        }
    }

    /// Attaches `callable` as this state's continuation; see Future<void>::then.
    template <typename F>
    Future<void> then(F&& callable) {
        using Callable = std::decay_t<F>;
        static_assert(std::is_invocable_r_v<void, Callable&, Future<void>&>,
                      "a continuation must be callable with a Future<void>&");
        std::unique_lock<std::mutex> lock(mutex);
        if (valueRetrieved || continuation) {
            throw std::runtime_error(
                "Future already has returned it's value or has an associated continuation.");
        }
        auto next = std::make_unique<Continuation<void, Callable, void>>(std::forward<F>(callable));
        if (!lockedIsResolved()) {
            return attach(std::move(next), lock);
        }
        // Runs before its future exists, so that its promise alone refers to
        // its state and resolves it without locking.
        runDetached(*next, lock);
        return next->getFuture();
    }

    /// Attaches `next` to this pending state and returns its future; releases
    /// `lock`, which holds `mutex`. Nobody waits here, as get has not been
    /// called (valueRetrieved is false), so no waiter needs waking. The one
    /// named result is returned in place (a returned move would cost an
    /// atomic exchange of its flag).
    template <typename C>
    Future<void> attach(std::unique_ptr<C> next, std::unique_lock<std::mutex>& lock) {
        Future<void> result = next->getFuture();
        continuation = std::move(next);
        lock.unlock();
        return result;
    }

    /// Entered with `lock` held on `mutex` (or not owning it, see resolve),
    /// returns with it released. Runs an attached continuation if the state is
    /// resolved, otherwise wakes all waiters. A waiter sets valueRetrieved
    /// before it waits, and then refuses to attach once it is set, so only a
    /// state with valueRetrieved set can have waiters. The caller must hold a
    /// shared reference to this state.
    void dispatch(std::unique_lock<std::mutex>& lock) {
        if (!continuation || !lockedIsResolved()) {
            const bool mayHaveWaiters = valueRetrieved;
            unlockIfOwned(lock);
            if (mayHaveWaiters) {
                condition.notify_all();
            }
            return;
        }
        const std::unique_ptr<ContinuationBase<void>> running = std::move(continuation);
        runDetached(*running, lock);
    }

    /// Runs `running`, which is no longer attached, on this resolved state:
    /// resets the retrieval flags, releases `lock` as dispatch does, and hands
    /// `running` a future that is destroyed before this returns.
    void runDetached(ContinuationBase<void>& running, std::unique_lock<std::mutex>& lock) {
        futureRetrieved = false;
        valueRetrieved = false;
        unlockIfOwned(lock);
        Future<void> source(shared_from_this());
        running.run(source);
    }

    static void unlockIfOwned(std::unique_lock<std::mutex>& lock) {
        if (lock.owns_lock()) {
            lock.unlock();
        }
    }

    /// The status as read while `mutex` is held.
    Status lockedStatus() const noexcept { return status.load(std::memory_order_relaxed); }

    /// Whether the state has resolved with success or failure.
    bool lockedIsResolved() const noexcept {
        const Status current = lockedStatus();
        return current == Status::ValueSet || current == Status::ExceptionSet;
    }

    std::mutex mutex;
    std::condition_variable condition;
    std::unique_ptr<std::exception_ptr> exception;
    std::unique_ptr<ContinuationBase<void>> continuation;
    /// Written only under `mutex`. Atomic, with the width of a 32-bit integer,
    /// so that a promise can see without locking that its state has resolved.
    std::atomic<Status> status{Status::Pending};
    bool futureRetrieved = false;
    bool valueRetrieved = false;
};

}  // namespace detail

/// Producer handle of a shared state. Move-only. Destroying a promise whose
/// state is still pending fails that state with "Promise abandoned before it
/// was resolved.", which wakes waiters and runs an attached continuation.
template <>
class Promise<void> {
public:
    Promise() : state(std::make_shared<detail::SharedFutureState<void>>()) {}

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
    Future<void> getFuture() {
        detail::SharedFutureState<void>& shared = checkedState();
        if (!alone()) {
            return shared.getFuture();
        }
        shared.claimFuture();
        return Future<void>(state);
    }

    /// Resolves with success. Throws "Promise already resolved." when resolved.
    /// Of several threads resolving one promise, exactly one succeeds.
    void setValue() { checkedState().setValue(); }

    /// Resolves with `error`. Throws "Promise already resolved." when resolved,
    /// and rejects an empty `error` as SharedFutureState::setException does.
    void setException(const std::exception_ptr& error) { checkedState().setException(error); }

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
    void resolveUnraced(const std::exception_ptr* error) {
        detail::SharedFutureState<void>& shared = checkedState();
        std::unique_lock<std::mutex> lock(shared.mutex, std::defer_lock);
        if (!alone()) {
            lock.lock();
        }
        shared.resolve(lock, error);
    }

    detail::SharedFutureState<void>& checkedState() const {
        if (!state) {
            throw std::runtime_error("Promise state isn't valid!");
        }
        return *state;
    }

    void abandon() noexcept {
        if (state) {
            state->abandon();
        }
    }

    std::shared_ptr<detail::SharedFutureState<void>> state;
};

namespace detail {

/// The continuation made by then(): runs its callable, then resolves its own
/// promise with the callable's outcome.
template <typename F>
class Continuation<void, F, void> final : public ContinuationBase<void> {
public:
    template <typename G>
    explicit Continuation(G&& function) : callable(std::forward<G>(function)) {}

    /// Members are destroyed in reverse order: the promise's reference to its
    /// state goes first (failing it if the callable never ran), then the callable.
    ~Continuation() override = default;

    void run(Future<void>& source) override {
        try {
            callable(source);
            promise.resolveUnraced(nullptr);
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            promise.resolveUnraced(&failure);
        }
    }

    /// The future of this continuation's own promise. Called once, by then.
    Future<void> getFuture() { return promise.getFuture(); }

private:
    F callable;
    Promise<void> promise;
};

}  // namespace detail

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
    std::unique_lock<std::mutex> lock(state->mutex);
    // A resolving producer wakes waiters only when valueRetrieved is set. No
    // other thread reads it while this future is valid and the state pending,
    // so it is set for the wait and put back, whatever ends the wait.
    struct RestoreFlag {
        bool& flag;
        const bool saved;
        ~RestoreFlag() { flag = saved; }
    } restore{state->valueRetrieved, state->valueRetrieved};
    state->valueRetrieved = true;
    return state->condition.wait_for(lock, timeout, [this] {
        return state->lockedStatus() != detail::SharedFutureState<void>::Status::Pending;
    });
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
