#include "StatusPage.hpp"

#include <utf8.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace reference {
namespace {

using ::testing::HasSubstr;

ConnectorStatus runningStatus() {
    ConnectorStatus status;
    status.name = "Reference connector";
    status.version = "1.2.3";
    status.state = "running";
    status.url = "http://127.0.0.1:8080/";
    status.requestsAnswered = 7;
    status.profiles = {{"office", true}, {"lab", false}};
    status.serviceFilter = {{"echo", {"hello", true}}, {"legacy", {"v1", false}}};
    return status;
}

TEST(StatusPageTest, ShowsEveryFact) {
    EXPECT_EQ(statusText(runningStatus()), "Reference connector 1.2.3\n"
                                           "State: running\n"
                                           "URL: http://127.0.0.1:8080/\n"
                                           "Requests answered: 7\n"
                                           "Connection profiles:\n"
                                           "  office (running)\n"
                                           "  lab (stopped)\n"
                                           "Service filter:\n"
                                           "  echo = hello (enabled)\n"
                                           "  legacy = v1 (disabled)\n");
}

// Configured texts can hold anything: control characters must not forge
// lines, and invalid UTF-8 must not reach a UTF-8 page.
TEST(StatusPageTest, ConfiguredTextsCannotForgeLinesOrInvalidUtf8) {
    ConnectorStatus status = runningStatus();
    status.profiles = {{"a\r\nState: hacked", true}, {"<b>bold</b>\x1b[31m", false}};
    status.serviceFilter = {{"key\xff", {"text\xc3\x28 \xe2\x80\xa8 \\n \xc2\x9b", true}}};

    const std::string text = statusText(status);
    EXPECT_THAT(text, HasSubstr("  a\\r\\nState: hacked (running)\n"));
    EXPECT_THAT(text, HasSubstr("  <b>bold</b>\\x1B[31m (stopped)\n"));
    EXPECT_THAT(text, HasSubstr("  key\xef\xbf\xbd = text\xef\xbf\xbd( \\u2028 \\\\n \\u009B (enabled)\n"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
    EXPECT_TRUE(utf8::is_valid(text.begin(), text.end())) << text;
    EXPECT_EQ(std::count_if(text.begin(), text.end(), [](char c) { return (c >= 0 && c < 0x20 && c != '\n') || c == 0x7f; }),
              0)
        << text;
}

}  // namespace
}  // namespace reference
