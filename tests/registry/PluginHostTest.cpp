/*
 * Lays bundle files out in directories, lets the plug-in host start them, and compares the bundles
 * it returns and the records it logs on "plugin_host" with exact expectations. The Host tests go
 * through the fixture, which gives the host a framework and an install root before a test and
 * takes both back afterwards. They cover the order of starting, skipped and unreadable files,
 * refused paths and the sources of the install root. The SharedFramework tests run without the
 * fixture, so they call resetForTesting() themselves to undo replacements of that process-wide
 * state.
 */
#include "Environment.hpp"
#include "RegistryFixture.hpp"

#include <platform/PathUtil.hpp>

#include <cppmicroservices/BundleContext.h>

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace registry_test {
namespace {

namespace fs = std::filesystem;
using platform::PluginHost;
using ::testing::ElementsAre;
using test_support::setEnvironment;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The path is relative, and its last member, true, confines it to the install root. It has to lead
// to the directory that root.bundleDirectory() names, because the tests expect that directory in
// the records.
platform::Path bootstrapPath() {
    platform::Path path{platform::PathUtil::nativeForm(u"bin", true), true};
    platform::PathUtil::appendComponent(path.text, platform::platformComponent, true);
    platform::PathUtil::appendComponent(path.text, u"connector_bootstrap_plugins", true);
    return path;
}

using Host = RegistryFixture;

Record hostInfo(const std::string& text) { return Record{"plugin_host", DiagnosticSeverity::info, 0, text}; }

// The outcome follows the closing quote directly, so a caller passes its own separator, as in ":
// no such directory".
Record lookingIn(const fs::path& directory, const std::string& outcome = "") {
    return hostInfo("looking for bundles in '" + directory.u8string() + "'" + outcome);
}

Record started(const std::string& name, const fs::path& file) {
    return hostInfo("installed and started bundle '" + name + "' (" + file.u8string() + ")");
}

TEST_F(Host, StartsTheBundleFilesOfTheDirectoryInFileNameOrder) {
    // The files are added in the order c, a, b, and sorting by bundle name would give b, c, a
    // (registry_empty, registry_factory, registry_second_factory). The expected a, b, c can
    // therefore come from neither of these orders.
    root.addBundle(files::factoryBundle, "libc.so");
    root.addBundle(files::secondFactoryBundle, "liba.so");
    root.addBundle(files::emptyBundle, "libb.so");
    root.addFile("README.txt", "not named like a bundle file: neither taken nor reported");

    const auto bundles = PluginHost::startBundlesIn(bootstrapPath());

    std::vector<std::string> names;
    for (const auto& bundle : bundles) {
        names.push_back(fs::u8path(bundle.GetLocation()).filename().u8string());
        EXPECT_EQ(bundle.GetState(), cppmicroservices::Bundle::STATE_ACTIVE) << bundle.GetLocation();
    }
    EXPECT_THAT(names, ElementsAre("liba.so", "libb.so", "libc.so"));
    const fs::path directory = root.bundleDirectory();
    EXPECT_THAT(records.all(),
                ElementsAre(lookingIn(directory), started("registry_second_factory", directory / "liba.so"),
                            started("registry_empty", directory / "libb.so"),
                            started("registry_factory", directory / "libc.so")));
}

TEST_F(Host, SkipsOtherEntriesNamedLikeBundleFilesWithAnInfoRecordEach) {
    const fs::path directory = root.bundleDirectory();
    // The letters a to d fix the order of the records. The valid bundle sorts last, so its start
    // shows that a skipped entry does not end the scan.
    fs::create_directory(directory / "liba_folder.so");
    fs::create_symlink(directory / "missing.so", directory / "libb_dangling.so");
    // A link that names itself can never be resolved, unlike the dangling link above, whose target
    // simply does not exist.
    fs::create_symlink(directory / "libc_loop.so", directory / "libc_loop.so");
    root.addBundle(files::emptyBundle, "libd.so");

    const auto bundles = PluginHost::startBundlesIn(bootstrapPath());

    EXPECT_EQ(bundles.size(), 1u);
    const auto skipped = [&directory](const std::string& name, const std::string& reason) {
        return hostInfo("skipped '" + (directory / name).u8string() + "': " + reason);
    };
    EXPECT_THAT(records.all(), ElementsAre(lookingIn(directory), skipped("liba_folder.so", "a directory"),
                                           skipped("libb_dangling.so", "a symbolic link to nothing"),
                                           skipped("libc_loop.so", "a symbolic link loop"),
                                           started("registry_empty", directory / "libd.so")));
}

#if !defined(_WIN32)
TEST_F(Host, ReportsAFileItCannotReadAndWhy) {
    const fs::path unreadable = root.addBundle(files::emptyBundle, "libunreadable.so");
    fs::permissions(unreadable, fs::perms::none);
    // The superuser reads any file: try as an ordinary user instead.
    const uid_t user = geteuid();
    // An ordinary user passes on the first operand and keeps its identity; for user 0 the
    // effective user is switched until the host has run.
    ASSERT_TRUE(user != 0 || seteuid(65534) == 0);

    const auto bundles = PluginHost::startBundlesIn(bootstrapPath());

    // Restored before the checks and the fixture's clean-up, which would otherwise run as the
    // other user. For an ordinary user this sets the same id again.
    ASSERT_EQ(seteuid(user), 0);
    EXPECT_THAT(bundles, IsEmpty());
    EXPECT_THAT(hostRecordsAt(DiagnosticSeverity::error),
                ElementsAre(Record{"plugin_host", DiagnosticSeverity::error, 0,
                                   "cannot install bundle '" + unreadable.u8string() +
                                       "': cannot be read (Permission denied)"}));
}
#endif

// An empty directory leaves the plain record, while a removed one adds the outcome to it. Neither
// case throws.
TEST_F(Host, MissingOrEmptyDirectoryGivesNoBundleAndARecordOfWhereItLooked) {
    EXPECT_THAT(PluginHost::startBundlesIn(bootstrapPath()), IsEmpty());
    fs::remove_all(root.bundleDirectory());
    EXPECT_THAT(PluginHost::startBundlesIn(bootstrapPath()), IsEmpty());
    EXPECT_THAT(records.all(), ElementsAre(lookingIn(root.bundleDirectory()),
                                           lookingIn(root.bundleDirectory(), ": no such directory")));
}

TEST_F(Host, StartingTheSameDirectoryAgainGivesTheSameBundles) {
    root.addBundle(files::emptyBundle);

    const auto first = PluginHost::startBundlesIn(bootstrapPath());
    const auto again = PluginHost::startBundlesIn(bootstrapPath());

    // Comparing the vectors checks the order as well as the bundles; the size check below rules
    // out two empty results being equal.
    EXPECT_EQ(first, again);
    EXPECT_EQ(first.size(), 1u);
}

TEST_F(Host, PathsThatLeaveTheInstallRootAreRefusedAndReported) {
    // Counted from the install root, "bin" goes one level down, the first ".." returns to the root
    // and the second one leaves it.
    const platform::Path escaping{u"bin/../../elsewhere", true};

    EXPECT_THROW(PluginHost::startBundlesIn(escaping), std::invalid_argument);

    const auto logged = records.on("plugin_host");
    // A single record means the path is refused before the host logs that it is looking anywhere.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].severity, DiagnosticSeverity::error);
    EXPECT_THAT(logged[0].text, HasSubstr("must stay inside the install root"));
}

TEST_F(Host, UnconfinedAbsoluteDirectoryIsUsedAsItIs) {
    // The fixture's own root stays set as the install root, so the parent path checked below tells
    // which of the two directories was used.
    BootstrapRoot elsewhere;
    elsewhere.addBundle(files::emptyBundle);

    const auto bundles = PluginHost::startBundlesIn({elsewhere.bundleDirectory().u16string(), false});

    ASSERT_EQ(bundles.size(), 1u);
    EXPECT_EQ(fs::u8path(bundles[0].GetLocation()).parent_path(), elsewhere.bundleDirectory());
}

TEST_F(Host, InstallRootComesFromTheSetterThenTheEnvironmentThenTheLibrarysLocation) {
    // Links are resolved first, then two steps up lead from the library file to its directory and
    // from there to the root.
    const fs::path libraryRoot = fs::canonical(files::platformLibrary).parent_path().parent_path();
    BootstrapRoot fromEnvironment(false);

    setEnvironment("CONNECTOR_ROOT", fromEnvironment.root().u8string().c_str());
    EXPECT_EQ(PluginHost::installRoot(), root.root()) << "the setter must win";
    // An empty path withdraws the setter's value. The test removes the winning source at each
    // step, so the next one in line has to show.
    PluginHost::setInstallRoot({});
    EXPECT_EQ(PluginHost::installRoot(), fromEnvironment.root());
    setEnvironment("CONNECTOR_ROOT", nullptr);
    EXPECT_EQ(PluginHost::installRoot(), libraryRoot);
}

TEST_F(Host, RelativeRootFromTheEnvironmentIsRefused) {
    PluginHost::setInstallRoot({});
    setEnvironment("CONNECTOR_ROOT", "relative/root");

    EXPECT_THROW(PluginHost::startBundlesIn(bootstrapPath()), std::runtime_error);
    // Cleared ahead of the checks because a failing ASSERT leaves the test at once, and the
    // variable would stay set for later tests in this process.
    setEnvironment("CONNECTOR_ROOT", nullptr);

    const auto logged = records.on("plugin_host");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_THAT(logged[0].text, HasSubstr("CONNECTOR_ROOT must be an absolute path"));
}

TEST(SharedFramework, IsCreatedOnceStartedAndSharedByConcurrentFirstCallers) {
    PluginHost::resetForTesting();
    // Sized before the threads start, so no slot moves and each thread writes its own element
    // without a lock. The slots may be read once all threads are joined.
    std::vector<std::shared_ptr<cppmicroservices::Framework>> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen) {
        threads.emplace_back([&slot] { slot = PluginHost::sharedFramework(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(std::set<std::shared_ptr<cppmicroservices::Framework>>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(seen[0]->GetState(), cppmicroservices::Bundle::STATE_ACTIVE);
    EXPECT_TRUE(seen[0]->GetBundleContext());
}

TEST(SharedFramework, TestSeamsReplaceItUntilReset) {
    const auto own = PluginHost::sharedFramework();
    // Null counts as a replacement too: the host hands it out instead of falling back to its own
    // framework.
    PluginHost::setFrameworkForTesting(nullptr);
    EXPECT_EQ(PluginHost::sharedFramework(), nullptr);
    const auto replacement = startedFramework();
    PluginHost::setFrameworkForTesting(replacement);
    EXPECT_EQ(PluginHost::sharedFramework(), replacement);

    PluginHost::resetForTesting();

    // The reset drops the replacement but keeps the framework the process already shares, so the
    // same pointer comes back.
    EXPECT_EQ(PluginHost::sharedFramework(), own);
    replacement->Stop();
}

}  // namespace
}  // namespace registry_test
