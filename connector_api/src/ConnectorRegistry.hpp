// Registry of the process's one connector factory.
//
// Thread-safe: every member may be called from any thread. The mutex guards
// only the pointer; no factory call, boot or factory destruction runs under it,
// so a factory may call back into the registry from any of its operations.
// getConnector reads the factory without the mutex and without touching its
// reference count: it announces the pointer in a hazard slot, and a replaced
// factory is released once no thread announces it.
#pragma once

#include "HazardDomain.hpp"

#include <connector/ConnectorFactory.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace connector::detail {

class ConnectorRegistry {
public:
    ConnectorRegistry() = default;
    ConnectorRegistry(const ConnectorRegistry&) = delete;
    ConnectorRegistry& operator=(const ConnectorRegistry&) = delete;

    // Calls shutdown(20000) on the installed factory, then drops it. Runs at
    // unload, when nobody else can be inside the library; takes no lock.
    ~ConnectorRegistry();

    // The process's registry, created on first use. If creating it throws,
    // the exception reaches the caller and the next call tries again.
    static ConnectorRegistry& instance();

    // A copy of the installed factory; empty if none.
    std::shared_ptr<ConnectorFactory> installedFactory() const;

    // What the installed factory's getConnectorApi returns; nullopt when no
    // factory is installed. The factory stays alive during the call even if
    // another thread replaces it meanwhile.
    std::optional<std::shared_ptr<ConnectorApi>> connectorOfInstalledFactory();

    // Installs `replacement`. The previous factory is released after the lock
    // is gone, or later by the last thread still asking it for its connector.
    void installFactory(const std::shared_ptr<ConnectorFactory>& replacement);

private:
    mutable std::mutex mutex;
    std::shared_ptr<ConnectorFactory> factory;
    // factory.get(), written under `mutex`, read by getConnector without it.
    std::atomic<ConnectorFactory*> published{nullptr};
    HazardDomain hazards;
};

}  // namespace connector::detail
