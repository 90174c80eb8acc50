// The message of the exception a call throws, for tests that check it.
#pragma once

#include <exception>
#include <string>

#include <gtest/gtest.h>

namespace test_support {

// Runs `call` and returns what() of the `Exception` it throws; fails the test
// when it throws nothing. Other exceptions pass through.
template <typename Exception = std::exception, typename Call>
std::string thrownMessage(Call&& call) {
    try {
        call();
    } catch (const Exception& error) {
        return error.what();
    }
    ADD_FAILURE() << "nothing was thrown";
    return {};
}

}  // namespace test_support
