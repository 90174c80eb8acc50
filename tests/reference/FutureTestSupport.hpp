// Small helpers for waiting on connector futures in tests.
#pragma once

#include <connector/Future.hpp>

#include <exception>
#include <future>
#include <string>

namespace reference {
namespace testing {

// Waits for `future` and returns the message of its failure, or "" when it
// succeeded.
inline std::string failureOf(connector::Future<void> future) {
    try {
        future.get();
        return "";
    } catch (const std::exception& error) {
        return error.what();
    }
}

// A one-shot gate that threads wait on until it is opened.
class Gate {
public:
    void open() { promise.set_value(); }
    void wait() { opened.wait(); }

private:
    std::promise<void> promise;
    std::shared_future<void> opened = promise.get_future().share();
};

}  // namespace testing
}  // namespace reference
