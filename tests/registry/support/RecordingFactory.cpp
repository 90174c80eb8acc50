/*
 * Records each call before running its hook, so a call whose hook throws still counts. Hooks run
 * with neither mutex held, which lets them call back into the same factory without deadlock.
 */
#include "RecordingFactory.hpp"

#include "StubConnector.hpp"

#include <utility>

namespace registry_test {

RecordingFactory::RecordingFactory(std::string factoryName) : name(std::move(factoryName)) {}

// A hook that throws here ends the program, because destructors are noexcept by default.
RecordingFactory::~RecordingFactory() {
    if (onDestroy) {
        onDestroy();
    }
}

std::shared_ptr<connector::ConnectorApi> RecordingFactory::getConnectorApi() {
    ++connectorCount;
    if (onGetConnectorApi) {
        onGetConnectorApi();
    }
    std::lock_guard<std::mutex> lock(connectorMutex);
    // Built on first use, then shared by all callers until resetAfterShutdown drops it.
    if (!connectorApi) {
        connectorApi = std::make_shared<test_support::StubConnector>(name);
    }
    return connectorApi;
}

bool RecordingFactory::isShutDown() const {
    ++otherCount;
    std::lock_guard<std::mutex> lock(limitsMutex);
    return !limits.empty();
}

// The inner scope releases the lock before the hook, which may therefore call isShutDown or
// shutdownLimits.
void RecordingFactory::shutdown(int limitMilliseconds) {
    {
        std::lock_guard<std::mutex> lock(limitsMutex);
        limits.push_back(limitMilliseconds);
    }
    if (onShutdown) {
        onShutdown();
    }
}

void RecordingFactory::resetAfterShutdown() {
    ++resetCount;
    if (onReset) {
        onReset();
    }
    std::lock_guard<std::mutex> lock(connectorMutex);
    // Callers that still hold the old connector keep it alive; the next getConnectorApi builds
    // another.
    connectorApi.reset();
}

std::string RecordingFactory::getName() const {
    ++otherCount;
    return name;
}

std::vector<int> RecordingFactory::shutdownLimits() const {
    std::lock_guard<std::mutex> lock(limitsMutex);
    return limits;
}

int RecordingFactory::totalCalls() const {
    // The counters are read one after another, so calls running meanwhile may be counted only in
    // part.
    return connectorCount.load() + resetCount.load() + otherCount.load() + static_cast<int>(shutdownLimits().size());
}

}  // namespace registry_test
