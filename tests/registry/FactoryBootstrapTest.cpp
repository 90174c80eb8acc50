/*
 * Drives the first connector::getConnector call through the boot that finds, starts and queries
 * plug-in bundles. A test puts bundle files under the fixture's root, calls getConnector, then
 * checks the installed factory, the exception message and the records captured from the
 * "connector" and "plugin_host" components. Bundles must be in place before the call, because the
 * boot happens inside it. Two tables run the same checks over many arrangements: one for the ways
 * a boot can fail, one for what the host reports about the factories it found.
 */
#include "RegistryFixture.hpp"

#include <cppmicroservices/BundleContext.h>

#include <gmock/gmock.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

namespace registry_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using BootFixture = RegistryFixture;

TEST_F(BootFixture, BootInstallsTheBundlesFactoryAndHandsOutItsConnector) {
    // The path is kept because the host's records quote it in full.
    const std::string file = root.addBundle(files::factoryBundle).u8string();

    const auto connectorApi = connector::getConnector();

    const auto factory = installedRecordingFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->getName(), "first");
    ASSERT_NE(connectorApi, nullptr);
    EXPECT_EQ(connectorApi->getName(), "first");
    // Exactly one call shows that getConnector asked the factory once and that the boot itself did
    // not request a connector beforehand.
    EXPECT_EQ(factory->connectorCalls(), 1);
    EXPECT_THAT(factory->shutdownLimits(), IsEmpty());

    const auto hostRecord = [](const std::string& text) {
        return Record{"plugin_host", DiagnosticSeverity::info, 0, text};
    };
    EXPECT_THAT(records.on("plugin_host"),
                ElementsAre(hostRecord("looking for bundles in '" + root.bundleDirectory().u8string() + "'"),
                            hostRecord("installed and started bundle 'registry_factory' (" + file + ")"),
                            hostRecord("took the 'connector::detail::ConnectorFactory' of bundle 'registry_factory' (" +
                                       file + "), ranking 0, first of 1")));
    const auto logged = records.on("connector");
    // The lookup message sits one level deeper than the enter and exit records around it, and
    // nothing else may be logged by the connector.
    EXPECT_THAT(logged, ElementsAre(connectorRecord(DiagnosticSeverity::traceEnter, bootSignature, 0),
                                    connectorRecord(DiagnosticSeverity::info, "Getting ConnectorFactory service.", 1),
                                    connectorRecord(DiagnosticSeverity::traceExit, bootSignature, 0)));
    // The match above does not stop the test when it fails, so the size is asserted before the
    // records are indexed.
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[1].depth, logged[0].depth + 1);
    EXPECT_EQ(logged[2].depth, logged[0].depth);
}

// Declared early to break a cycle: FailureCase holds a function taking a BootFailure&, while
// BootFailure names FailureCase as its parameter type.
class BootFailure;

// One way to make the boot fail. `arrange` prepares the fixture, `reason` is the part of the
// message that bootFailure() wraps, and `looksUpServices` says whether the boot gets as far as
// asking for the factory service, which changes the records to expect.
struct FailureCase {
    const char* name;
    std::function<void(BootFailure&)> arrange;
    std::string reason;
    bool looksUpServices;
};

// Found by GoogleTest through argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

// The arrange functions are lambdas outside the class and can call public members only, so this
// class offers them the root and the start counter through public methods.
class BootFailure : public RegistryFixture, public ::testing::WithParamInterface<FailureCase> {
public:
    BootstrapRoot& installRoot() { return root; }
    void replaceBundleStartByCounter() { countBundleStarts(); }
};

// The text "host failure" must not become the reason: the table expects the generic "unknown error
// initializing Connector" for it.
std::vector<cppmicroservices::Bundle> throwStandardException(const platform::Path&) {
    throw std::logic_error("host failure");
}

// An int is not derived from std::exception, so a handler for that type alone would let it escape
// from the boot.
std::vector<cppmicroservices::Bundle> throwNonStandardException(const platform::Path&) { throw 42; }

// An empty folder, a missing one and one holding only notes.txt share a reason, since none of them
// yields a bundle to start. Only BundlesWithoutFactory gets past that point: its bundle starts,
// and the service lookup then finds nothing.
const FailureCase failureCases[] = {
    {"EmptyDirectory", [](BootFailure&) {}, noBundleReason, false},
    {"MissingDirectory", [](BootFailure& test) { std::filesystem::remove_all(test.installRoot().bundleDirectory()); },
     noBundleReason, false},
    {"OnlyFilesWithoutTheLibrarySuffix", [](BootFailure& test) { test.installRoot().addFile("notes.txt", "x"); },
     noBundleReason, false},
    {"BundlesWithoutFactory", [](BootFailure& test) { test.installRoot().addBundle(files::emptyBundle); },
     "bundle did not register a ConnectorFactory", true},
    {"NoFramework",
     [](BootFailure& test) {
         // With the counter in place of the real start, the test can prove that the boot stopped
         // at the framework check and never tried to start bundles.
         test.replaceBundleStartByCounter();
         platform::PluginHost::setFrameworkForTesting(nullptr);
     },
     "CppMicroServices framework is in an invalid state", false},
    {"FrameworkNeverInitialised",
     [](BootFailure& test) {
         test.replaceBundleStartByCounter();
         // NewFramework only creates the framework. It is never initialised here, so it has no
         // valid bundle context, unlike the null framework in the case before, and the reason
         // differs accordingly.
         platform::PluginHost::setFrameworkForTesting(
             std::make_shared<cppmicroservices::Framework>(cppmicroservices::FrameworkFactory().NewFramework()));
     },
     "system bundle context is invalid", false},
    {"HostThrowsStandardException",
     [](BootFailure&) { platform::PluginHost::setBundleStarterForTesting(throwStandardException); },
     "unknown error initializing Connector", false},
    {"HostThrowsAnythingElse",
     [](BootFailure&) { platform::PluginHost::setBundleStarterForTesting(throwNonStandardException); },
     "unknown error initializing Connector", false},
};

TEST_P(BootFailure, IsLoggedAndThrownWithItsReason) {
    const FailureCase& failure = GetParam();
    // Runs in the test body, after the fixture is set up, so it can undo or replace what the
    // fixture prepared.
    failure.arrange(*this);

    EXPECT_EQ(thrownMessage([] { connector::getConnector(); }), bootFailure(failure.reason));

    // A failed boot must leave no factory behind, or the next getConnector would use it instead of
    // booting again.
    EXPECT_EQ(connector::detail::getConnectorFactory(), nullptr);
    // Counts only starts made through the replaced starter. BundlesWithoutFactory does start a
    // bundle, but by the real one, so 0 holds there as well.
    EXPECT_EQ(bundleStarts.load(), 0) << "the boot went on past a failed framework test";
    // Builds the complete sequence: enter, the lookup message if that stage was reached, the
    // error, and the exit marked " [throw]". Comparing whole lists also catches surplus or
    // reordered records.
    std::vector<Record> expected{connectorRecord(DiagnosticSeverity::traceEnter, bootSignature, 0)};
    if (failure.looksUpServices) {
        expected.push_back(connectorRecord(DiagnosticSeverity::info, "Getting ConnectorFactory service.", 1));
    }
    expected.push_back(connectorRecord(DiagnosticSeverity::error, bootFailure(failure.reason), 1));
    expected.push_back(connectorRecord(DiagnosticSeverity::traceExit, bootSignature + " [throw]", 0));
    EXPECT_EQ(records.on("connector"), expected);
    // The host adds an error of its own only when bundles started but none registered a factory.
    // The other failures are reported by the connector alone.
    EXPECT_EQ(hostRecordsAt(DiagnosticSeverity::error).size(), failure.looksUpServices ? 1u : 0u);
}

// The case names become part of the test names, so they must be unique and consist of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Cases, BootFailure, ::testing::ValuesIn(failureCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(BootFixture, DisabledErrorLevelStillThrowsButWritesNoErrorRecord) {
    // Trace covers both the enter and the exit record, so those two remain. Only the error record
    // is filtered, and the exception must keep its full message.
    platform::DiagnosticLogger::setEnabledLevels(DiagnosticSeverity::info | DiagnosticSeverity::trace);

    EXPECT_EQ(thrownMessage([] { connector::getConnector(); }), bootFailure(noBundleReason));

    EXPECT_EQ(records.on("connector"),
              (std::vector<Record>{connectorRecord(DiagnosticSeverity::traceEnter, bootSignature, 0),
                                   connectorRecord(DiagnosticSeverity::traceExit, bootSignature + " [throw]", 0)}));
}

// A failure is not remembered: the root starts empty, a bundle is added after the first call has
// thrown, and the second call must find it.
TEST_F(BootFixture, NextGetConnectorAfterAFailedBootBootsAgain) {
    EXPECT_EQ(thrownMessage([] { connector::getConnector(); }), bootFailure(noBundleReason));

    root.addBundle(files::factoryBundle);
    const auto connectorApi = connector::getConnector();

    ASSERT_NE(connectorApi, nullptr);
    EXPECT_EQ(connectorApi->getName(), "first");
}

TEST_F(BootFixture, FirstOfTwoFactoriesIsInstalledAndTheSecondIsUntouched) {
    root.addBundle(files::factoryBundle);
    root.addBundle(files::secondFactoryBundle);

    const auto connectorApi = connector::getConnector();

    auto context = framework->GetBundleContext();
    // The framework's own order of references serves as the yardstick: the boot has to take the
    // entry at index 0.
    const auto references = context.GetServiceReferences<connector::detail::ConnectorFactory>();
    ASSERT_EQ(references.size(), 2u);
    const auto first = std::dynamic_pointer_cast<RecordingFactory>(context.GetService(references[0]));
    const auto second = std::dynamic_pointer_cast<RecordingFactory>(context.GetService(references[1]));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(connector::detail::getConnectorFactory(), first);
    EXPECT_EQ(connectorApi->getName(), first->getName());
    // Not even a query may reach the factory that was passed over, so the total is checked and not
    // just the connector requests.
    EXPECT_EQ(second->totalCalls(), 0);
}

// One file fails at install and another at start, and neither may keep the good bundle from
// booting. README.txt must cause no record at all, which the count of two errors confirms.
TEST_F(BootFixture, BrokenFilesAreReportedByNameAndCauseWhileTheGoodBundleBoots) {
    const auto notABundle = root.addFile("libnot_a_bundle.so", "plain text, not a library");
    const auto throwing = root.addBundle(files::throwingBundle);
    root.addBundle(files::factoryBundle);
    root.addFile("README.txt", "ignored: not a bundle file name");

    const auto connectorApi = connector::getConnector();
    ASSERT_NE(connectorApi, nullptr);
    EXPECT_EQ(connectorApi->getName(), "first");

    const auto hostRecords = hostRecordsAt(DiagnosticSeverity::error);
    ASSERT_EQ(hostRecords.size(), 2u) << ::testing::PrintToString(hostRecords);
    // The cause is the framework's own text, whatever framework this is.
    const std::string installFailure =
        thrownMessage([&notABundle] { startedFramework()->GetBundleContext().InstallBundles(notABundle.u8string()); });
    // Each record names its file once, then the cause.
    const auto timesNamed = [](const std::string& text, const std::string& file) {
        std::size_t count = 0;
        // The search resumes behind the previous hit, so hits do not overlap. `file` must not be
        // empty, because an empty text would be found at the same place forever.
        for (auto at = text.find(file); at != std::string::npos; at = text.find(file, at + file.size())) {
            ++count;
        }
        return count;
    };
    // The install failure comes first and the start failure second, so the index decides which
    // file and cause to look for.
    EXPECT_EQ(timesNamed(hostRecords[0].text, notABundle.u8string()), 1u) << hostRecords[0].text;
    EXPECT_THAT(hostRecords[0].text, HasSubstr("cannot install bundle"));
    EXPECT_THAT(hostRecords[0].text, HasSubstr(installFailure));
    EXPECT_EQ(timesNamed(hostRecords[1].text, throwing.u8string()), 1u) << hostRecords[1].text;
    EXPECT_THAT(hostRecords[1].text, HasSubstr("cannot start bundle"));
    EXPECT_THAT(hostRecords[1].text, HasSubstr("activator refuses to start"));
}

// What the plug-in host says after the bundles started, for each outcome of the lookup.
struct ProvidersCase {
    const char* name;
    std::vector<const char*> bundles;
    std::vector<std::string> errors;  // "%1" stands for the first bundle's file
    std::string info;                 // empty when none; "%1" as above
};

// Must stay above the table: globals in one source file are initialised in order, and the table
// builds its texts from this string.
const std::string factoryId = "connector::detail::ConnectorFactory";

// In HigherRankingWins the winner is added second, so "%2" with ranking 5 shows that the ranking
// beats the order of the files. In RankingNotAnInt the value 9 is a long, so the host reports an
// error, counts it as 0 and still uses the factory.
const ProvidersCase providersCases[] = {
    {"NoFactory",
     {files::emptyBundle},
     {"no bundle registered a '" + factoryId +
      "'; started without one: bundle 'registry_empty' (%1). A bundle "
      "needs an exported activator (CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR) whose Start registers a '" +
      factoryId + "' service"},
     ""},
    {"HigherRankingWins",
     {files::factoryBundle, files::rankedFactoryBundle},
     {},
     "took the '" + factoryId + "' of bundle 'registry_ranked_factory' (%2), ranking 5, first of 2"},
    {"RankingNotAnInt",
     {files::longRankedFactoryBundle},
     {"bundle 'registry_long_ranked_factory' (%1) registered its '" + factoryId +
      "' with a service.ranking of type long (9), not int: it is taken as 0"},
     "took the '" + factoryId + "' of bundle 'registry_long_ranked_factory' (%1), ranking 0, first of 1"},
};

void PrintTo(const ProvidersCase& providers, std::ostream* out) { *out << providers.name; }

class BootProviders : public RegistryFixture, public ::testing::WithParamInterface<ProvidersCase> {};

TEST_P(BootProviders, AreReportedByTheHost) {
    const ProvidersCase& providers = GetParam();
    std::vector<std::string> files;
    for (const char* bundle : providers.bundles) {
        files.push_back(root.addBundle(bundle).u8string());
    }
    // Works on its own copy of the text and replaces the first occurrence of each mark, so an
    // expected text can use a mark once. With two files, "%2" turns into files[1].
    const auto withFiles = [&files](std::string text) {
        for (std::size_t index = 0; index < files.size(); ++index) {
            const std::string mark = "%" + std::to_string(index + 1);
            if (const auto at = text.find(mark); at != std::string::npos) {
                text.replace(at, mark.size(), files[index]);
            }
        }
        return text;
    };

    // NoFactory makes getConnector throw, the other cases do not. Only the host's records matter
    // here, so a std::runtime_error is dropped, while an exception of another type still fails the
    // test.
    try {
        connector::getConnector();
    } catch (const std::runtime_error&) {
    }

    std::vector<Record> errors;
    for (const auto& text : providers.errors) {
        errors.push_back(Record{"plugin_host", DiagnosticSeverity::error, 0, withFiles(text)});
    }
    // Compares whole lists, so a case without expected errors also proves that the host logged
    // none.
    EXPECT_EQ(hostRecordsAt(DiagnosticSeverity::error), errors);
    const auto infos = hostRecordsAt(DiagnosticSeverity::info);
    ASSERT_FALSE(infos.empty());
    if (providers.info.empty()) {
        // With no factory to take, the last info record must still be the one about starting the
        // bundle, which rules out a "took the" record after it.
        EXPECT_THAT(infos.back().text, HasSubstr("installed and started"));
    } else {
        EXPECT_EQ(infos.back().text, withFiles(providers.info));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BootProviders, ::testing::ValuesIn(providersCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(BootFixture, FactoryClearedBetweenBootAndLookupIsReported) {
    root.addBundle(files::factoryBundle);
    // The boot's exit record is written after the factory is installed and
    // before getConnector looks again: clear the registry right there.
    records.setHook([](const Record& record) {
        // The text must equal the bare signature. An exit by exception carries " [throw]" and does
        // not match, so the registry is cleared only after a boot that succeeded.
        if (record.severity == DiagnosticSeverity::traceExit && record.text == bootSignature) {
            connector::detail::setConnectorFactory(nullptr);
        }
    });

    // The message lacks the bootFailure() wrapping because the boot itself worked; it is the
    // lookup afterwards that finds nothing.
    EXPECT_EQ(thrownMessage([] { connector::getConnector(); }), "ConnectorFactory is not initialized.");
}

}  // namespace
}  // namespace registry_test
