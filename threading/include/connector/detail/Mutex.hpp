/// @file
/// Lock rules the compiler checks. The macros mark what a mutex guards
/// (CONNECTOR_GUARDED_BY), which mutexes a function needs held
/// (CONNECTOR_REQUIRES) and which it must be called without
/// (CONNECTOR_EXCLUDES), on the Mutex and the locks defined here. Clang's
/// -Wthread-safety proves each mark at compile time; for other compilers the
/// macros are empty and the types are a plain std::mutex and lock.
///
/// Mutex has the size, alignment and layout of the one std::mutex it holds,
/// so it may take the place of a std::mutex in a type shared with modules
/// built separately. Waits on a std::condition_variable go through
/// UniqueMutexLock, whose wait releases and takes the mutex again, so the
/// waiting code reads the guarded fields with the mutex held, as the analysis
/// sees it. Write such waits as a loop around wait(), not with a predicate:
/// the analysis checks a predicate lambda as a function of its own, without
/// the lock.
///
/// Thread-safety: as std::mutex and std::unique_lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define CONNECTOR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define CONNECTOR_THREAD_ANNOTATION(x)
#endif

/// A type whose objects are locks (a mutex).
#define CONNECTOR_CAPABILITY(name) CONNECTOR_THREAD_ANNOTATION(capability(name))
/// A type whose objects hold a lock for their lifetime (a scoped lock).
#define CONNECTOR_SCOPED_CAPABILITY CONNECTOR_THREAD_ANNOTATION(scoped_lockable)
/// A field read and written only with the given mutex held.
#define CONNECTOR_GUARDED_BY(mutex) CONNECTOR_THREAD_ANNOTATION(guarded_by(mutex))
/// A pointer field whose pointee is read and written only with the mutex held.
#define CONNECTOR_PT_GUARDED_BY(mutex) CONNECTOR_THREAD_ANNOTATION(pt_guarded_by(mutex))
/// A function called only with the given mutexes held; it leaves them held.
#define CONNECTOR_REQUIRES(...) CONNECTOR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
/// A function called only without the given mutexes held: it takes them
/// itself, or runs code (a callable, a plug-in) that may take them.
#define CONNECTOR_EXCLUDES(...) CONNECTOR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
/// A function that returns with the given mutexes held (none: this object).
#define CONNECTOR_ACQUIRE(...) CONNECTOR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
/// A function that releases the given mutexes (none: this object).
#define CONNECTOR_RELEASE(...) CONNECTOR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
/// A function the analysis skips. Each use says why its locking cannot be
/// expressed with the marks above.
#define CONNECTOR_NO_THREAD_SAFETY_ANALYSIS CONNECTOR_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace connector::detail {

class MutexLock;
class UniqueMutexLock;

/// A std::mutex the analysis knows as a lock. Locked through MutexLock or
/// UniqueMutexLock. Constant-initialised wherever std::mutex is (its default
/// constructor is then constexpr too), so that a Mutex of static storage
/// duration is usable before any constructor has run.
class CONNECTOR_CAPABILITY("mutex") Mutex {
public:
    Mutex() noexcept = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

private:
    friend class MutexLock;
    friend class UniqueMutexLock;

    std::mutex native;
};

// It takes the place of a std::mutex in types shared with other modules.
static_assert(sizeof(Mutex) == sizeof(std::mutex) && alignof(Mutex) == alignof(std::mutex),
              "Mutex must have the size and alignment of std::mutex");

/// Holds `mutex` from construction to destruction, as std::lock_guard.
class CONNECTOR_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) CONNECTOR_ACQUIRE(mutex) : locked(mutex.native) { locked.lock(); }
    ~MutexLock() CONNECTOR_RELEASE() { locked.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    std::mutex& locked;
};

/// A lock that may be released and taken again within its scope, and that
/// condition-variable waits go through; as std::unique_lock. Releases the
/// mutex on destruction if it holds it.
class CONNECTOR_SCOPED_CAPABILITY UniqueMutexLock {
public:
    explicit UniqueMutexLock(Mutex& mutex) CONNECTOR_ACQUIRE(mutex) : held(mutex.native) {}
    ~UniqueMutexLock() CONNECTOR_RELEASE() {}
    UniqueMutexLock(const UniqueMutexLock&) = delete;
    UniqueMutexLock& operator=(const UniqueMutexLock&) = delete;

    void lock() CONNECTOR_ACQUIRE() { held.lock(); }
    void unlock() CONNECTOR_RELEASE() { held.unlock(); }

    /// Releases the mutex, sleeps until `condition` is notified (or wakes
    /// spuriously), and takes the mutex again.
    void wait(std::condition_variable& condition) { condition.wait(held); }

    /// As wait, but wakes at `deadline` at the latest.
    template <typename Clock, typename Duration>
    std::cv_status waitUntil(std::condition_variable& condition,
                             const std::chrono::time_point<Clock, Duration>& deadline) {
        return condition.wait_until(held, deadline);
    }

private:
    std::unique_lock<std::mutex> held;
};

}  // namespace connector::detail
