/*
 * Checks what a DIAGNOSTIC_LOG statement does: when it writes a record, when it evaluates its
 * text, and what remains after formatting, a sink or the core has thrown. The tests set the mask
 * first, log on one channel and compare the captured records. Those about failures follow the
 * throwing statement with an ordinary one on the same logger, which must still get through with
 * its own text only.
 */
#include "CapturedRecords.hpp"

#include <platform/DiagnosticLogger.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

const std::string channel = "statement-test";

// `written` serves twice: it says whether a record must appear and what isEnabled must return for
// the same level.
struct MaskCase {
    const char* name;
    int mask;
    int level;
    bool written;
};

// GoogleTest finds this overload by the parameter's type and prints the case name in failure
// messages, not the raw bytes of the struct.
void PrintTo(const MaskCase& testCase, std::ostream* out) { *out << testCase.name; }

class LogStatementMask : public testing::TestWithParam<MaskCase> {};

TEST_P(LogStatementMask, WritesARecordOnlyForAnEnabledLevel) {
    const MaskCase& param = GetParam();
    const ScopedLevels levels(param.mask);
    DiagnosticLogger logger(channel);
    CapturedRecords capture({channel});

    // The last argument is a stream expression, not a single value: the two parts must arrive
    // joined as "note 7".
    DIAGNOSTIC_LOG(logger, param.level, "note " << 7);

    if (param.written) {
        EXPECT_THAT(capture.all(), ElementsAre(Record{channel, param.level, 0, "note 7"}));
    } else {
        EXPECT_THAT(capture.all(), IsEmpty());
    }
    // The query and the statement must agree, so that code which asks first reaches the same
    // decision.
    EXPECT_EQ(logger.isEnabled(param.level), param.written);
}

// In HighBitLevel the mask -1 has every bit set, so a plain -1 & 0x8000 would be nonzero and would
// let the record through; the expected result is false. The lambda at the end makes the case names
// part of the test names.
INSTANTIATE_TEST_SUITE_P(
    Masks, LogStatementMask,
    testing::Values(MaskCase{"InfoEnabled", DiagnosticSeverity::info, DiagnosticSeverity::info, true},
                    MaskCase{"ErrorAmongOthers", DiagnosticSeverity::error | DiagnosticSeverity::trace,
                             DiagnosticSeverity::error, true},
                    MaskCase{"InfoNotInMask", DiagnosticSeverity::error, DiagnosticSeverity::info, false},
                    // Bits 15 and above enable nothing, even a level with the same bit.
                    MaskCase{"HighBitsOnly", ~DiagnosticLogger::levelBits, DiagnosticSeverity::error, false},
                    MaskCase{"HighBitLevel", -1, 0x8000, false},
                    MaskCase{"AllLevels", DiagnosticLogger::levelBits, DiagnosticSeverity::traceExit, true}),
    [](const testing::TestParamInfo<MaskCase>& testInfo) { return testInfo.param.name; });

TEST(LogStatement, DoesNotEvaluateTheTextOfADisabledLevel) {
    const ScopedLevels levels(DiagnosticSeverity::error);
    DiagnosticLogger logger(channel);
    int evaluations = 0;
    // Two ways to notice an evaluation: this lambda counts it, and the next one throws.
    const auto sideEffect = [&evaluations] { return std::to_string(++evaluations); };
    const auto throwing = []() -> std::string { throw std::runtime_error("text evaluated"); };

    DIAGNOSTIC_LOG(logger, DiagnosticSeverity::info, sideEffect());
    EXPECT_NO_THROW(DIAGNOSTIC_LOG(logger, DiagnosticSeverity::info, throwing()));

    EXPECT_EQ(evaluations, 0);
}

TEST(LogStatement, WritesNothingWhileTheCoreHasLoggingDisabled) {
    const ScopedLevels levels(DiagnosticLogger::levelBits);
    DiagnosticLogger logger(channel);
    CapturedRecords capture({channel});
    int evaluations = 0;

    boost::log::core::get()->set_logging_enabled(false);
    // The level is enabled, so only the core's switch can stop the record. The counter must stay
    // at 0, which shows that the text is evaluated only once a record has been opened.
    DIAGNOSTIC_LOG(logger, DiagnosticSeverity::error, ++evaluations);
    // The core is shared by the whole process, so later tests need logging switched on again.
    boost::log::core::get()->set_logging_enabled(true);

    EXPECT_THAT(capture.all(), IsEmpty());
    EXPECT_EQ(evaluations, 0);
}

// A text whose formatting throws loses its record, and the stream it used goes
// back to the pool clean: the next record holds only its own text.
TEST(LogStatement, DropsTheRecordWhenFormattingTheTextThrows) {
    const ScopedLevels levels(DiagnosticLogger::levelBits);
    DiagnosticLogger logger(channel);
    CapturedRecords capture({channel});
    // Throws in the middle of the text: since C++17 the left operand of << is evaluated first, so
    // "partial " has been written by the time this is called.
    const auto failing = []() -> const char* { throw std::runtime_error("formatting failed"); };

    EXPECT_THROW(DIAGNOSTIC_LOG(logger, DiagnosticSeverity::info, "partial " << failing()), std::runtime_error);
    DIAGNOSTIC_LOG(logger, DiagnosticSeverity::info, "next");

    EXPECT_THAT(capture.all(), ElementsAre(Record{channel, DiagnosticSeverity::info, 0, "next"}));
}

TEST(LogStatement, PassesASinkFailureToTheCaller) {
    const ScopedLevels levels(DiagnosticLogger::levelBits);
    DiagnosticLogger logger(channel);
    CapturedRecords capture({channel});
    // Only error records fail, so the info record below can show that the logger still works after
    // the exception.
    capture.failAt(DiagnosticSeverity::error, "sink failed");

    EXPECT_THROW(DIAGNOSTIC_LOG(logger, DiagnosticSeverity::error, "lost"), std::runtime_error);
    DIAGNOSTIC_LOG(logger, DiagnosticSeverity::info, std::string("kept"));

    EXPECT_THAT(capture.all(), ElementsAre(Record{channel, DiagnosticSeverity::info, 0, "kept"}));
}

// A core that fails to open the record leaves the logger's lock free: a
// statement on another thread would otherwise wait for it for ever.
TEST(LogStatement, ReleasesTheLockWhenTheCoreFailsToOpenTheRecord) {
    const ScopedLevels levels(DiagnosticLogger::levelBits);
    DiagnosticLogger logger(channel);
    CapturedRecords capture({channel});

    // The core runs this filter while it opens a record, so the exception comes before there is
    // any record or text.
    boost::log::core::get()->set_filter(
        [](const boost::log::attribute_value_set&) -> bool { throw std::runtime_error("filter failed"); });
    EXPECT_THROW(DIAGNOSTIC_LOG(logger, DiagnosticSeverity::info, "lost"), std::runtime_error);
    // Must come before the next statement: the filter would throw there too, and an exception that
    // leaves a thread's function ends the process.
    boost::log::core::get()->reset_filter();
    // Joining at once makes sure that the record has been written before the captured ones are
    // compared, and that the logger outlives the thread's reference to it.
    std::thread([&logger] { DIAGNOSTIC_LOG(logger, DiagnosticSeverity::info, "after"); }).join();

    EXPECT_THAT(capture.all(), ElementsAre(Record{channel, DiagnosticSeverity::info, 0, "after"}));
}

}  // namespace
