// Registry of the process's one connector factory.
//
// Thread-safe: every member may be called from any thread. The mutex guards
// only the pointer; no factory call, boot or factory destruction runs under it,
// so a factory may call back into the registry from any of its operations.
// Callers hold their own copy of the factory for as long as they call it.
#pragma once

#include <connector/ConnectorFactory.hpp>
#include <connector/detail/Mutex.hpp>

#include <memory>

namespace connector::detail {

// On a cache line of its own: a heap neighbour written by other threads (a
// factory's reference count) would slow every getConnector under contention.
class alignas(64) ConnectorRegistry {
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
    std::shared_ptr<ConnectorFactory> installedFactory() const CONNECTOR_EXCLUDES(mutex);

    // Installs `replacement`. The previous factory is released after the
    // lock is gone, so its destructor may call back into the registry.
    void installFactory(const std::shared_ptr<ConnectorFactory>& replacement) CONNECTOR_EXCLUDES(mutex);

private:
    mutable Mutex mutex;
    std::shared_ptr<ConnectorFactory> factory CONNECTOR_GUARDED_BY(mutex);
};

}  // namespace connector::detail
