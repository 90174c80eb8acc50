/// @file
/// The service a bootstrap bundle registers so that the library can obtain the
/// connector. Register an implementation as a service of type
/// connector::detail::ConnectorFactory (CppMicroServices' default interface id
/// of that type); the library looks it up on the first getConnector().
///
/// Shared with separately built plug-ins: the order of the virtual operations
/// is part of the binary interface and must not change.
///
/// Ownership: the library's registry holds the factory by std::shared_ptr from
/// its installation until it is replaced or the library is unloaded, and calls
/// shutdown(20000) on it then. Its operations may be called from any thread
/// and may call back into the registry.
#pragma once

#include <connector/ConnectorApi.hpp>
#include <connector/Export.hpp>

#include <memory>
#include <string>

namespace connector {
namespace detail {

/// Hands out the connector; registered by a bootstrap bundle as a service.
/// Operations 1 to 6 are in a fixed order (binary interface). Ownership: the
/// registry holds it by std::shared_ptr until it is replaced or the library
/// is unloaded. Thread-safety: called from any thread, never under the
/// registry's lock.
class CONNECTOR_API ConnectorFactory {
public:
    /// Copying copies no state of this base; it exists for implementations.
    ///@{
    ConnectorFactory(const ConnectorFactory&);
    ConnectorFactory& operator=(const ConnectorFactory&);
    ///@}

    /// (1) Releases the implementation.
    virtual ~ConnectorFactory() = 0;

    /// (2) The connector; the same object until the factory is reset.
    virtual std::shared_ptr<ConnectorApi> getConnectorApi() = 0;

    /// (3) Whether shutdown has run and no reset followed.
    virtual bool isShutDown() const = 0;

    /// (4) Stops the connector and joins its threads, waiting at most
    /// `limitMilliseconds`; threads still running after that are left behind.
    virtual void shutdown(int limitMilliseconds) = 0;

    /// (5) Drops the shut-down connector so that getConnectorApi makes a new one.
    virtual void resetAfterShutdown() = 0;

    /// (6) Human-readable name of the implementation.
    virtual std::string getName() const = 0;

protected:
    ConnectorFactory();
};

}  // namespace detail
}  // namespace connector
