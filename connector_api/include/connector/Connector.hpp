/// @file
/// Entry points of the process-wide connector registry.
///
/// Thread-safe: every function may be called from any thread. The registry's
/// lock guards only the factory pointer; no factory call, boot or factory
/// destruction runs under it, so a factory may call back into the registry.
#pragma once

#include <connector/ConnectorApi.hpp>
#include <connector/ConnectorFactory.hpp>
#include <connector/Export.hpp>

#include <memory>

namespace connector {

/// The connector handed out by the installed factory. On first use (or after
/// the factory was cleared) boots the factory from the bootstrap bundles.
/// Throws std::runtime_error "Unable to initialize Connector: <reason>" when the
/// boot fails, or "ConnectorFactory is not initialized." when the factory was
/// cleared concurrently; the next call boots again. The factory is called
/// through a copy taken under the registry's lock, so one replaced during its
/// getConnectorApi call stays alive until the call returns, and may then be
/// released by the calling thread. Safe from thread_local and static
/// destructors too, as long as the library itself has not been unloaded.
CONNECTOR_API std::shared_ptr<ConnectorApi> getConnector();

/// Asks the installed factory, if any, to shut down within 20000 ms. The
/// factory stays installed.
CONNECTOR_API void joinShutdownOrLeak();

/// Asks the installed factory, if any, to reset after a shutdown.
CONNECTOR_API void resetAfterShutdownForTesting();

namespace detail {

/// A copy of the installed factory pointer; empty if none. Never boots.
CONNECTOR_API std::shared_ptr<ConnectorFactory> getConnectorFactory();

/// Installs `factory`, replacing the previous one (which gets no call and is
/// released outside the lock). An empty pointer clears the registry.
CONNECTOR_API void setConnectorFactory(const std::shared_ptr<ConnectorFactory>& factory);

}  // namespace detail
}  // namespace connector
