/// @file
/// The connector: a small local service host reachable by URL, implemented in a
/// plug-in bundle and handed out by getConnector().
///
/// ConnectorApi is shared with separately built plug-ins: the order of its
/// virtual operations and the alternatives of ConfigValue are part of the
/// binary interface and must not change. Add nothing in between.
///
/// Ownership: callers hold the connector by std::shared_ptr for as long as they
/// use it. Thread-safety of the operations is the implementation's business;
/// the non-virtual setConfig overloads and the default operations keep no
/// state and may be called from any thread.
#pragma once

#include <connector/Export.hpp>
#include <connector/Future.hpp>

#include <boost/variant.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace connector {

/// What a null C string becomes in setConfig: two zero bytes. Whether it means
/// "absent" or "null" is for the implementation to decide.
struct NullConfigValue {
    std::uint16_t zero = 0;  ///< the two zero bytes

    /// All null values are equal.
    ///@{
    friend bool operator==(NullConfigValue, NullConfigValue) noexcept { return true; }
    friend bool operator!=(NullConfigValue, NullConfigValue) noexcept { return false; }
    ///@}
};

/// The value of one configuration key. Text is UTF-16. Alternative order is
/// fixed: 0 flag, 1 null, 2 text, 3 list of texts.
using ConfigValue = boost::variant<bool, NullConfigValue, std::u16string, std::vector<std::u16string>>;

/// Service filter entries: key -> (text, enabled). Their meaning belongs to the
/// implementation.
using ServiceFilter = std::unordered_map<std::string, std::pair<std::string, bool>>;

/// The connector object that getConnector() hands out; implemented by a
/// plug-in. Operations 1 to 27 are in a fixed order (binary interface).
/// Ownership: shared by std::shared_ptr between the factory and its callers.
/// Thread-safety: setConfig and the default operations may be called from any
/// thread; the implementation states what its own operations allow.
class CONNECTOR_API ConnectorApi {
public:
    ConnectorApi();
    /// Copying copies no state of this base; it exists for implementations.
    ///@{
    ConnectorApi(const ConnectorApi&);
    ConnectorApi& operator=(const ConnectorApi&);
    ///@}

    /// (1) Releases the implementation.
    virtual ~ConnectorApi() = 0;

    /// (2) Starts the service; the future resolves once it accepts requests, or
    /// fails with the reason it could not start.
    virtual Future<void> start() = 0;

    /// (3) Human-readable name of the implementation.
    virtual std::string getName() const = 0;

    /// (4) Version text of the implementation.
    virtual std::string getVersion() const = 0;

    /// (5) Whether the service currently accepts requests.
    virtual bool isRunning() const = 0;

    /// (6) Lifecycle state as text: "stopped", "starting", "running" or "stopping".
    virtual std::string getState() const = 0;

    /// (7) Address the service listens on; empty while not running.
    virtual std::string getHost() const = 0;

    /// (8) Port the service listens on; 0 while not running.
    virtual int getPort() const = 0;

    /// (9) Resolves when the service has stopped after a start (by stop(), a
    /// failure or shutdown).
    virtual Future<void> whenStopped() = 0;

    /// (10) Number of requests answered since the service started.
    virtual std::uint64_t getRequestCount() const = 0;

    /// (11) Full URL of `path` on the running service. Throws when not running.
    virtual std::string getUrl(const std::string& path) = 0;

    /// (12) Whether `key` holds a configuration value.
    virtual bool hasConfigValue(const std::string& key) const = 0;

    /// (13) The value of `key`. Throws std::out_of_range when it has none.
    virtual ConfigValue getConfigValue(const std::string& key) const = 0;

    /// (14) Keys that hold a configuration value, in ascending order.
    virtual std::vector<std::string> getConfigKeys() const = 0;

    /// (15) Removes the value of `key`, if any.
    virtual void removeConfigValue(const std::string& key) = 0;

    /// (16) The service filter last given to setServiceFilter.
    virtual ServiceFilter getServiceFilter() const = 0;

    /// (17) Stores `value` under `key`; the implementation owns `value`.
    virtual void setConfigValue(const std::string& key, ConfigValue value) = 0;

    /// (18) Names of the configured connection profiles, in configured order.
    virtual std::vector<std::string> getConnectionProfiles() const = 0;

    /// (19) Names of the connection profiles currently running, in ascending order.
    virtual std::vector<std::string> getRunningConnectionProfiles() const = 0;

    /// (20) Text of the last failure of the service; empty when there was none.
    virtual std::string getLastError() const = 0;

    /// (21) Short status report of the service (state, profiles, filter) as text.
    virtual std::string getStatusText() const = 0;

    /// (22) Starts the named connection profile. Default: a future failed with
    /// "Not implemented".
    virtual Future<void> startConnectionProfile(const std::string& name);

    /// (23) Stops the named connection profile. Default: a future failed with
    /// "Not implemented".
    virtual Future<void> stopConnectionProfile(const std::string& name);

    /// (24) Whether the named connection profile runs. Default: false.
    virtual bool isConnectionProfileRunning(const std::string& name);

    /// (25) Replaces the service filter. Default: ignores it.
    virtual void setServiceFilter(const ServiceFilter& filter);

    /// (26) Resolves once pending work has been written out. Default: ready.
    virtual Future<void> flush();

    /// (27) Stops the service; the future resolves once it has stopped.
    virtual Future<void> stop() = 0;

    /// Configuration helpers: each passes `key` unchanged and the converted
    /// value to setConfigValue. Text must be UTF-8; invalid UTF-8 throws
    /// std::runtime_error and nothing is passed on.
    ///@{
    /// A text, converted to UTF-16.
    void setConfig(const std::string& key, const std::string& text);
    /// A list of texts, each converted to UTF-16.
    void setConfig(const std::string& key, const std::vector<std::string>& texts);
    /// A null pointer passes NullConfigValue; a string literal selects this one.
    void setConfig(const std::string& key, const char* text);
    /// A flag, passed as it is.
    void setConfig(const std::string& key, bool flag);
    ///@}
};

}  // namespace connector
