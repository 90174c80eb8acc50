// A connector whose pure operations are mocks; the operations with default
// bodies are left alone so that the defaults run.
#pragma once

#include "ConfigValueText.hpp"

#include <connector/ConnectorApi.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>

namespace connector {
namespace testing {

// Stands in for an implementation of ConnectorApi, with gmock methods on which a test sets its
// expectations. Operations missing from the list, such as flush and setConfig, keep the base
// class's code: a setConfig call on the mock converts its value there and then arrives at the
// mocked setConfigValue.
class MockConnector : public ConnectorApi {
public:
    ~MockConnector() override = default;

    MOCK_METHOD(Future<void>, start, (), (override));
    MOCK_METHOD(std::string, getName, (), (const, override));
    MOCK_METHOD(std::string, getVersion, (), (const, override));
    MOCK_METHOD(bool, isRunning, (), (const, override));
    MOCK_METHOD(std::string, getState, (), (const, override));
    MOCK_METHOD(std::string, getHost, (), (const, override));
    MOCK_METHOD(int, getPort, (), (const, override));
    MOCK_METHOD(Future<void>, whenStopped, (), (override));
    MOCK_METHOD(std::uint64_t, getRequestCount, (), (const, override));
    // Not const, unlike the getters around it: the qualifiers must equal those of the interface,
    // or `override` stops the build.
    MOCK_METHOD(std::string, getUrl, (const std::string&), (override));
    MOCK_METHOD(bool, hasConfigValue, (const std::string&), (const, override));
    MOCK_METHOD(ConfigValue, getConfigValue, (const std::string&), (const, override));
    MOCK_METHOD(std::vector<std::string>, getConfigKeys, (), (const, override));
    MOCK_METHOD(void, removeConfigValue, (const std::string&), (override));
    MOCK_METHOD(ServiceFilter, getServiceFilter, (), (const, override));
    // The key comes by reference, so a test can compare its address with Ref; the value comes by
    // value and can be kept with SaveArg.
    MOCK_METHOD(void, setConfigValue, (const std::string&, ConfigValue), (override));
    MOCK_METHOD(std::vector<std::string>, getConnectionProfiles, (), (const, override));
    MOCK_METHOD(std::vector<std::string>, getRunningConnectionProfiles, (), (const, override));
    MOCK_METHOD(std::string, getLastError, (), (const, override));
    MOCK_METHOD(std::string, getStatusText, (), (const, override));
    MOCK_METHOD(Future<void>, stop, (), (override));
};

}  // namespace testing
}  // namespace connector
