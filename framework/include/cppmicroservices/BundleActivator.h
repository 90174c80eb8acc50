#ifndef CPPMICROSERVICES_BUNDLEACTIVATOR_H
#define CPPMICROSERVICES_BUNDLEACTIVATOR_H

#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/GlobalConfig.h>

namespace cppmicroservices {

// Starts and stops a bundle. The framework creates the activator when the
// bundle starts, calls Start, and on stopping calls Stop and destroys it.
// An exception from Start leaves the bundle not active. Start and Stop run
// without any framework lock held, so they may call the framework.
struct BundleActivator
{
  virtual ~BundleActivator() = default;
  virtual void Start(BundleContext context) = 0;
  virtual void Stop(BundleContext context) = 0;
};

}

// Exports `_activator_type` (default-constructible) as the bundle's
// activator. Use once per bundle, at namespace scope, without a trailing
// semicolon; US_BUNDLE_NAME must be defined (connector_add_bundle does).
#define CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR(_activator_type)                                                      \
  extern "C" US_ABI_EXPORT cppmicroservices::BundleActivator* US_CONCAT(_us_create_activator_, US_BUNDLE_NAME)()       \
  {                                                                                                                    \
    return new _activator_type();                                                                                      \
  }                                                                                                                    \
  extern "C" US_ABI_EXPORT void US_CONCAT(_us_destroy_activator_,                                                      \
                                          US_BUNDLE_NAME)(cppmicroservices::BundleActivator * activator)               \
  {                                                                                                                    \
    delete activator;                                                                                                  \
  }

#endif
