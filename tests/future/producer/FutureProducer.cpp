/*
 * Creates, resolves and chains futures for callers in another module, where an empty message means
 * success and any other text becomes a std::runtime_error. ThreadedProducer starts its worker at
 * construction, and the worker sleeps until release and then resolves the promise. Object and
 * worker share ownership of the block with the mutex, flag and promise.
 */
#include "FutureProducer.hpp"

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace producer {

connector::Future<void> resolvedFuture(const std::string& message) {
    connector::Promise<void> promise;
    connector::Future<void> future = promise.getFuture();
    resolve(promise, message);
    return future;
}

void resolve(connector::Promise<void>& promise, const std::string& message) {
    if (message.empty()) {
        promise.setValue();
    } else {
        promise.setException(std::make_exception_ptr(std::runtime_error(message)));
    }
}

connector::Future<void> chainCounting(connector::Future<void>& source, std::atomic<int>& runs) {
    return source.then([&runs](connector::Future<void>& resolved) {
        ++runs;
        resolved.get();
    });
}

struct ThreadedProducer::Shared {
    std::mutex mutex;
    std::condition_variable released;
    bool isReleased = false;
    connector::Promise<void> promise;
};

ThreadedProducer::ThreadedProducer(std::string failureMessage) : shared(std::make_shared<Shared>()) {
    worker = std::thread([state = shared, message = std::move(failureMessage)] {
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            // The predicate covers a release that came before the wait as well as spurious
            // wake-ups.
            state->released.wait(lock, [&state] { return state->isReleased; });
        }
        // The mutex is already released here, because continuations run inside this call and may
        // themselves call release.
        resolve(state->promise, message);
    });
}

ThreadedProducer::~ThreadedProducer() {
    // A worker that was never released would sleep forever and block the join. Releasing twice
    // does no harm, as the flag simply stays set.
    release();
    worker.join();
}

connector::Future<void> ThreadedProducer::future() { return shared->promise.getFuture(); }

void ThreadedProducer::release() {
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->isReleased = true;
    }
    shared->released.notify_all();
}

std::thread::id ThreadedProducer::workerId() const { return worker.get_id(); }

}  // namespace producer
