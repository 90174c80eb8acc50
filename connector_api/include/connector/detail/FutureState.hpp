/// @file
/// The machinery behind Future<void> and Promise<void>: the state that a
/// promise and its futures share, and the continuations attached to it.
/// Part of <connector/Future.hpp>, which includes it between the handles'
/// definitions and their bodies; include that header, not this one.
///
/// All of it is header-only code compiled into the library and into every
/// plug-in alike, so a state created in one module is chained and waited on
/// in another. The field order, field widths and status numbers of
/// SharedFutureState<void>, and the virtual operations of
/// ContinuationBase<void>, are part of the binary interface and must not
/// change.
///
/// The state machine, on its two axes: the status, and whether a
/// continuation is attached.
///
/// ```
///                            setValue() / setException()
///   +-------------------+    (by the producer, or by an      +-------------------+
///   | Pending           |     abandoned Promise's destructor)| ValueSet or       |
///   | no continuation   | ---------------------------------> | ExceptionSet      |
///   +-------------------+                                    | no continuation   |
///             |                                              +-------------------+
///             | then()                                          ^            |
///             v                                                 |            | then()
///   +-------------------+    setValue() / setException()   +-------------------------+
///   | Pending           | -------------------------------> | the continuation runs,  |
///   | continuation      |                                  | in the thread of the    |
///   | attached          |                                  | second event, without   |
///   +-------------------+                                  | the lock; flags reset   |
///                                                          +-------------------------+
/// ```
///
/// A resolved state never keeps a continuation: the event that completes the
/// pair detaches it under the lock and runs it once the lock is released,
/// inside setValue/setException (which return only after it ran) or inside
/// then(). Running it resets futureRetrieved and valueRetrieved, so the
/// future handed to it may be consumed once more. Cancelled is entered by no
/// operation here: a Cancelled state ignores setValue and setException, keeps
/// an attached continuation without ever running it, and get() reports
/// "Future has been cancelled.".
///
/// Memory ordering: whatever the producer did before setValue or
/// setException happens before get() returns or rethrows, before waitFor
/// returns true, and before the continuation starts. The status changes
/// under the state's mutex, and every consumer sees the change under the same
/// mutex, whose release and acquire order the two threads' memory. (A promise
/// that alone owns its state skips the lock; the acquire fence that proves it
/// alone orders it after whatever the other owners did.)
///
/// Lifetime: a state lives as long as its promise, a future or a running
/// continuation refers to it, and it owns its continuation until that has
/// run. Destroying a promise whose state is still pending fails the state,
/// which runs an attached continuation inline, in the destroying thread; and
/// destroying the last reference to a state whose continuation never ran
/// destroys that continuation, whose own promise is then abandoned in turn.
/// So a pending promise (or a container of them) must never be destroyed
/// under a lock that a continuation might take: move it out, release the
/// lock, then let it go.
///
/// Thread-safety: a state may be resolved, waited on and chained from any
/// threads. Its mutex guards every field; the status is written only under
/// it, and is atomic so that it may also be read without it.
#pragma once

#include <connector/detail/Mutex.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace connector::detail {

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

/// The state shared by a promise, its futures and a running continuation.
/// Always created with std::make_shared. Fields are public to keep the layout
/// visible; only the handles and this class's own operations touch them.
template <>
class SharedFutureState<void> : public std::enable_shared_from_this<SharedFutureState<void>> {
public:
    enum class Status : std::int32_t { Pending = 0, ValueSet = 1, ExceptionSet = 2, Cancelled = 3 };

    /// What a resolution leaves to do once the lock is released: run the
    /// detached continuation, or wake the waiters.
    struct Dispatch {
        std::unique_ptr<ContinuationBase<void>> running;
        bool wakeWaiters = false;
    };

    SharedFutureState() = default;
    SharedFutureState(const SharedFutureState&) = delete;
    SharedFutureState& operator=(const SharedFutureState&) = delete;

    /// Releases a stored failure, then deletes a continuation that never ran.
    /// No other thread refers to the state any more.
    ~SharedFutureState() {
        exception.reset();
        continuation.reset();
    }

    /// Resolves with success. Ignored on a cancelled state; throws
    /// "Promise already resolved." on a resolved one.
    void setValue() CONNECTOR_EXCLUDES(mutex) { resolve(nullptr); }

    /// Resolves with a copy of `error`; same rules as setValue. An empty
    /// `error` (std::current_exception() outside a handler) would leave get
    /// nothing to rethrow: it throws "Cannot resolve a future with an empty
    /// exception_ptr." and leaves the state as it was.
    void setException(const std::exception_ptr& error) CONNECTOR_EXCLUDES(mutex) { resolve(&error); }

    /// setValue when `error` is null, otherwise setException with `*error`.
    /// Runs an attached continuation after releasing the lock.
    void resolve(const std::exception_ptr* error) CONNECTOR_EXCLUDES(mutex) {
        UniqueMutexLock lock(mutex);
        Dispatch next = resolveLocked(error);
        lock.unlock();
        finishDispatch(std::move(next));
    }

    /// The part of resolve made under the lock: records the outcome and
    /// detaches what is to run. Throws, changing nothing, when resolve does.
    Dispatch resolveLocked(const std::exception_ptr* error) CONNECTOR_REQUIRES(mutex) {
        if (error != nullptr && !*error) {
            throw std::runtime_error("Cannot resolve a future with an empty exception_ptr.");
        }
        const Status current = lockedStatus();
        if (current == Status::Pending) {
            if (error != nullptr) {
                exception = std::make_unique<std::exception_ptr>(*error);
            }
            status.store(error != nullptr ? Status::ExceptionSet : Status::ValueSet, std::memory_order_relaxed);
            return detachDispatch();
        }
        if (current != Status::Cancelled) {
            throw std::runtime_error("Promise already resolved.");
        }
        return {};
    }

    /// Fails a still pending state because its producer went away, so that no
    /// consumer waits forever. Never throws. A state leaves Pending only once,
    /// so one that has left it needs neither the lock nor anything else here.
    void abandon() noexcept CONNECTOR_EXCLUDES(mutex) {
        if (status.load(std::memory_order_relaxed) != Status::Pending) {
            return;
        }
        try {
            UniqueMutexLock lock(mutex);
            if (lockedStatus() != Status::Pending) {
                return;
            }
            const std::exception_ptr failure =
                std::make_exception_ptr(std::runtime_error("Promise abandoned before it was resolved."));
            Dispatch next = resolveLocked(&failure);
            lock.unlock();
            finishDispatch(std::move(next));
        } catch (...) {
            // Out of memory or a broken mutex: the state stays pending.
        }
    }

    /// Hands out this state's future, once (until a continuation has run).
    Future<void> getFuture() CONNECTOR_EXCLUDES(mutex) {
        MutexLock lock(mutex);
        claimFuture();
        return Future<void>(shared_from_this());
    }

    /// Records that the future is handed out; throws "Promise already returned
    /// a future." when it already is.
    void claimFuture() CONNECTOR_REQUIRES(mutex) {
        if (futureRetrieved) {
            throw std::runtime_error("Promise already returned a future.");
        }
        futureRetrieved = true;
    }

    /// Waits for the result and takes it; see Future<void>::get.
    void get() CONNECTOR_EXCLUDES(mutex) {
        UniqueMutexLock lock(mutex);
        if (valueRetrieved || continuation) {
            throw std::runtime_error("Future already returned it's value or has an associated continuation.");
        }
        valueRetrieved = true;
        if (lockedStatus() == Status::Pending) {
            lock.unlock();
            spinWhilePending();
            lock.lock();
        }
        while (lockedStatus() == Status::Pending) {
            lock.wait(condition);
        }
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
    /// The callable runs without the lock, here or in the resolving thread.
    template <typename F>
    Future<void> then(F&& callable) CONNECTOR_EXCLUDES(mutex) {
        using Callable = std::decay_t<F>;
        static_assert(std::is_invocable_r_v<void, Callable&, Future<void>&>,
                      "a continuation must be callable with a Future<void>&");
        UniqueMutexLock lock(mutex);
        if (valueRetrieved || continuation) {
            throw std::runtime_error("Future already has returned it's value or has an associated continuation.");
        }
        auto next = std::make_unique<Continuation<void, Callable, void>>(std::forward<F>(callable));
        if (!lockedIsResolved()) {
            return attach(std::move(next));
        }
        resetRetrieval();
        lock.unlock();
        // Runs before its future exists, so that its promise alone refers to
        // its state and resolves it without locking.
        runResolved(*next);
        return next->getFuture();
    }

    /// Attaches `next` to this pending state and returns its future. Nobody
    /// waits here, as get has not been called (valueRetrieved is false), so
    /// no waiter needs waking. The one named result is returned in place (a
    /// returned move would cost an atomic exchange of its flag).
    template <typename C>
    Future<void> attach(std::unique_ptr<C> next) CONNECTOR_REQUIRES(mutex) {
        Future<void> result = next->getFuture();
        continuation = std::move(next);
        return result;
    }

    /// What a resolution, just made, leaves to do: the attached continuation
    /// to run (detached, with the retrieval flags reset), or else whether to
    /// wake waiters. A waiter sets valueRetrieved before it waits, and then
    /// refuses to attach once it is set, so only a state with valueRetrieved
    /// set can have waiters.
    Dispatch detachDispatch() CONNECTOR_REQUIRES(mutex) {
        if (!continuation || !lockedIsResolved()) {
            return {nullptr, valueRetrieved};
        }
        resetRetrieval();
        return {std::move(continuation), false};
    }

    /// Does what detachDispatch left to do. The caller must hold a shared
    /// reference to this state.
    void finishDispatch(Dispatch next) CONNECTOR_EXCLUDES(mutex) {
        if (next.running) {
            runResolved(*next.running);
        } else if (next.wakeWaiters) {
            condition.notify_all();
        }
    }

    /// Runs `running`, which is no longer attached, on this resolved state,
    /// handing it a future that is destroyed before this returns.
    void runResolved(ContinuationBase<void>& running) CONNECTOR_EXCLUDES(mutex) {
        Future<void> source(shared_from_this());
        running.run(source);
    }

    /// A continuation about to run may consume the state once more.
    void resetRetrieval() CONNECTOR_REQUIRES(mutex) {
        futureRetrieved = false;
        valueRetrieved = false;
    }

    /// The status as read while `mutex` is held.
    Status lockedStatus() const noexcept CONNECTOR_REQUIRES(mutex) { return status.load(std::memory_order_relaxed); }

    /// Whether the state has resolved with success or failure.
    bool lockedIsResolved() const noexcept CONNECTOR_REQUIRES(mutex) {
        const Status current = lockedStatus();
        return current == Status::ValueSet || current == Status::ExceptionSet;
    }

    Mutex mutex;
    std::condition_variable condition;
    std::unique_ptr<std::exception_ptr> exception CONNECTOR_GUARDED_BY(mutex);
    std::unique_ptr<ContinuationBase<void>> continuation CONNECTOR_GUARDED_BY(mutex);
    /// Written only under `mutex`. Atomic, with the width of a 32-bit integer,
    /// so that a promise can see without locking that its state has resolved.
    std::atomic<Status> status{Status::Pending};
    bool futureRetrieved CONNECTOR_GUARDED_BY(mutex) = false;
    bool valueRetrieved CONNECTOR_GUARDED_BY(mutex) = false;
};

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

}  // namespace connector::detail
