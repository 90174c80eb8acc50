// Entry point of the reference bundle: registers the factory of the reference
// connector as the bundle's ConnectorFactory service.
#include "ReferenceConnectorFactory.hpp"

#include <cppmicroservices/BundleActivator.h>
#include <cppmicroservices/BundleContext.h>

#include <memory>

namespace reference {

class ReferenceActivator final : public cppmicroservices::BundleActivator {
public:
    void Start(cppmicroservices::BundleContext context) override {
        context.RegisterService<connector::detail::ConnectorFactory>(std::make_shared<ReferenceConnectorFactory>());
    }

    // The framework unregisters the service when the bundle stops; whoever
    // still holds the factory keeps it.
    void Stop(cppmicroservices::BundleContext) override {}
};

}  // namespace reference

CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR(reference::ReferenceActivator)
