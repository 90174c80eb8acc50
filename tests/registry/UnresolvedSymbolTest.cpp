// A bundle that calls a function no library defines: the boot reports it and
// fails, in a process of its own, instead of the loader ending the process.
#include "BootstrapRoot.hpp"
#include "ChildProcess.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace registry_test {
namespace {

using test_support::ChildProcess;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

TEST(UnresolvedSymbol, FailsTheBundlesStartNamingFileAndSymbolAndTheBootFails) {
    BootstrapRoot root;
    const auto bundle = root.addBundle(UNRESOLVED_SYMBOL_BUNDLE);

    ChildProcess probe(REGISTRY_BOOT_PROBE, {root.root().u8string()}, {{"CONNECTOR_LOG", "error"}});
    const std::optional<int> status = probe.waitForExit(std::chrono::seconds(30));

    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1) << "the probe exits 1 when getConnector throws\n" << probe.errors();
    EXPECT_THAT(probe.output(), IsEmpty());
    EXPECT_THAT(probe.errors(), HasSubstr("[plugin_host] error cannot start bundle"));
    EXPECT_THAT(probe.errors(), HasSubstr(bundle.u8string() + ": undefined symbol: "
                                                              "connector_test_function_no_library_defines)"));
    EXPECT_THAT(probe.errors(), Not(HasSubstr("Bad file descriptor")));
    EXPECT_THAT(probe.errors(), HasSubstr("Unable to initialize Connector: no connector bootstrap bundle found"));
}

}  // namespace
}  // namespace registry_test
