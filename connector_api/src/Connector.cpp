/*
 * Hands out the connector of the process's installed factory, booting a factory first when none is
 * installed. The pointer lives in ConnectorRegistry, whose lock is already released when a factory
 * is called. Each function calls through its own shared_ptr copy, so a factory replaced meanwhile
 * lives until that call ends.
 */
#include "ConnectorLogger.hpp"

#include "ConnectorRegistry.hpp"
#include "FactoryBootstrap.hpp"

#include <connector/Connector.hpp>

#include <stdexcept>

namespace connector {
namespace detail {

std::shared_ptr<ConnectorFactory> getConnectorFactory() { return ConnectorRegistry::instance().installedFactory(); }

void setConnectorFactory(const std::shared_ptr<ConnectorFactory>& factory) {
    ConnectorRegistry::instance().installFactory(factory);
}

}  // namespace detail

std::shared_ptr<ConnectorApi> getConnector() {
    auto& registry = detail::ConnectorRegistry::instance();
    std::shared_ptr<detail::ConnectorFactory> factory = registry.installedFactory();
    if (!factory) {
        detail::loadAndInitConnectorFactory();
        factory = registry.installedFactory();
        // A failed boot throws, so this is empty only if another thread installed an empty factory
        // in between.
        if (!factory) {
            throw std::runtime_error("ConnectorFactory is not initialized.");
        }
    }
    return factory->getConnectorApi();
}

void joinShutdownOrLeak() {
    DIAGNOSTIC_TRACE_SCOPE(detail::connectorLogger);
    if (const auto factory = detail::getConnectorFactory()) {
        DIAGNOSTIC_LOG(detail::connectorLogger, platform::DiagnosticSeverity::info, "Shutting down ConnectorFactory");
        // The factory stays installed, so a later getConnector asks this same object and boots
        // nothing.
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
