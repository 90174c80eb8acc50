// What hosts that set up no Boost.Log sink of their own see of the library's
// records, each host in a process of its own: on standard output never
// anything, on standard error only what CONNECTOR_LOG asks for; and records
// written while the process exits never end it.
#include "ChildProcess.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using test_support::ChildProcess;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::MatchesRegex;

// Applies to each child process separately, not to the whole table.
constexpr std::chrono::seconds timeout{30};

// One console line: "12:34:56.789 [channel] level <text>".
std::string consoleLine(const std::string& channelAndLevel, const std::string& text) {
    // Both arguments are pieces of a regular expression, so callers escape brackets and
    // parentheses. Digits are written as [0-9] because POSIX syntax has no \d. The " +" takes the
    // padding after the level and any indentation; a text that starts with spaces, such as "
    // logged in main", demands at least that many more.
    return R"(^[0-9:]{8}\.[0-9]{3} \[)" + channelAndLevel + " +" + text + "$";
}

const std::string bootFailure =
    R"(Unable to initialize Connector: no connector bootstrap bundle found \(likely missing connector umbrella\))";

// One run of a probe program and what it must leave behind: the exit status and standard output
// are compared exactly, the error lines by pattern and in order.
struct HostCase {
    const char* name;
    std::string program;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    int status;
    std::string output;
    std::vector<std::string> errorLines;  // regular expressions, one per line
};

// Only names a path; nothing here creates it, so a boot from this root finds no bundles.
std::filesystem::path rootWithoutBundles() {
    return std::filesystem::temp_directory_path() / "connector-diagnostics-no-such-root";
}

// An install root whose bootstrap directory holds one file that is no bundle.
class RootWithABrokenFile {
public:
    RootWithABrokenFile() {
        std::filesystem::create_directories(brokenFile.parent_path());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before a child process looks at it.
        std::ofstream(brokenFile) << "not a library";
    }
    // Removes the whole tree, so the object has to outlive the child processes that use the root.
    ~RootWithABrokenFile() { std::filesystem::remove_all(root); }

    // Must be declared before brokenFile, which is built from it, because members are initialised
    // in order of declaration. The process id keeps test runs at the same time apart.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("connector-diagnostics-root-" + std::to_string(getpid()));
    const std::filesystem::path brokenFile =
        root / "bin" / "linux64" / "connector_bootstrap_plugins" / "libnot_a_bundle.so";
};

TEST(HostProcess, RecordsReachOnlyTheConsoleAskedForAndNeverEndTheProcess) {
    const std::string root = rootWithoutBundles().u8string();
    const RootWithABrokenFile broken;
    // The pattern leaves the rest of the message open, so the test does not depend on the wording
    // of the reason.
    const std::string brokenFileRecord = consoleLine(R"(plugin_host\] error)", "cannot install bundle.*");
    const std::string join = R"(void connector::joinShutdownOrLeak\(\))";
    // The two at-exit cases with levels set list their lines twice, because the same work is
    // expected to be reported in full both times. An empty list of error lines means that standard
    // error must stay empty, which the comparison of sizes below enforces.
    const HostCase cases[] = {
        {"a host without a sink gets no output", DIAGNOSTICS_HOST_PROBE, {"boot", root}, {}, 3, "", {}},
        {"CONNECTOR_LOG prints each enabled record once on standard error",
         DIAGNOSTICS_HOST_PROBE,
         {"boot", root},
         {{"CONNECTOR_LOG", "error"}},
         3,
         "",
         {consoleLine(R"(connector\] error)", bootFailure)}},
        {"a traced call from a static destructor is traced and goes on",
         DIAGNOSTICS_HOST_PROBE,
         {"join-at-exit"},
         {{"CONNECTOR_LOG", "trace"}},
         0,
         "joined at exit\n",
         {consoleLine(R"(connector\] enter)", join), consoleLine(R"(connector\] exit)", join),
          consoleLine(R"(connector\] enter)", join), consoleLine(R"(connector\] exit)", join)}},
        {"a boot from a static destructor reports as the boot in main does",
         DIAGNOSTICS_HOST_PROBE,
         {"boot-at-exit", broken.root.u8string()},
         {{"CONNECTOR_LOG", "error"}},
         3,
         "booted at exit\n",
         {brokenFileRecord, consoleLine(R"(connector\] error)", bootFailure), brokenFileRecord,
          consoleLine(R"(connector\] error)", bootFailure)}},
        {"records made after Boost.Log's thread storage is gone are dropped",
         DIAGNOSTICS_LATE_LOGGER_PROBE,
         {},
         {{"CONNECTOR_LOG", "all"}},
         0,
         "traced at exit\n",
         {consoleLine(R"(probe\] enter)", R"(int main\(\))"), consoleLine(R"(probe\] error)", "  logged in main"),
          consoleLine(R"(probe\] exit)", R"(int main\(\))")}},
    };
    for (const HostCase& host : cases) {
        SCOPED_TRACE(host.name);
        ChildProcess child(host.program, host.arguments, host.environment);
        const std::optional<int> status = child.waitForExit(timeout);
        // Has to stop the test here, since the next line reads the value; a child that did not
        // exit in time has none.
        ASSERT_TRUE(status.has_value()) << "no exit; errors:\n" << child.errors();
        EXPECT_EQ(*status, host.status) << child.errors();
        EXPECT_EQ(child.output(), host.output);
        const std::vector<std::string> lines = ChildProcess::lines(child.errors());
        // A missing or extra line is a failure in itself, and equal sizes keep the index in the
        // loop below within both vectors.
        ASSERT_EQ(lines.size(), host.errorLines.size()) << child.errors();
        for (std::size_t index = 0; index < lines.size(); ++index) {
            EXPECT_THAT(lines[index], MatchesRegex(host.errorLines[index]));
        }
    }
}

}  // namespace
