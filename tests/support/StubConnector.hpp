// A connector that never runs, with a neutral answer for every pure
// operation. Test doubles derive from it and override only what they probe;
// the operations with default bodies are left to ConnectorApi.
//
// Holds no mutable state: every operation may be called from any thread.
#pragma once

#include <connector/ConnectorApi.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class StubConnector : public connector::ConnectorApi {
public:
    explicit StubConnector(std::string connectorName = "stub") : name(std::move(connectorName)) {}
    ~StubConnector() override = default;

    // A failed future: a stub does not start.
    connector::Future<void> start() override {
        return connector::makeExceptionalFuture(std::runtime_error("connector '" + name + "' does not start"));
    }
    std::string getName() const override { return name; }
    std::string getVersion() const override { return "0"; }
    bool isRunning() const override { return false; }
    std::string getState() const override { return "stopped"; }
    std::string getHost() const override { return {}; }
    int getPort() const override { return 0; }
    connector::Future<void> whenStopped() override { return connector::makeReadyFuture(); }
    std::uint64_t getRequestCount() const override { return 0; }
    std::string getUrl(const std::string&) override {
        throw std::runtime_error("connector '" + name + "' is not running");
    }
    bool hasConfigValue(const std::string&) const override { return false; }
    connector::ConfigValue getConfigValue(const std::string& key) const override {
        throw std::out_of_range("no configuration value '" + key + "'");
    }
    std::vector<std::string> getConfigKeys() const override { return {}; }
    void removeConfigValue(const std::string&) override {}
    connector::ServiceFilter getServiceFilter() const override { return {}; }
    // Keeps nothing.
    void setConfigValue(const std::string&, connector::ConfigValue) override {}
    std::vector<std::string> getConnectionProfiles() const override { return {}; }
    std::vector<std::string> getRunningConnectionProfiles() const override { return {}; }
    std::string getLastError() const override { return {}; }
    std::string getStatusText() const override { return "stopped"; }
    connector::Future<void> stop() override { return connector::makeReadyFuture(); }

private:
    const std::string name;
};

}  // namespace test_support
