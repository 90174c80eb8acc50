// Registers a RecordingFactory named FACTORY_NAME as the bundle's
// ConnectorFactory service.
#include "RecordingFactory.hpp"

#include <cppmicroservices/BundleActivator.h>

#include <memory>

namespace {

class FactoryActivator : public cppmicroservices::BundleActivator {
public:
    void Start(cppmicroservices::BundleContext context) override {
        context.RegisterService<connector::detail::ConnectorFactory>(
            std::make_shared<registry_test::RecordingFactory>(FACTORY_NAME));
    }
    void Stop(cppmicroservices::BundleContext) override {}
};

}  // namespace

CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR(FactoryActivator)
