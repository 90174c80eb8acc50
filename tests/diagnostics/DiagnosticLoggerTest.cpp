/*
 * Checks how a list of levels becomes a mask, and how the process-wide mask governs loggers. The
 * ParseLevels tests call the parser alone, with tables of accepted and refused lists. The later
 * tests set a mask with ScopedLevels, then ask the loggers which levels are enabled or compare the
 * records captured from a channel.
 */
#include "ConnectorLogger.hpp"
#include "CapturedRecords.hpp"
#include "ThrownMessage.hpp"

#include <platform/DiagnosticLogger.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace {

using platform::DiagnosticLogger;
using platform::DiagnosticSeverity;
using test_support::CapturedRecords;
using test_support::Record;
using test_support::ScopedLevels;
using testing::ElementsAre;

TEST(ParseLevels, GivesTheMaskOfTheListedLevels) {
    // Names and numbers must lead to the same bits: 520 is 0x208, the two bits of info and error
    // together. "0x20,error" mixes both forms in one list, whose items are combined with OR, and "
    // Info , ERROR " covers spaces and case.
    const std::pair<std::string, int> cases[] = {
        {"error", DiagnosticSeverity::error},
        {"trace", DiagnosticSeverity::traceEnter | DiagnosticSeverity::traceExit},
        {" Info , ERROR ", DiagnosticSeverity::info | DiagnosticSeverity::error},
        {"all", DiagnosticLogger::levelBits},
        {"none", 0},
        {"520", DiagnosticSeverity::info | DiagnosticSeverity::error},
        {"0x20,error", DiagnosticSeverity::traceEnter | DiagnosticSeverity::error},
        {"0x7FFF", DiagnosticLogger::levelBits}};
    for (const auto& [text, mask] : cases) {
        EXPECT_EQ(DiagnosticLogger::parseLevels(text), mask) << '"' << text << '"';
    }
}

TEST(ParseLevels, NamesTheItemThatIsNoLevel) {
    // Each pair holds a list and the item that the message must name, also when a valid item comes
    // before it. 99999999999 does not fit in a 32-bit int; 2147483647 does, but is 0x7fffffff and
    // so has bits above 0x7fff.
    const std::pair<std::string, std::string> cases[] = {{"debug", "debug"},
                                                         {"info, warn", "warn"},
                                                         {"12abc", "12abc"},
                                                         {"0x", "0x"},
                                                         {"-8", "-8"},
                                                         {"99999999999", "99999999999"},
                                                         // Bits beyond the level bits select no level.
                                                         {"0x8000", "0x8000"},
                                                         {"info,2147483647", "2147483647"}};
    for (const auto& [levels, badItem] : cases) {
        SCOPED_TRACE(levels);
        // A lambda names the text, not the binding: C++17 cannot capture a binding.
        const std::string& text = levels;
        // The closing quote is part of the expected text, so a message that named only the "12" of
        // "12abc" would not match.
        EXPECT_THAT(test_support::thrownMessage<std::invalid_argument>([&] { DiagnosticLogger::parseLevels(text); }),
                    testing::HasSubstr("unknown log level \"" + badItem + "\""));
    }
}

TEST(ParseLevels, RejectsAnEmptyListOrAnEmptyItem) {
    // A list that is empty or all spaces gets a message of its own. Once there is a comma, the
    // fault is an empty item, and the message quotes the list as given, including the trailing
    // space of "error, ".
    const std::pair<std::string, std::string> cases[] = {{"", "no log level given"},
                                                         {"  ", "no log level given"},
                                                         {",", "empty log level in \",\""},
                                                         {"trace,,info", "empty log level in \"trace,,info\""},
                                                         {"error, ", "empty log level in \"error, \""}};
    for (const auto& [levels, message] : cases) {
        SCOPED_TRACE(levels);
        const std::string& text = levels;
        EXPECT_THAT(test_support::thrownMessage<std::invalid_argument>([&] { DiagnosticLogger::parseLevels(text); }),
                    testing::HasSubstr(message));
    }
}

TEST(EnabledLevels, ApplyToLiveLoggersAndToLoggersMadeLater) {
    // The order matters: one logger exists before the mask changes and one is made afterwards. A
    // logger that kept the mask from its construction would give itself away in the loop below.
    DiagnosticLogger before("levels-test");
    const ScopedLevels levels(DiagnosticSeverity::info);
    DiagnosticLogger after("levels-test");

    for (const DiagnosticLogger* logger : {&before, &after}) {
        EXPECT_TRUE(logger->isEnabled(DiagnosticSeverity::info));
        EXPECT_FALSE(logger->isEnabled(DiagnosticSeverity::error));
    }
    EXPECT_EQ(DiagnosticLogger::enabledLevels(), DiagnosticSeverity::info);
}

TEST(ConnectorLogger, WritesOnTheConnectorChannel) {
    const ScopedLevels levels(DiagnosticSeverity::info);
    CapturedRecords capture({"connector"});

    // Logs through the library's own logger object instead of a local one, so the test covers the
    // channel name that the library really uses.
    DIAGNOSTIC_LOG(connector::detail::connectorLogger, DiagnosticSeverity::info, "from the library");

    EXPECT_EQ(connector::detail::connectorLogger.channel(), "connector");
    EXPECT_THAT(capture.all(), ElementsAre(Record{"connector", DiagnosticSeverity::info, 0, "from the library"}));
}

}  // namespace
