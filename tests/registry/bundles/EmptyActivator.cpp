// A bundle that starts and registers nothing.
#include <cppmicroservices/BundleActivator.h>

namespace {

class EmptyActivator : public cppmicroservices::BundleActivator {
public:
    void Start(cppmicroservices::BundleContext) override {}
    void Stop(cppmicroservices::BundleContext) override {}
};

}  // namespace

CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR(EmptyActivator)
