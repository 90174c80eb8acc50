// The factory installed in a process is shut down when the process returns
// from main, even though its code lives in a bundle.
#include "BootstrapRoot.hpp"
#include "Environment.hpp"
#include "FileLines.hpp"
#include "RegistryTestFiles.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace registry_test {
namespace {

using ::testing::ElementsAreArray;
using test_support::linesOf;
using test_support::setEnvironment;

// Runs `command` through the shell and returns the program's exit status.
int runProgram(const std::string& command) {
    const int status = std::system(command.c_str());
#if defined(_WIN32)
    return status;
#else
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

struct ExitCase {
    const char* name;
    const char* options;
    bool shutdownThrows;
    std::vector<std::string> proof;
    std::vector<std::string> errorOutput;
};

TEST(ExitShutdown, ProcessReturningFromMainShutsTheBundlesFactoryDownAndExitsCleanly) {
    const ExitCase cases[] = {
        {"boot only", "", false, {"shutdown 20000", "destroyed"}, {}},
        {"two joins before exit",
         " --join-twice",
         false,
         {"shutdown 20000", "shutdown 20000", "shutdown 20000", "destroyed"},
         {}},
        // Unload must not terminate the process: the failure is reported.
        {"shutdown throws at exit",
         "",
         true,
         {"shutdown 20000", "destroyed"},
         {"Connector factory shutdown at unload failed: shutdown refused"}},
    };
    for (const auto& exitCase : cases) {
        SCOPED_TRACE(exitCase.name);
        BootstrapRoot root;
        root.addBundle(files::exitBundle);
        const auto proof = root.root() / "proof.txt";
        const auto errors = root.root() / "stderr.txt";
        setEnvironment("REGISTRY_EXIT_PROOF", proof.u8string().c_str());
        setEnvironment("REGISTRY_EXIT_SHUTDOWN_THROWS", exitCase.shutdownThrows ? "1" : nullptr);
        const std::string command = "\"" REGISTRY_BOOT_PROBE "\" \"" + root.root().u8string() + "\"" +
                                    exitCase.options + " 2> \"" + errors.u8string() + "\"";

        EXPECT_EQ(runProgram(command), 0) << command;
        EXPECT_THAT(linesOf(proof), ElementsAreArray(exitCase.proof));
        EXPECT_THAT(linesOf(errors), ElementsAreArray(exitCase.errorOutput));
    }
    setEnvironment("REGISTRY_EXIT_PROOF", nullptr);
    setEnvironment("REGISTRY_EXIT_SHUTDOWN_THROWS", nullptr);
}

// A thread's thread_local objects and the process's statics may be destroyed
// after the library's own per-thread clean-up; a getConnector from there,
// racing others and a replacement of the factory, must still keep the
// factory it calls alive.
TEST(ExitShutdown, GetConnectorFromThreadOrProcessCleanUpWhileOthersCallIt) {
    for (const char* mode : {"thread-exit", "process-exit"}) {
        SCOPED_TRACE(mode);
        BootstrapRoot scratch(false);
        const auto errors = scratch.root() / "stderr.txt";
        const std::string command =
            "\"" REGISTRY_LATE_CALL_PROBE "\" " + std::string(mode) + " 2> \"" + errors.u8string() + "\"";

        EXPECT_EQ(runProgram(command), 0) << command;
        EXPECT_THAT(linesOf(errors), ElementsAreArray(std::vector<std::string>())) << command;
    }
}

}  // namespace
}  // namespace registry_test
