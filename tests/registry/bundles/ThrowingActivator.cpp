// A bundle whose activator refuses to start.
#include <cppmicroservices/BundleActivator.h>

#include <stdexcept>

namespace {

// Start throws before it acquires anything, so the empty Stop has nothing to release.
class ThrowingActivator : public cppmicroservices::BundleActivator {
public:
    void Start(cppmicroservices::BundleContext) override { throw std::runtime_error("activator refuses to start"); }
    void Stop(cppmicroservices::BundleContext) override {}
};

}  // namespace

// Stays outside the unnamed namespace, where the functions it defines would lose external linkage.
CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR(ThrowingActivator)
