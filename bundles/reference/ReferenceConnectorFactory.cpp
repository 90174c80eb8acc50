/*
 * Creates the connector on first request and hands out that same one until a reset. The shutDown
 * flag outlives a missing connector, so one created later starts out shut down.
 */
#include "ReferenceConnectorFactory.hpp"

#include "ReferenceConnector.hpp"

#include <chrono>
#include <iostream>

namespace reference {

ReferenceConnectorFactory::ReferenceConnectorFactory() = default;
ReferenceConnectorFactory::~ReferenceConnectorFactory() = default;

std::shared_ptr<connector::ConnectorApi> ReferenceConnectorFactory::getConnectorApi() {
    connector::detail::MutexLock lock(mutex);
    if (!connector) {
        connector = ReferenceConnector::create();
        if (shutDown) {
            // A connector that never started has no thread to wait for.
            connector->shutdown(std::chrono::milliseconds(0));
        }
    }
    return connector;
}

bool ReferenceConnectorFactory::isShutDown() const {
    connector::detail::MutexLock lock(mutex);
    return shutDown;
}

void ReferenceConnectorFactory::shutdown(int limitMilliseconds) {
    std::shared_ptr<ReferenceConnector> current;
    {
        connector::detail::MutexLock lock(mutex);
        shutDown = true;
        current = connector;
    }
    // Called without the factory's lock, as it may wait for the whole limit; the local shared
    // pointer keeps the connector alive even if a reset drops it meanwhile.
    if (current && !current->shutdown(std::chrono::milliseconds(limitMilliseconds))) {
        std::cerr << getName() << ": a server thread did not finish within " << limitMilliseconds
                  << " ms; it was detached and is left to finish on its own." << std::endl;
    }
}

void ReferenceConnectorFactory::resetAfterShutdown() {
    // Declared before the lock, so it is destroyed after the unlock: releasing the last reference
    // destroys the connector, which can wait for threads.
    std::shared_ptr<ReferenceConnector> released;
    connector::detail::MutexLock lock(mutex);
    if (shutDown) {
        released = std::move(connector);
        shutDown = false;
    }
}

std::string ReferenceConnectorFactory::getName() const { return "Reference connector factory"; }

}  // namespace reference
