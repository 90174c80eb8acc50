// A bundle whose factory and connector live entirely in the bundle's own
// code. The factory appends "shutdown <limit>" for each shutdown call, and
// "destroyed" when it is destroyed, to the file named by REGISTRY_EXIT_PROOF.
// With REGISTRY_EXIT_SHUTDOWN_THROWS set, shutdown then throws.
#include "StubConnector.hpp"

#include <connector/ConnectorFactory.hpp>

#include <cppmicroservices/BundleActivator.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

void appendProof(const std::string& line) {
    if (const char* file = std::getenv("REGISTRY_EXIT_PROOF")) {
        std::ofstream(file, std::ios::app) << line << '\n';
    }
}

class ExitProofFactory : public connector::detail::ConnectorFactory {
public:
    ~ExitProofFactory() override { appendProof("destroyed"); }

    std::shared_ptr<connector::ConnectorApi> getConnectorApi() override {
        if (!connectorApi) {
            connectorApi = std::make_shared<test_support::StubConnector>("exit proof");
        }
        return connectorApi;
    }
    bool isShutDown() const override { return shutDown; }
    void shutdown(int limitMilliseconds) override {
        shutDown = true;
        connectorApi.reset();
        appendProof("shutdown " + std::to_string(limitMilliseconds));
        if (std::getenv("REGISTRY_EXIT_SHUTDOWN_THROWS") != nullptr) {
            throw std::runtime_error("shutdown refused");
        }
    }
    void resetAfterShutdown() override { shutDown = false; }
    std::string getName() const override { return "exit proof"; }

private:
    std::shared_ptr<connector::ConnectorApi> connectorApi;
    bool shutDown = false;
};

class ExitProofActivator : public cppmicroservices::BundleActivator {
public:
    void Start(cppmicroservices::BundleContext context) override {
        context.RegisterService<connector::detail::ConnectorFactory>(std::make_shared<ExitProofFactory>());
    }
    void Stop(cppmicroservices::BundleContext) override {}
};

}  // namespace

CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR(ExitProofActivator)
