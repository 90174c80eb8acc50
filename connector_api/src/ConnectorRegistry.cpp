#include "ConnectorLogger.hpp"

#include "ConnectorRegistry.hpp"
#include "FactoryBootstrap.hpp"

#include <connector/Connector.hpp>

#include <atomic>
#include <exception>
#include <iostream>
#include <stdexcept>

namespace connector {
namespace detail {
namespace {

// Owns the registry once created; released at unload right after
// connectorLogger's initializer above, hence before the logger goes.
std::unique_ptr<ConnectorRegistry> registryOwner;
// The published registry: read without a lock once creation has finished.
std::atomic<ConnectorRegistry*> publishedRegistry{nullptr};
std::mutex registryCreation;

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
    std::lock_guard<std::mutex> lock(registryCreation);
    if (!registryOwner) {
        registryOwner = std::make_unique<ConnectorRegistry>();
        publishedRegistry.store(registryOwner.get(), std::memory_order_release);
    }
    return *registryOwner;
}

std::shared_ptr<ConnectorFactory> ConnectorRegistry::installedFactory() const {
    std::lock_guard<std::mutex> lock(mutex);
    return factory;
}

std::optional<std::shared_ptr<ConnectorApi>> ConnectorRegistry::connectorOfInstalledFactory() {
    HazardDomain::Reader reader(hazards);
    if (!reader.available()) {
        // A call nested in a factory operation on this thread: the outer
        // call's slot is taken, so hold the factory by a reference instead.
        const std::shared_ptr<ConnectorFactory> installed = installedFactory();
        if (!installed) {
            return std::nullopt;
        }
        return installed->getConnectorApi();
    }
    ConnectorFactory* const installed = reader.protect(published);
    if (installed == nullptr) {
        return std::nullopt;
    }
    return installed->getConnectorApi();
}

void ConnectorRegistry::installFactory(const std::shared_ptr<ConnectorFactory>& replacement) {
    std::shared_ptr<ConnectorFactory> previous;
    {
        std::lock_guard<std::mutex> lock(mutex);
        previous = std::move(factory);
        factory = replacement;
        published.store(factory.get(), std::memory_order_seq_cst);
    }
    hazards.retire(std::move(previous));
}

std::shared_ptr<ConnectorFactory> getConnectorFactory() { return ConnectorRegistry::instance().installedFactory(); }

void setConnectorFactory(const std::shared_ptr<ConnectorFactory>& factory) {
    ConnectorRegistry::instance().installFactory(factory);
}

}  // namespace detail

std::shared_ptr<ConnectorApi> getConnector() {
    auto& registry = detail::ConnectorRegistry::instance();
    if (auto connector = registry.connectorOfInstalledFactory()) {
        return std::move(*connector);
    }
    detail::loadAndInitConnectorFactory();
    if (auto connector = registry.connectorOfInstalledFactory()) {
        return std::move(*connector);
    }
    throw std::runtime_error("ConnectorFactory is not initialized.");
}

void joinShutdownOrLeak() {
    DIAGNOSTIC_TRACE_SCOPE(detail::connectorLogger);
    if (const auto factory = detail::getConnectorFactory()) {
        DIAGNOSTIC_LOG(detail::connectorLogger, platform::DiagnosticSeverity::info, "Shutting down ConnectorFactory");
        factory->shutdown(20000);
    }
}

void resetAfterShutdownForTesting() {
    DIAGNOSTIC_TRACE_SCOPE(detail::connectorLogger);
    if (const auto factory = detail::getConnectorFactory()) {
        DIAGNOSTIC_LOG(detail::connectorLogger, platform::DiagnosticSeverity::info, "Shutting down ConnectorFactory");
        factory->resetAfterShutdown();
    }
}

}  // namespace connector
