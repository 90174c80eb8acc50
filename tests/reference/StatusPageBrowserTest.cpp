// connector_server's status page as a person sees it: loaded in headless
// Chromium, whose rendered DOM must show the state, the profile and the
// filter entry, and whose screenshot is kept in the build folder.
//
// Chromium is taken from CONNECTOR_TEST_CHROMIUM, or found on PATH as
// chromium, chromium-browser or google-chrome; without it the test skips.
#include "ChildProcess.hpp"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_support::ChildProcess;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::chrono::seconds timeout{60};

std::optional<fs::path> findChromium() {
    if (const char* configured = std::getenv("CONNECTOR_TEST_CHROMIUM")) {
        return fs::path(configured);
    }
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
            const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

// A headless Chromium run on a profile folder of its own, which it removes.
class HeadlessChromium {
public:
    explicit HeadlessChromium(fs::path chromiumProgram) : program(std::move(chromiumProgram)) {
        std::string folder = (fs::temp_directory_path() / "connector-chromium-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) {
            throw std::runtime_error("cannot create a Chromium profile folder in " +
                                     fs::temp_directory_path().string());
        }
        profileFolder = folder;
    }
    HeadlessChromium(const HeadlessChromium&) = delete;
    HeadlessChromium& operator=(const HeadlessChromium&) = delete;
    ~HeadlessChromium() {
        std::error_code ignored;
        fs::remove_all(profileFolder, ignored);
    }

    // Runs Chromium with `arguments` after the common flags; returns its
    // standard output, or nothing (after a test failure) when it failed.
    std::optional<std::string> run(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {"--headless",
                                        "--disable-gpu",
                                        "--disable-quic",
                                        "--no-first-run",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--user-data-dir=" + profileFolder.string()};
        // Chromium refuses to run as root inside its sandbox.
        if (::geteuid() == 0) {
            all.push_back("--no-sandbox");
        }
        all.insert(all.end(), arguments.begin(), arguments.end());
        ChildProcess chromium(program.string(), all);
        const std::optional<int> status = chromium.waitForExit(timeout);
        if (status != 0) {
            ADD_FAILURE() << program << " failed (status " << (status ? std::to_string(*status) : "timeout") << "):\n"
                          << chromium.errors();
            return std::nullopt;
        }
        return chromium.output();
    }

private:
    fs::path program;
    fs::path profileFolder;
};

TEST(StatusPageInBrowser, ShowsTheStateTheProfileAndTheFilter) {
    const std::optional<fs::path> chromium = findChromium();
    if (!chromium) {
        GTEST_SKIP() << "Chromium not found (CONNECTOR_TEST_CHROMIUM unset, no chromium, chromium-browser or "
                        "google-chrome on PATH): install Debian's chromium, as scripts/install-deps.sh does";
    }
    ChildProcess server(CONNECTOR_SERVER, {"--profile", "lab <1>", "--filter", "echo=hello & welcome:on"},
                        {{"CONNECTOR_LOG", "none"}});
    const std::optional<std::string> urlLine = server.waitForOutputLineStartingWith("URL: ", timeout);
    ASSERT_TRUE(urlLine.has_value()) << server.output() << server.errors();
    const std::string url = urlLine->substr(5);

    HeadlessChromium browser(*chromium);
    const std::optional<std::string> dom = browser.run({"--dump-dom", url});
    ASSERT_TRUE(dom.has_value());
    EXPECT_THAT(*dom, HasSubstr("<dd id=\"state\" class=\"running\">running</dd>")) << *dom;
    EXPECT_THAT(*dom, HasSubstr("<td>lab &lt;1&gt;</td><td class=\"running\">running</td>")) << *dom;
    EXPECT_THAT(*dom, HasSubstr("<td>echo</td><td>hello &amp; welcome</td><td class=\"enabled\">enabled</td>")) << *dom;
    EXPECT_THAT(*dom, Not(HasSubstr("<script")));

    std::remove(SCREENSHOT_PATH);
    ASSERT_TRUE(browser.run({"--window-size=1024,768", std::string("--screenshot=") + SCREENSHOT_PATH, url}));
    std::ifstream screenshot(SCREENSHOT_PATH, std::ios::binary);
    std::string signature(8, '\0');
    screenshot.read(signature.data(), 8);
    EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n") << "no PNG at " << SCREENSHOT_PATH;
    RecordProperty("screenshot", SCREENSHOT_PATH);

    server.signalWhenWaiting(SIGTERM);
    EXPECT_EQ(server.waitForExit(timeout), 0) << server.errors();
}

}  // namespace
