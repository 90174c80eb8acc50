// The factory that the reference bundle registers: it hands out one
// ReferenceConnector and shuts it down.
//
// Thread-safety: every operation may be called from any thread. The only
// connector operation run under the factory's lock is the shutdown of a
// connector made after a shutdown, before anyone else can reach it.
#pragma once

#include <connector/ConnectorFactory.hpp>
#include <connector/detail/Mutex.hpp>

#include <memory>
#include <string>

namespace reference {

class ReferenceConnector;

class ReferenceConnectorFactory final : public connector::detail::ConnectorFactory {
public:
    ReferenceConnectorFactory();
    ~ReferenceConnectorFactory() override;

    // The same connector until resetAfterShutdown; one made after shutdown
    // (when none existed) is shut down already.
    std::shared_ptr<connector::ConnectorApi> getConnectorApi() override;
    bool isShutDown() const override;
    // Stops the connector and waits at most `limitMilliseconds` (negative
    // counts as 0) for its threads. A thread still busy then is detached, and
    // that is reported on standard error.
    void shutdown(int limitMilliseconds) override;
    // Drops the connector after a shutdown; does nothing before one, so that
    // a running connector is never lost.
    void resetAfterShutdown() override;
    std::string getName() const override;

private:
    mutable connector::detail::Mutex mutex;
    std::shared_ptr<ReferenceConnector> connector CONNECTOR_GUARDED_BY(mutex);
    bool shutDown CONNECTOR_GUARDED_BY(mutex) = false;
};

}  // namespace reference
