/*
 * Checks the status pages of a connector by calling statusReply directly, with no server or socket
 * involved. A test fills a ConnectorStatus, sends a hand-made HttpRequest through it and compares
 * the status code, content type, headers and body that come back. The same facts are read as plain
 * text, HTML and JSON, so a change to one rendering shows up against the others. The remaining
 * tests cover the choice between HTML and text, the routes and methods, the health check, and the
 * escaping of configured texts. No state is shared between tests, since the status is built afresh
 * in each.
 */
#include "StatusPage.hpp"

#include <nlohmann/json.hpp>
#include <utf8.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace reference {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const char* const browserAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

HttpReply get(const std::string& target, const ConnectorStatus& status, const std::string& accept = "*/*") {
    return statusReply(HttpRequest{"GET", target, accept}, status);
}

// A status with one enabled and one disabled entry in both lists, so a page that mixes up the two
// flags fails. lastError stays unset, which the JSON page must show as null.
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

// Compares names exactly, including case, and returns the first match. A missing header gives the
// same empty string as a header with an empty value, and the Allow check in the routing test uses
// that to express "not sent".
std::string headerOf(const HttpReply& reply, const std::string& name) {
    for (const auto& header : reply.headers) {
        if (header.first == name) {
            return header.second;
        }
    }
    return "";
}

TEST(StatusPageTest, EachPageShowsTheSameFacts) {
    const ConnectorStatus status = runningStatus();

    const HttpReply text = get("/", status, "*/*");
    EXPECT_EQ(text.status, 200);
    EXPECT_EQ(text.contentType, "text/plain; charset=utf-8");
    // The whole body is compared, so the order of the lines, the two-space indent and the absence
    // of a "Last error" line are all fixed here.
    EXPECT_EQ(text.body, "Reference connector 1.2.3\n"
                         "State: running\n"
                         "URL: http://127.0.0.1:8080/\n"
                         "Requests answered: 7\n"
                         "Connection profiles:\n"
                         "  office (running)\n"
                         "  lab (stopped)\n"
                         "Service filter:\n"
                         "  echo = hello (enabled)\n"
                         "  legacy = v1 (disabled)\n");

    // The query must not take part in routing: "/?x=1" has to reach the same page as "/".
    const HttpReply html = get("/?x=1", status, browserAccept);
    EXPECT_EQ(html.contentType, "text/html; charset=utf-8");
    EXPECT_THAT(headerOf(html, "Content-Security-Policy"), HasSubstr("default-src 'none'"));
    EXPECT_THAT(html.body, StartsWith("<!DOCTYPE html>"));
    EXPECT_THAT(html.body, Not(HasSubstr("<script")));
    // Fragments are matched instead of the whole page, which leaves the layout free to change
    // while ids, classes and cell order stay fixed.
    for (const char* shown : {"<dd id=\"state\" class=\"running\">running</dd>", "<a href=\"http://127.0.0.1:8080/\">",
                              "<dd id=\"requests\">7</dd>", "<td>office</td><td class=\"running\">running</td>",
                              "<td>lab</td><td class=\"stopped\">stopped</td>",
                              "<td>echo</td><td>hello</td><td class=\"enabled\">enabled</td>",
                              "<td>legacy</td><td>v1</td><td class=\"disabled\">disabled</td>"}) {
        EXPECT_THAT(html.body, HasSubstr(shown));
    }

    const HttpReply json = get("/status.json", status);
    EXPECT_EQ(json.contentType, "application/json");
    // Both sides are parsed before comparing, so whitespace and the order of object keys do not
    // matter. The order of connectionProfiles does, because it is an array.
    EXPECT_EQ(nlohmann::json::parse(json.body), nlohmann::json::parse(R"({
        "name": "Reference connector", "version": "1.2.3", "state": "running",
        "url": "http://127.0.0.1:8080/", "requestsAnswered": 7,
        "connectionProfiles": [{"name": "office", "state": "running"}, {"name": "lab", "state": "stopped"}],
        "serviceFilter": {"echo": {"text": "hello", "enabled": true}, "legacy": {"text": "v1", "enabled": false}},
        "lastError": null})"));
}

TEST(StatusPageTest, AStoppedConnectorShowsNoUrlAndFailsTheHealthCheck) {
    ConnectorStatus status;
    status.name = "Reference connector";
    status.lastError = "Cannot listen on 127.0.0.1:80: bind failed: Permission denied";
    // Any state but "running" tried here must give 503, including the two transitional ones, while
    // the body still names the exact state.
    for (const char* state : {"stopped", "starting", "stopping"}) {
        SCOPED_TRACE(state);
        status.state = state;
        const HttpReply health = get("/health", status);
        EXPECT_EQ(health.status, 503);
        EXPECT_EQ(health.body, std::string(state) + "\n");
    }
    EXPECT_EQ(get("/health", runningStatus()).status, 200);
    EXPECT_EQ(get("/health", runningStatus()).body, "running\n");

    // The loop above left the state at "stopping", so it is set again before the pages are read.
    status.state = "stopped";
    const std::string text = get("/", status).body;
    EXPECT_THAT(text, Not(HasSubstr("URL:")));
    // One string spans three lines, which proves that empty lists collapse to "none" on the
    // heading's own line and that the error follows them directly.
    EXPECT_THAT(text, HasSubstr("Connection profiles: none\nService filter: none\nLast error: Cannot listen"));
    EXPECT_THAT(get("/", status, "text/html").body, HasSubstr("<p id=\"last-error\" class=\"error\">Cannot listen"));
    const auto json = nlohmann::json::parse(get("/status.json", status).body);
    EXPECT_TRUE(json.at("url").is_null());
    EXPECT_EQ(json.at("lastError"), status.lastError);
}

TEST(StatusPageTest, BrowsersGetHtmlAndEveryoneElsePlainText) {
    struct Case {
        const char* accept;
        bool html;
    };
    const Case cases[] = {
        {"", false},
        {"*/*", false},
        {"text/plain", false},
        {"text/html", true},
        {browserAccept, true},
        {"application/xhtml+xml", true},
        {"TEXT/HTML ; level=1", true},
        {"text/plain, text/html;q=0.5", true},
        {"text/html;q=0, */*", false},
        {"text/html; q=0.0", false},
        {"text/html;q=0.5", true},
        {"text/htmlx", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accept);
        const HttpReply reply = get("/", runningStatus(), c.accept);
        EXPECT_EQ(reply.contentType, c.html ? "text/html; charset=utf-8" : "text/plain; charset=utf-8");
        // Vary is expected on the plain text reply too: both forms share one URL, and a cache that
        // did not key on Accept could hand a browser's page to another client.
        EXPECT_EQ(headerOf(reply, "Vary"), "Accept");
    }
}

TEST(StatusPageTest, RoutesGetAndHeadOnly) {
    struct Case {
        const char* method;
        const char* target;
        int status;
    };
    // Paths match exactly once the query is cut off, so "/health?x" is found but "/status.json/"
    // and "//" are not. A known path with another method gives 405 instead of 404.
    const Case cases[] = {
        {"GET", "/", 200},
        {"HEAD", "/", 200},
        {"GET", "/status.json", 200},
        {"HEAD", "/health", 200},
        {"GET", "/health?x", 200},
        {"GET", "/missing", 404},
        {"HEAD", "/missing", 404},
        {"GET", "/status.json/", 404},
        {"GET", "//", 404},
        {"POST", "/", 405},
        {"DELETE", "/health", 405},
        {"PUT", "/status.json", 405},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const HttpReply reply = statusReply(HttpRequest{c.method, c.target, ""}, runningStatus());
        EXPECT_EQ(reply.status, c.status);
        // A 405 has to list the permitted methods; the other replies must carry no Allow header.
        EXPECT_EQ(headerOf(reply, "Allow"), c.status == 405 ? "GET, HEAD" : "");
    }
}

// Configured texts can hold anything: control characters must not forge
// lines or markup, and invalid UTF-8 must not reach a UTF-8 page.
TEST(StatusPageTest, ConfiguredTextsCannotForgeLinesMarkupOrInvalidUtf8) {
    ConnectorStatus status = runningStatus();
    status.profiles = {{"a\r\nState: hacked", true}, {"<b>bold</b>\x1b[31m", false}};
    // The value holds a lead byte without its continuation (C3 before an opening bracket), the
    // line separator U+2028, a literal backslash followed by n, and the control character U+009B.
    // The key ends in FF, which never occurs in UTF-8.
    status.serviceFilter = {{"key\xff", {"text\xc3\x28 \xe2\x80\xa8 \\n \xc2\x9b", true}}};

    const std::string text = get("/", status).body;
    EXPECT_THAT(text, HasSubstr("  a\\r\\nState: hacked (running)\n"));
    EXPECT_THAT(text, HasSubstr("  <b>bold</b>\\x1B[31m (stopped)\n"));
    // Only the broken byte becomes U+FFFD; the bracket after it survives. The literal backslash is
    // doubled, so it cannot be mistaken for an escaped line break.
    EXPECT_THAT(text, HasSubstr("  key\xef\xbf\xbd = text\xef\xbf\xbd( \\u2028 \\\\n \\u009B (enabled)\n"));
    // Four lines of facts, two headings, two profiles and one filter entry make 9. A line break
    // let through from a profile name would raise the count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);

    const std::string html = get("/", status, "text/html").body;
    EXPECT_THAT(html, HasSubstr("<td>a\\r\\nState: hacked</td>"));
    EXPECT_THAT(html, HasSubstr("<td>&lt;b&gt;bold&lt;/b&gt;\\x1B[31m</td>"));
    EXPECT_THAT(html, Not(HasSubstr("<b>")));

    const std::string json = get("/status.json", status).body;
    const auto parsed = nlohmann::json::parse(json);
    // JSON has its own escaping, so a parser must get the original characters back, with only the
    // invalid bytes replaced.
    EXPECT_EQ(parsed.at("connectionProfiles").at(0).at("name"), "a\r\nState: hacked");
    EXPECT_EQ(parsed.at("serviceFilter").at("key\xef\xbf\xbd").at("text"),
              "text\xef\xbf\xbd( \xe2\x80\xa8 \\n \xc2\x9b");

    for (const std::string* page : {&text, &html, &json}) {
        EXPECT_TRUE(utf8::is_valid(page->begin(), page->end())) << *page;
        // The test for c >= 0 matters where char is signed: bytes of multi-byte characters are
        // negative there and would otherwise count as being below 0x20.
        EXPECT_EQ(std::count_if(page->begin(), page->end(),
                                [](char c) { return (c >= 0 && c < 0x20 && c != '\n') || c == 0x7f; }),
                  0)
            << *page;
    }
}

}  // namespace
}  // namespace reference
