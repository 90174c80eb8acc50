#ifndef CPPMICROSERVICES_BUNDLEINITIALIZATION_H
#define CPPMICROSERVICES_BUNDLEINITIALIZATION_H

#include <cppmicroservices/GlobalConfig.h>

#include <atomic>

#ifndef US_BUNDLE_NAME
#  error "US_BUNDLE_NAME must be defined to the bundle's symbolic name"
#endif

namespace cppmicroservices {
class BundlePrivate;
}

// Makes a shared library a bundle: exports the entry points through which
// the framework hands the library its bundle (read by GetBundleContext()).
// The framework also recognises bundle files, and reads their symbolic
// name, by these exported names. Use once per bundle, in one source file.
#define CPPMICROSERVICES_INITIALIZE_BUNDLE                                                                             \
  namespace {                                                                                                          \
  std::atomic<cppmicroservices::BundlePrivate*> us_this_bundle{ nullptr };                                             \
  }                                                                                                                    \
  extern "C" US_ABI_EXPORT cppmicroservices::BundlePrivate* US_CONCAT(_us_get_bundle_context_instance_,                \
                                                                      US_BUNDLE_NAME)()                                \
  {                                                                                                                    \
    return us_this_bundle.load();                                                                                      \
  }                                                                                                                    \
  extern "C" US_ABI_EXPORT void US_CONCAT(_us_set_bundle_context_instance_,                                            \
                                          US_BUNDLE_NAME)(cppmicroservices::BundlePrivate * bundle)                    \
  {                                                                                                                    \
    us_this_bundle.store(bundle);                                                                                      \
  }

#endif
