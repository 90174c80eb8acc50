#include "ConnectorLogger.hpp"

#include "FactoryBootstrap.hpp"

#include <connector/Connector.hpp>

#include <platform/PathUtil.hpp>
#include <platform/PluginHost.hpp>

#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/ServiceReference.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace connector::detail {
namespace {

// Computed once: the id is derived from the type's name at run time.
const std::string& factoryInterfaceId() {
    static const std::string id = us_service_interface_iid<ConnectorFactory>();
    return id;
}

// Runs the boot's steps; returns whether a factory was installed. `reason`
// is set after each step produced its value and before it is tested, so a
// failed test leaves its own text there.
bool installFactoryFromBundles(std::string& reason) {
    const std::shared_ptr<cppmicroservices::Framework> framework = platform::PluginHost::sharedFramework();
    reason = "CppMicroServices framework is in an invalid state";
    if (!framework) {
        return false;
    }
    cppmicroservices::BundleContext context = framework->GetBundleContext();
    reason = "system bundle context is invalid";
    if (!context) {
        return false;
    }
    platform::Path path{platform::PathUtil::nativeForm(u"bin", true), true};
    platform::PathUtil::appendComponent(path.text, platform::platformComponent, path.confined);
    platform::PathUtil::appendComponent(path.text, u"connector_bootstrap_plugins", path.confined);
    const std::vector<cppmicroservices::Bundle> bundles = platform::PluginHost::startBundlesIn(path);
    reason = "no connector bootstrap bundle found (likely missing connector umbrella)";
    if (bundles.empty()) {
        return false;
    }
    DIAGNOSTIC_LOG(connectorLogger, platform::DiagnosticSeverity::info, "Getting ConnectorFactory service.");
    // Untyped references: viewing each as ServiceReference<ConnectorFactory>
    // would derive the interface id again for every reference.
    const std::vector<cppmicroservices::ServiceReferenceU> references =
        context.GetServiceReferences(factoryInterfaceId(), "");
    platform::PluginHost::reportServiceProviders(factoryInterfaceId(), bundles, references);
    reason = "bundle did not register a ConnectorFactory";
    if (references.empty()) {
        return false;
    }
    const std::shared_ptr<ConnectorFactory> service = std::static_pointer_cast<ConnectorFactory>(
        context.GetService(static_cast<const cppmicroservices::ServiceReferenceBase&>(references.front())));
    reason = "failed to get ConnectorFactory service";
    if (!service) {
        return false;
    }
    setConnectorFactory(service);
    return true;
}

}  // namespace

void loadAndInitConnectorFactory() {
    DIAGNOSTIC_TRACE_SCOPE(connectorLogger);
    std::string reason;
    bool installed = false;
    try {
        installed = installFactoryFromBundles(reason);
    } catch (...) {
        reason = "unknown error initializing Connector";
    }
    if (installed) {
        return;
    }
    const std::string message = "Unable to initialize Connector: " + reason;
    DIAGNOSTIC_LOG(connectorLogger, platform::DiagnosticSeverity::error, message);
    throw std::runtime_error(message);
}

}  // namespace connector::detail
