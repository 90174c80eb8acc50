#include "RegistryFixture.hpp"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace registry_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Turns a copy of a bundle into what the other framework builds; returns the
// framework the plug-in host must name.
std::string makeForeign(const fs::path& bundle) {
#if REGISTRY_EMBEDDED_FRAMEWORK
    // CppMicroServices 3 appends its resources as a zip archive; an empty
    // archive is its end-of-central-directory record alone.
    std::ofstream(bundle, std::ios::binary | std::ios::app) << std::string("PK\x05\x06", 4) << std::string(18, '\0');
    return "built for CppMicroServices 3";
#else
    (void)bundle;  // it already needs the embedded framework's library
    return "built for the embedded plug-in framework";
#endif
}

using ForeignBundle = RegistryFixture;

// Loading the foreign bundle would end the process; the host must skip it
// and go on with the other bundles.
TEST_F(ForeignBundle, IsSkippedUnloadedWithARecordNamingTheFileAndItsFramework) {
    const fs::path foreign = root.addBundle(files::foreignBundle, "liba_foreign.so");
    const std::string builtFor = makeForeign(foreign);
    root.addBundle(files::emptyBundle, "libb_empty.so");

    const auto bundles = platform::PluginHost::startBundlesIn({root.bundleDirectory().u16string(), false});

    ASSERT_EQ(bundles.size(), 1u);
    EXPECT_EQ(fs::u8path(bundles[0].GetLocation()).filename(), "libb_empty.so");
    const auto logged = hostRecordsAt(DiagnosticSeverity::error);
    ASSERT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
    EXPECT_EQ(logged[0].severity, DiagnosticSeverity::error);
    EXPECT_THAT(logged[0].text, HasSubstr("'" + foreign.u8string() + "'"));
    EXPECT_THAT(logged[0].text, HasSubstr(builtFor));
}

}  // namespace
}  // namespace registry_test
