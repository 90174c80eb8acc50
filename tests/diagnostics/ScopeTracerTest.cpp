/*
 * Runs small traced functions and checks the exact list of records they leave, along with the
 * logger's indent. The functions leaf, failing and outer open a trace scope and note their
 * signature in globals, so a test must call them before it builds its expected records from those
 * texts. The mask of enabled levels is set through ScopedLevels, and expected records are written
 * as channel, level, depth and text. Several tests end by checking that the depth is back at 0,
 * since a scope that leaves the indent raised would shift later records.
 */
#include "CapturedRecords.hpp"

#include <platform/DiagnosticLogger.hpp>
#include <platform/ScopeTracer.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using platform::DiagnosticLogger;
using platform::DiagnosticSeverity;
using test_support::CapturedRecords;
using test_support::Record;
using test_support::ScopedLevels;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr int enter = DiagnosticSeverity::traceEnter;
constexpr int exit = DiagnosticSeverity::traceExit;
constexpr int info = DiagnosticSeverity::info;
const std::string channel = "tracer-test";

// The traced functions note their own signature text, so the tests compare
// records with what the compiler gives.
std::string leafText;
std::string outerText;
std::string failingText;

// Starts at -1, which no test expects, so a depth of 0 or 1 shows that leaf really ran and stored
// it.
int depthInsideLeaf = -1;

// The depth is read while the scope is open: called from a test with tracing on it is 1, with
// tracing off 0. The info record carries that same depth.
void leaf(DiagnosticLogger& logger) {
    DIAGNOSTIC_TRACE_SCOPE(logger);
    leafText = DIAGNOSTIC_FUNCTION_SIGNATURE;
    depthInsideLeaf = logger.indent.depth();
    DIAGNOSTIC_LOG(logger, info, "in leaf");
}

// Throws with its scope still open, so the tracer is destroyed during unwinding. The signature is
// noted before the throw, as nothing after it runs.
void failing(DiagnosticLogger& logger) {
    DIAGNOSTIC_TRACE_SCOPE(logger);
    failingText = DIAGNOSTIC_FUNCTION_SIGNATURE;
    throw std::out_of_range("leaf failed");
}

// Catches the inner exception itself, so its own scope ends normally even when the inner one did
// not. The record after the catch shows whether the inner scope gave its indent back. Other
// exception types would pass through.
void outer(DiagnosticLogger& logger, bool innerThrows) {
    DIAGNOSTIC_TRACE_SCOPE(logger);
    outerText = DIAGNOSTIC_FUNCTION_SIGNATURE;
    try {
        innerThrows ? failing(logger) : leaf(logger);
    } catch (const std::out_of_range&) {
    }
    DIAGNOSTIC_LOG(logger, info, "after inner");
}

// GoogleTest builds a new fixture for each test, so each starts with a new logger and its own
// capture. Both use the same channel name, or the capture would miss the logger's records.
class ScopeTracerTest : public testing::Test {
protected:
    DiagnosticLogger logger{channel};
    CapturedRecords capture{{channel}};
};

struct TracerMaskCase {
    const char* name;
    int mask;
    bool traced;
};

// GoogleTest finds this by its name and signature and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const TracerMaskCase& testCase, std::ostream* out) { *out << testCase.name; }

class ScopeTracerMask : public ScopeTracerTest, public testing::WithParamInterface<TracerMaskCase> {};

TEST_P(ScopeTracerMask, EntryBitAloneDecidesBothRecordsAndTheIndent) {
    // The info bit is added to each mask so that leaf's own record appears even in the untraced
    // cases; its depth of 0 or 1 then shows whether the scope indented.
    const ScopedLevels levels(GetParam().mask | info);

    leaf(logger);

    if (GetParam().traced) {
        EXPECT_THAT(capture.all(), ElementsAre(Record{channel, enter, 0, leafText}, Record{channel, info, 1, "in leaf"},
                                               Record{channel, exit, 0, leafText}));
        EXPECT_EQ(depthInsideLeaf, 1);
    } else {
        EXPECT_THAT(capture.all(), ElementsAre(Record{channel, info, 0, "in leaf"}));
        EXPECT_EQ(depthInsideLeaf, 0);
    }
    EXPECT_EQ(logger.indent.depth(), 0);
}

// In the last case the shift binds tighter than the bitwise or, so both trace bits move up 15
// places; a mask made of those must not turn tracing on. The case names become part of the test
// names, so they have to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Masks, ScopeTracerMask,
                         testing::Values(TracerMaskCase{"EntryAndExit", enter | exit, true},
                                         // The exit record is not asked of the mask again.
                                         TracerMaskCase{"EntryWithoutExit", enter, true},
                                         TracerMaskCase{"ExitWithoutEntry", exit, false},
                                         TracerMaskCase{"HighBitsOnly", enter << 15 | exit << 15, false}),
                         [](const testing::TestParamInfo<TracerMaskCase>& testInfo) { return testInfo.param.name; });

TEST_F(ScopeTracerTest, FollowsTheMaskSeenAtConstructionWhenItChangesInside) {
    {
        const ScopedLevels levels(DiagnosticSeverity::trace);
        // The tracer is declared after the levels, so it is destroyed first, while the changed
        // mask is still in force. That makes its destructor meet the opposite of what its
        // constructor saw.
        platform::ScopeTracer tracer(logger, "traced");
        DiagnosticLogger::setEnabledLevels(0);
    }
    {
        const ScopedLevels levels(0);
        platform::ScopeTracer tracer(logger, "untraced");
        DiagnosticLogger::setEnabledLevels(DiagnosticSeverity::trace);
    }

    EXPECT_THAT(capture.all(), ElementsAre(Record{channel, enter, 0, "traced"}, Record{channel, exit, 0, "traced"}));
    EXPECT_EQ(logger.indent.depth(), 0);
}

TEST_F(ScopeTracerTest, KeepsTheIndentWhileTheCoreHasLoggingDisabled) {
    const ScopedLevels levels(DiagnosticSeverity::trace | info);

    // This switch belongs to the process-wide core, so it is turned on again before the checks and
    // the tests that follow. While it is off the core drops records, but the scope must still
    // raise the depth to 1 and lower it again.
    boost::log::core::get()->set_logging_enabled(false);
    leaf(logger);
    boost::log::core::get()->set_logging_enabled(true);

    EXPECT_THAT(capture.all(), IsEmpty());
    EXPECT_EQ(depthInsideLeaf, 1);
    EXPECT_EQ(logger.indent.depth(), 0);
}

TEST_F(ScopeTracerTest, MarksTheExitOfAFunctionLeftByAnException) {
    const ScopedLevels levels(DiagnosticSeverity::trace);

    EXPECT_THROW(failing(logger), std::out_of_range);

    EXPECT_THAT(capture.all(), ElementsAre(Record{channel, enter, 0, failingText},
                                           Record{channel, exit, 0, failingText + " [throw]"}));
    EXPECT_EQ(logger.indent.depth(), 0);
}

// A function that returns normally while another exception unwinds the stack
// (here from a destructor) cannot be told apart from one that throws.
TEST_F(ScopeTracerTest, MarksTheExitOfAFunctionThatReturnsDuringUnwinding) {
    const ScopedLevels levels(DiagnosticSeverity::trace);
    struct CallsLeafWhenDestroyed {
        DiagnosticLogger& target;
        // Destructors are noexcept by default, so an exception leaving leaf here would end the
        // process.
        ~CallsLeafWhenDestroyed() { leaf(target); }
    };

    try {
        // The throw on the next line destroys this guard, and leaf then runs to its normal end
        // with the runtime_error still in flight. The info level is off, which is why the expected
        // list has no record from leaf's body.
        const CallsLeafWhenDestroyed guard{logger};
        throw std::runtime_error("unwinding");
    } catch (const std::runtime_error&) {
    }

    EXPECT_THAT(capture.all(),
                ElementsAre(Record{channel, enter, 0, leafText}, Record{channel, exit, 0, leafText + " [throw]"}));
}

TEST_F(ScopeTracerTest, NestsOneLevelDeeperPerTracedCall) {
    const ScopedLevels levels(DiagnosticSeverity::trace | info);

    for (const bool innerThrows : {false, true}) {
        SCOPED_TRACE(innerThrows ? "inner throws" : "inner returns");
        // A capture of its own for each round keeps the second round's records apart from the
        // first's; the fixture's capture sees both rounds.
        CapturedRecords call({channel});
        outer(logger, innerThrows);

        const std::string& innerText = innerThrows ? failingText : leafText;
        // When the inner function returns there are six records, at depths 0, 1, 2, 1, 1, 0. When
        // it throws there are five, as failing logs nothing of its own. The outer exit stays
        // unmarked in both rounds.
        std::vector<Record> expected{{channel, enter, 0, outerText}, {channel, enter, 1, innerText}};
        if (!innerThrows) {
            expected.push_back({channel, info, 2, "in leaf"});
        }
        expected.push_back({channel, exit, 1, innerText + (innerThrows ? " [throw]" : "")});
        expected.push_back({channel, info, 1, "after inner"});
        expected.push_back({channel, exit, 0, outerText});
        EXPECT_EQ(call.all(), expected);
        EXPECT_EQ(logger.indent.depth(), 0);
    }
}

// The two promises fix the order: the other thread enters its scope, main logs, then the other
// thread logs inside. Main's record at depth 0 while that scope is open shows that the threads do
// not share a depth. Joining before the check makes sure the exit record has been written.
TEST_F(ScopeTracerTest, KeepsADepthPerThread) {
    const ScopedLevels levels(DiagnosticSeverity::trace | info);
    std::promise<void> otherEntered;
    std::promise<void> mainLogged;

    std::thread other([&] {
        platform::ScopeTracer tracer(logger, "other thread");
        otherEntered.set_value();
        mainLogged.get_future().wait();
        DIAGNOSTIC_LOG(logger, info, "other inside");
    });
    otherEntered.get_future().wait();
    DIAGNOSTIC_LOG(logger, info, "main outside");
    mainLogged.set_value();
    other.join();

    EXPECT_THAT(capture.all(),
                ElementsAre(Record{channel, enter, 0, "other thread"}, Record{channel, info, 0, "main outside"},
                            Record{channel, info, 1, "other inside"}, Record{channel, exit, 0, "other thread"}));
}

TEST_F(ScopeTracerTest, KeepsADepthPerLogger) {
    const ScopedLevels levels(DiagnosticSeverity::trace | info);
    DiagnosticLogger otherLogger(channel);

    // Both loggers use one channel, so the capture sees both. This tracer is still open at the
    // check, which is why no exit record is expected; it is destroyed before its logger, being
    // declared later.
    platform::ScopeTracer tracer(otherLogger, "other logger");
    DIAGNOSTIC_LOG(logger, info, "this logger");

    EXPECT_THAT(capture.all(),
                ElementsAre(Record{channel, enter, 0, "other logger"}, Record{channel, info, 0, "this logger"}));
}

TEST_F(ScopeTracerTest, SwallowsAFailureOfTheExitRecord) {
    const ScopedLevels levels(DiagnosticSeverity::trace);
    capture.failAt(exit, "sink failed");

    EXPECT_NO_THROW(leaf(logger));
    // The exit record fails here during unwinding, where an exception leaving a destructor would
    // end the process. The caller must get the original std::out_of_range, which is not a
    // std::runtime_error.
    EXPECT_THROW(failing(logger), std::out_of_range);

    EXPECT_EQ(logger.indent.depth(), 0);
}

TEST_F(ScopeTracerTest, LeavesNoTraceWhenTheEntryRecordFails) {
    const ScopedLevels levels(DiagnosticSeverity::trace);
    capture.failAt(enter, "sink failed");

    // When a constructor throws, the destructor of that object does not run. Nothing would then
    // lower the indent again, so a failed entry must leave the depth at 0.
    EXPECT_THROW(leaf(logger), std::runtime_error);

    EXPECT_THAT(capture.all(), IsEmpty());
    EXPECT_EQ(logger.indent.depth(), 0);
}

}  // namespace
