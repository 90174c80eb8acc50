// Helpers shared by the future tests.
#pragma once

#include "ThrownMessage.hpp"

#include <connector/Future.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace connector::testing {

using State = detail::SharedFutureState<void>;
using Status = State::Status;

// The state a future refers to, read through the future's fixed layout (its
// first member is the shared reference). The layout tests pin that layout.
inline State* stateOf(const Future<void>& future) {
    return static_cast<const std::shared_ptr<State>*>(static_cast<const void*>(&future))->get();
}

// A fresh state together with its one future, for tests that reach into the
// state directly.
struct StateAndFuture {
    std::shared_ptr<State> state = std::make_shared<State>();
    Future<void> future = state->getFuture();
};

// Runs `action` and expects it to throw exactly a std::runtime_error-derived
// exception with `message`.
template <typename Action>
void expectRuntimeError(Action&& action, const std::string& message) {
    EXPECT_EQ(message, test_support::thrownMessage<std::runtime_error>(std::forward<Action>(action)));
}

inline const char* const kAlreadyTakenByGet = "Future already returned it's value or has an associated continuation.";
inline const char* const kAlreadyTakenByThen =
    "Future already has returned it's value or has an associated continuation.";
inline const char* const kInvalidFuture = "Future state isn't valid!";
inline const char* const kAbandoned = "Promise abandoned before it was resolved.";
inline const char* const kEmptyFailure = "Cannot resolve a future with an empty exception_ptr.";

}  // namespace connector::testing
