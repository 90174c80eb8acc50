/*
 * Answers each call with the fixed state of a stopped connector, so no call waits or changes
 * anything. The name given to the constructor is the one piece of data kept, and it is what tells
 * two fakes apart.
 */
#include "FakeConnector.hpp"

#include <stdexcept>
#include <utility>

namespace registry_test {

FakeConnector::FakeConnector(std::string connectorName) : name(std::move(connectorName)) {}
FakeConnector::~FakeConnector() = default;

// The failure travels in the returned future; the call itself does not throw, so callers meet it
// when they look at the result.
connector::Future<void> FakeConnector::start() {
    return connector::makeExceptionalFuture(std::runtime_error("a fake connector does not start"));
}
std::string FakeConnector::getName() const { return name; }
std::string FakeConnector::getVersion() const { return "0"; }
bool FakeConnector::isRunning() const { return false; }
std::string FakeConnector::getState() const { return "stopped"; }
std::string FakeConnector::getHost() const { return {}; }
int FakeConnector::getPort() const { return 0; }
// Ready at once, because a connector that never ran has nothing left to stop.
connector::Future<void> FakeConnector::whenStopped() { return connector::makeReadyFuture(); }
std::uint64_t FakeConnector::getRequestCount() const { return 0; }
// Unlike start, this throws directly from the call.
std::string FakeConnector::getUrl(const std::string&) { throw std::runtime_error("not running"); }
bool FakeConnector::hasConfigValue(const std::string&) const { return false; }
// Throws for every key, in step with hasConfigValue, which is false for every key.
connector::ConfigValue FakeConnector::getConfigValue(const std::string& key) const {
    throw std::out_of_range("no configuration value '" + key + "'");
}
std::vector<std::string> FakeConnector::getConfigKeys() const { return {}; }
void FakeConnector::removeConfigValue(const std::string&) {}
connector::ServiceFilter FakeConnector::getServiceFilter() const { return {}; }
// The value is dropped: a getConfigValue for the same key still throws afterwards.
void FakeConnector::setConfigValue(const std::string&, connector::ConfigValue) {}
std::vector<std::string> FakeConnector::getConnectionProfiles() const { return {}; }
std::vector<std::string> FakeConnector::getRunningConnectionProfiles() const { return {}; }
std::string FakeConnector::getLastError() const { return {}; }
std::string FakeConnector::getStatusText() const { return "stopped"; }
connector::Future<void> FakeConnector::stop() { return connector::makeReadyFuture(); }

}  // namespace registry_test
