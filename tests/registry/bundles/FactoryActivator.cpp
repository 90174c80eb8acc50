// Registers a RecordingFactory named FACTORY_NAME as the bundle's
// ConnectorFactory service, with the service.ranking FACTORY_RANKING when
// that is defined (any type, so a bundle may get it wrong).
#include "RecordingFactory.hpp"

#include <cppmicroservices/BundleActivator.h>
#include <cppmicroservices/Constants.h>
#include <cppmicroservices/ServiceProperties.h>

#include <memory>

namespace {

class FactoryActivator : public cppmicroservices::BundleActivator {
public:
    void Start(cppmicroservices::BundleContext context) override {
        cppmicroservices::ServiceProperties properties;
#if defined(FACTORY_RANKING)
        properties[cppmicroservices::Constants::SERVICE_RANKING] = FACTORY_RANKING;
#endif
        context.RegisterService<connector::detail::ConnectorFactory>(std::make_shared<registry_test::RecordingFactory>(
                                                                         FACTORY_NAME),
                                                                     properties);
    }
    void Stop(cppmicroservices::BundleContext) override {}
};

}  // namespace

CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR(FactoryActivator)
