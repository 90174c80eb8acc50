/*
 * Forwards the bundle's start and stop to the hooks service, looked up afresh each time, so hooks
 * may come or go in between; with none registered, both do nothing.
 */
#include "ActivatorHooks.hpp"

#include <cppmicroservices/BundleActivator.h>

namespace {

class Activator : public cppmicroservices::BundleActivator
{
public:
  void Start(cppmicroservices::BundleContext context) override
  {
    if (auto reference = context.GetServiceReference<fwtest::ActivatorHooks>()) {
      // An exception thrown by the hook leaves Start and fails the bundle's start.
      context.GetService(reference)->OnStart(context);
    }
  }

  void Stop(cppmicroservices::BundleContext context) override
  {
    if (auto reference = context.GetServiceReference<fwtest::ActivatorHooks>()) {
      context.GetService(reference)->OnStop(context);
    }
  }
};

}

CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR(Activator)
