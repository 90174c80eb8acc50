// A connector factory that counts the calls it receives and can run a hook
// from inside each of them (to call back into the registry, or to throw).
//
// The counters may be read from any thread. Hooks must be set before the
// factory is shared with other threads.
#pragma once

#include <connector/ConnectorFactory.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace registry_test {

class RecordingFactory : public connector::detail::ConnectorFactory {
public:
    using Hook = std::function<void()>;

    explicit RecordingFactory(std::string name);
    ~RecordingFactory() override;

    std::shared_ptr<connector::ConnectorApi> getConnectorApi() override;
    bool isShutDown() const override;
    void shutdown(int limitMilliseconds) override;
    void resetAfterShutdown() override;
    std::string getName() const override;

    int connectorCalls() const { return connectorCount.load(); }
    int resetCalls() const { return resetCount.load(); }
    // The limits passed to shutdown, in call order.
    std::vector<int> shutdownLimits() const;
    // Every call of any operation.
    int totalCalls() const;

    Hook onGetConnectorApi;
    Hook onShutdown;
    Hook onReset;
    Hook onDestroy;

private:
    const std::string name;
    std::atomic<int> connectorCount{0};
    std::atomic<int> resetCount{0};
    mutable std::atomic<int> otherCount{0};
    mutable std::mutex limitsMutex;
    std::vector<int> limits;
    std::mutex connectorMutex;
    std::shared_ptr<connector::ConnectorApi> connectorApi;
};

}  // namespace registry_test
