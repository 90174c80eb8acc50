// The message of the exception a call throws, or a future fails with, for
// tests that check it.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace test_support {

// Runs `call` and returns what() of the `Exception` it throws; empty when it
// throws nothing. Other exceptions pass through.
template <typename Exception = std::exception, typename Call>
std::optional<std::string> caughtMessage(Call&& call) {
    try {
        std::forward<Call>(call)();
    } catch (const Exception& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

// Runs `call` and returns what() of the `Exception` it throws; fails the test
// when it throws nothing. Other exceptions pass through.
template <typename Exception = std::exception, typename Call>
std::string thrownMessage(Call&& call) {
    if (auto message = caughtMessage<Exception>(std::forward<Call>(call))) {
        return *message;
    }
    ADD_FAILURE() << "nothing was thrown";
    return {};
}

// Waits for `future` and returns the message of its failure, or "" when it
// succeeded: a check for success then shows the failure it got.
template <typename Future>
std::string failureOf(Future future) {
    return caughtMessage([&] { future.get(); }).value_or("");
}

}  // namespace test_support
