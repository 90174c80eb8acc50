// Runs in a process of its own: the console sink and the environment setting
// are process-wide and taken when the first logger is made.
#include "Environment.hpp"

#include <platform/DiagnosticLogger.hpp>
#include <platform/ScopeTracer.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>

namespace {

using platform::DiagnosticLogger;
using platform::DiagnosticSeverity;
using test_support::setEnvironment;

TEST(ConsoleOutput, WritesOneIndentedLinePerRecordWhenTheEnvironmentAsksForIt) {
    setEnvironment("CONNECTOR_LOG", "info, error");
    DiagnosticLogger logger("console-test");
    ASSERT_EQ(DiagnosticLogger::enabledLevels(), DiagnosticSeverity::info | DiagnosticSeverity::error);

    std::ostringstream captured;
    // Redirects std::clog to catch the console lines. The old buffer must be put back before
    // `captured` is destroyed, or std::clog would be left with a dangling pointer.
    std::streambuf* const original = std::clog.rdbuf(captured.rdbuf());
    logger.indent.increaseDepth();
    DIAGNOSTIC_LOG(logger, DiagnosticSeverity::info, "nested note");
    logger.indent.decreaseDepth();
    DIAGNOSTIC_LOG(logger, DiagnosticSeverity::error, "failure");
    DIAGNOSTIC_LOG(logger, DiagnosticSeverity::traceEnter, "not enabled");
    std::clog.rdbuf(original);

    // Four spaces follow "info": one pads it to the width of "error", one separates, and two are
    // the indentation for depth 1. "error" is written at depth 0 and has just the separator.
    const std::regex expected(R"(\d\d:\d\d:\d\d\.\d{3} \[console-test\] info    nested note\n)"
                              R"(\d\d:\d\d:\d\d\.\d{3} \[console-test\] error failure\n)");
    // regex_match must cover the whole output, so a line for the disabled traceEnter record would
    // fail the test.
    EXPECT_TRUE(std::regex_match(captured.str(), expected)) << captured.str();
}

}  // namespace
