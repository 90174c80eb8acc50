// A test framework of the test's own, a laid-out install root the plug-in
// host points at, and the records of the channels "connector" and
// "plugin_host". Every test starts with an empty registry and leaves one.
#pragma once

#include "BootstrapRoot.hpp"
#include "CapturedRecords.hpp"
#include "RecordingFactory.hpp"
#include "RegistryTestFiles.hpp"
#include "ThrownMessage.hpp"

#include <connector/Connector.hpp>

#include <platform/DiagnosticLogger.hpp>
#include <platform/PluginHost.hpp>

#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkFactory.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace registry_test {

using platform::DiagnosticSeverity;
using test_support::CapturedRecords;
using test_support::Record;

#if defined(_MSC_VER)
inline const std::string bootSignature = "void __cdecl connector::detail::loadAndInitConnectorFactory(void)";
inline const std::string joinSignature = "void __cdecl connector::joinShutdownOrLeak(void)";
inline const std::string resetSignature = "void __cdecl connector::resetAfterShutdownForTesting(void)";
#else
inline const std::string bootSignature = "void connector::detail::loadAndInitConnectorFactory()";
inline const std::string joinSignature = "void connector::joinShutdownOrLeak()";
inline const std::string resetSignature = "void connector::resetAfterShutdownForTesting()";
#endif

// A record of the library's channel; `depth` counts the traced calls around it.
inline Record connectorRecord(int severity, const std::string& text, int depth) {
    return Record{"connector", severity, depth, text};
}

inline std::string bootFailure(const std::string& reason) { return "Unable to initialize Connector: " + reason; }

// Why a boot fails when the bootstrap directory holds no bundle.
inline const std::string noBundleReason = "no connector bootstrap bundle found (likely missing connector umbrella)";

using test_support::thrownMessage;

inline std::shared_ptr<cppmicroservices::Framework> startedFramework() {
    auto framework = std::make_shared<cppmicroservices::Framework>(cppmicroservices::FrameworkFactory().NewFramework());
    framework->Start();
    return framework;
}

class RegistryFixture : public ::testing::Test {
protected:
    static constexpr int allLevels = DiagnosticSeverity::info | DiagnosticSeverity::trace | DiagnosticSeverity::error;

    void SetUp() override {
        connector::detail::setConnectorFactory(nullptr);
        platform::PluginHost::setFrameworkForTesting(framework);
        platform::PluginHost::setInstallRoot(root.root());
    }

    void TearDown() override {
        connector::detail::setConnectorFactory(nullptr);
        platform::PluginHost::resetForTesting();
        platform::PluginHost::setInstallRoot({});
        framework->Stop();
    }

    // Replaces the host's bundle start by one that counts calls and finds no bundle.
    void countBundleStarts() {
        platform::PluginHost::setBundleStarterForTesting([this](const platform::Path&) {
            ++bundleStarts;
            return std::vector<cppmicroservices::Bundle>();
        });
    }

    // The plug-in host's records at `severity`.
    std::vector<Record> hostRecordsAt(int severity) const {
        std::vector<Record> selected;
        for (const auto& record : records.on("plugin_host")) {
            if (record.severity == severity) {
                selected.push_back(record);
            }
        }
        return selected;
    }

    std::shared_ptr<RecordingFactory> installedRecordingFactory() const {
        return std::dynamic_pointer_cast<RecordingFactory>(connector::detail::getConnectorFactory());
    }

    test_support::ScopedLevels levels{allLevels};
    BootstrapRoot root;
    std::shared_ptr<cppmicroservices::Framework> framework = startedFramework();
    CapturedRecords records{{"connector", "plugin_host"}};
    std::atomic<int> bundleStarts{0};
};

}  // namespace registry_test
