#ifndef CPPMICROSERVICES_GETBUNDLECONTEXT_H
#define CPPMICROSERVICES_GETBUNDLECONTEXT_H

#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/GlobalConfig.h>

#ifndef US_BUNDLE_NAME
#  error "US_BUNDLE_NAME must be defined to the bundle's symbolic name"
#endif

extern "C" US_ABI_EXPORT cppmicroservices::BundlePrivate* US_CONCAT(_us_get_bundle_context_instance_, US_BUNDLE_NAME)();

namespace cppmicroservices {

// From code inside a bundle: the bundle's current context, invalid while
// the bundle is not started.
static inline BundleContext GetBundleContext()
{
  return MakeBundleContext(US_CONCAT(_us_get_bundle_context_instance_, US_BUNDLE_NAME)());
}

}

#endif
