// A connector that never runs: enough for tests that only pass connectors
// around and check which factory handed them out.
#pragma once

#include <connector/ConnectorApi.hpp>

#include <string>

namespace registry_test {

// Overrides the interface with constant answers and holds no lock, since the name does not change
// after construction. Tests can tell instances apart by getName or by pointer.
class FakeConnector : public connector::ConnectorApi {
public:
    explicit FakeConnector(std::string name);
    ~FakeConnector() override;

    // Returns a future that already holds a std::runtime_error.
    connector::Future<void> start() override;
    std::string getName() const override;
    std::string getVersion() const override;
    bool isRunning() const override;
    std::string getState() const override;
    std::string getHost() const override;
    int getPort() const override;
    connector::Future<void> whenStopped() override;
    std::uint64_t getRequestCount() const override;
    // Throws std::runtime_error for any path, as there is no running server to address.
    std::string getUrl(const std::string& path) override;
    bool hasConfigValue(const std::string& key) const override;
    // Throws std::out_of_range with the key in its message; there is no default value to fall back
    // on.
    connector::ConfigValue getConfigValue(const std::string& key) const override;
    std::vector<std::string> getConfigKeys() const override;
    void removeConfigValue(const std::string& key) override;
    connector::ServiceFilter getServiceFilter() const override;
    // Accepts and ignores the value, so getConfigKeys stays empty.
    void setConfigValue(const std::string& key, connector::ConfigValue value) override;
    std::vector<std::string> getConnectionProfiles() const override;
    std::vector<std::string> getRunningConnectionProfiles() const override;
    std::string getLastError() const override;
    std::string getStatusText() const override;
    // May be called without a start and repeatedly; each call returns a ready future.
    connector::Future<void> stop() override;

private:
    std::string name;
};

}  // namespace registry_test
