// A separately built module that creates, resolves and chains futures with its
// own copy of the future templates, standing in for a plug-in.
#pragma once

#include <future_producer_export.hpp>

#include <connector/Future.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace producer {

// A future created and resolved inside this module; fails with `message`
// when it is non-empty.
FUTURE_PRODUCER_API connector::Future<void> resolvedFuture(const std::string& message);

// Resolves `promise` with this module's code; fails with `message` when it is
// non-empty.
FUTURE_PRODUCER_API void resolve(connector::Promise<void>& promise, const std::string& message);

// Chains a continuation, compiled in this module, that counts its runs in
// `runs` and passes the source's outcome on.
FUTURE_PRODUCER_API connector::Future<void> chainCounting(connector::Future<void>& source, std::atomic<int>& runs);

// Owns a promise that a worker thread of this module resolves once release()
// is called. The destructor joins the worker.
class FUTURE_PRODUCER_API ThreadedProducer {
public:
    explicit ThreadedProducer(std::string failureMessage);
    ~ThreadedProducer();
    ThreadedProducer(const ThreadedProducer&) = delete;
    ThreadedProducer& operator=(const ThreadedProducer&) = delete;

    connector::Future<void> future();
    void release();
    std::thread::id workerId() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
    std::thread worker;
};

}  // namespace producer
