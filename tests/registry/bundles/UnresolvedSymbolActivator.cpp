// A bundle whose activator calls a function that no library defines, so its
// library cannot be loaded with every symbol bound.
#include <cppmicroservices/BundleActivator.h>

extern "C" void connector_test_function_no_library_defines();

namespace {

class UnresolvedSymbolActivator : public cppmicroservices::BundleActivator {
public:
    void Start(cppmicroservices::BundleContext) override { connector_test_function_no_library_defines(); }
    void Stop(cppmicroservices::BundleContext) override {}
};

}  // namespace

CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR(UnresolvedSymbolActivator)
