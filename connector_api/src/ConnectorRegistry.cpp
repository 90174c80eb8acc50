#include "ConnectorLogger.hpp"

#include "ConnectorRegistry.hpp"

#include <atomic>
#include <exception>
#include <iostream>
#include <utility>

namespace connector {
namespace detail {
namespace {

Mutex registryCreation;
// Owns the registry once created; released at unload right after
// connectorLogger's initializer above, hence before the logger goes.
std::unique_ptr<ConnectorRegistry> registryOwner CONNECTOR_GUARDED_BY(registryCreation);
// The published registry: read without a lock once creation has finished.
std::atomic<ConnectorRegistry*> publishedRegistry{nullptr};

}  // namespace

ConnectorRegistry::~ConnectorRegistry() {
    if (!factory) {
        return;
    }
    // An exception cannot leave a destructor that runs at unload; terminating
    // the process there would hide every later clean-up, so it is reported.
    try {
        factory->shutdown(20000);
    } catch (const std::exception& error) {
        std::cerr << "Connector factory shutdown at unload failed: " << error.what() << std::endl;
    } catch (...) {
        std::cerr << "Connector factory shutdown at unload failed with an unknown exception" << std::endl;
    }
    factory.reset();
}

ConnectorRegistry& ConnectorRegistry::instance() {
    if (ConnectorRegistry* registry = publishedRegistry.load(std::memory_order_acquire)) {
        return *registry;
    }
    MutexLock lock(registryCreation);
    if (!registryOwner) {
        registryOwner = std::make_unique<ConnectorRegistry>();
        publishedRegistry.store(registryOwner.get(), std::memory_order_release);
    }
    return *registryOwner;
}

std::shared_ptr<ConnectorFactory> ConnectorRegistry::installedFactory() const {
    MutexLock lock(mutex);
    return factory;
}

void ConnectorRegistry::installFactory(const std::shared_ptr<ConnectorFactory>& replacement) {
    std::shared_ptr<ConnectorFactory> previous;
    {
        MutexLock lock(mutex);
        previous = std::exchange(factory, replacement);
    }
    // `previous` goes here, after the lock.
}

}  // namespace detail
}  // namespace connector
