// The reference connector: a status page served over HTTP on the loopback
// interface (127.0.0.1), with a configuration store and named connection
// profiles.
//
// Configuration keys it reads:
//   "port"               text holding a number from 0 to 65535; 0 (the default)
//                        picks a free port. Checked when start() runs.
//   "connectionProfiles" list of texts: the names of the connection profiles.
//                        They run while the connector runs: all of them start
//                        when it starts (and a name added meanwhile at once),
//                        and all stop when it stops.
// A null value (NullConfigValue) removes the key.
//
// HTTP: the pages of StatusPage.hpp, for GET and HEAD.
//
// Thread-safety: every operation may be called from any thread. Futures of
// start(), stop(), whenStopped() and flush() are resolved on the server's
// threads (or at once), never under the connector's lock, so continuations
// may call back into the connector.
//
// Ownership: always owned by a std::shared_ptr (see create()); the server's
// threads hold it only weakly. Destroying a running connector stops the
// service and waits for its threads.
#pragma once

#include "LoopbackHttpServer.hpp"
#include "StatusPage.hpp"

#include <connector/ConnectorApi.hpp>
#include <connector/detail/Mutex.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace reference {

class ReferenceConnector final : public connector::ConnectorApi,
                                 public std::enable_shared_from_this<ReferenceConnector> {
    struct CreationToken {
        explicit CreationToken() = default;
    };

public:
    static std::shared_ptr<ReferenceConnector> create();

    // Use create().
    explicit ReferenceConnector(CreationToken);
    ~ReferenceConnector() override;

    // Fails the future when already started, after shutdown, or when "port"
    // is invalid; otherwise resolves once the socket listens, or fails with
    // the bind error.
    connector::Future<void> start() override;
    std::string getName() const override;
    std::string getVersion() const override;
    bool isRunning() const override;
    std::string getState() const override;
    std::string getHost() const override;
    int getPort() const override;
    // Resolves at once while stopped.
    connector::Future<void> whenStopped() override;
    // Reset when the service starts; kept after it stops.
    std::uint64_t getRequestCount() const override;
    // Throws std::invalid_argument unless `path` begins with '/', and
    // std::runtime_error when not running.
    std::string getUrl(const std::string& path) override;
    bool hasConfigValue(const std::string& key) const override;
    connector::ConfigValue getConfigValue(const std::string& key) const override;
    std::vector<std::string> getConfigKeys() const override;
    void removeConfigValue(const std::string& key) override;
    connector::ServiceFilter getServiceFilter() const override;
    // Throws std::invalid_argument, storing nothing, when "connectionProfiles"
    // is not a list of valid UTF-16 texts. Profiles no longer configured stop.
    void setConfigValue(const std::string& key, connector::ConfigValue value) override;
    std::vector<std::string> getConnectionProfiles() const override;
    std::vector<std::string> getRunningConnectionProfiles() const override;
    std::string getLastError() const override;
    std::string getStatusText() const override;
    // A profile that was stopped by name may be started again while the
    // connector runs (or is starting, as all profiles start then); starting
    // one while it is stopped fails, and so does an unknown name. Starting a
    // running or stopping a stopped profile succeeds.
    connector::Future<void> startConnectionProfile(const std::string& name) override;
    connector::Future<void> stopConnectionProfile(const std::string& name) override;
    bool isConnectionProfileRunning(const std::string& name) override;
    void setServiceFilter(const connector::ServiceFilter& filter) override;
    // Resolves once every request read so far has been answered.
    connector::Future<void> flush() override;
    // Resolves at once while stopped.
    connector::Future<void> stop() override;

    // Stops the service for good and waits for its threads until `limit` has
    // passed. Returns false when a thread was still busy then; it is detached
    // and finishes on its own. start() fails afterwards.
    bool shutdown(std::chrono::milliseconds limit) CONNECTOR_EXCLUDES(mutex);

private:
    enum class State { stopped, starting, running, stopping };
    static const char* nameOf(State state);

    // A callable for the server's threads that calls `member` on this
    // connector while it still exists, and does nothing once it is gone.
    template <typename... Args>
    std::function<void(Args...)> whileAlive(void (ReferenceConnector::*member)(Args...)) {
        return [self = weak_from_this(), member](Args... args) {
            if (const auto connector = self.lock()) {
                ((*connector).*member)(args...);
            }
        };
    }

    void onListening(std::uint16_t boundPort) CONNECTOR_EXCLUDES(mutex);
    void onFailed(const std::string& reason);
    void onAnswered();
    void onConnectionAborted(const std::string& reason);
    void onStopped();
    // The run is over: marks the service stopped, fails a start still
    // pending with `startFailure` and resolves the stop waiters, the
    // promises outside the lock.
    void endRun(const std::string& startFailure, bool startFailureIsError) CONNECTOR_EXCLUDES(mutex);
    HttpReply answer(const HttpRequest& request) const;

    std::uint16_t configuredPort() const CONNECTOR_REQUIRES(mutex);
    bool isConfiguredProfile(const std::string& name) const CONNECTOR_REQUIRES(mutex);
    ConnectorStatus status() const CONNECTOR_REQUIRES(mutex);
    std::string urlOf(const std::string& path) const CONNECTOR_REQUIRES(mutex);

    mutable connector::detail::Mutex mutex;
    State state CONNECTOR_GUARDED_BY(mutex) = State::stopped;
    bool shutDown CONNECTOR_GUARDED_BY(mutex) = false;
    std::uint16_t port CONNECTOR_GUARDED_BY(mutex) = 0;
    std::uint64_t requestCount CONNECTOR_GUARDED_BY(mutex) = 0;
    std::string lastError CONNECTOR_GUARDED_BY(mutex);
    std::map<std::string, connector::ConfigValue> config CONNECTOR_GUARDED_BY(mutex);
    std::vector<std::string> profiles CONNECTOR_GUARDED_BY(mutex);
    std::set<std::string> runningProfiles CONNECTOR_GUARDED_BY(mutex);
    connector::ServiceFilter serviceFilter CONNECTOR_GUARDED_BY(mutex);
    std::optional<connector::Promise<void>> startPromise CONNECTOR_GUARDED_BY(mutex);
    std::vector<connector::Promise<void>> stopWaiters CONNECTOR_GUARDED_BY(mutex);
    // The server of the current or last run, and earlier ones whose threads
    // may still be finishing (running continuations).
    std::unique_ptr<LoopbackHttpServer> server CONNECTOR_GUARDED_BY(mutex);
    std::vector<std::unique_ptr<LoopbackHttpServer>> retiredServers CONNECTOR_GUARDED_BY(mutex);
};

}  // namespace reference
