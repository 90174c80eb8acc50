#pragma once

#include <cppmicroservices/BundleContext.h>

namespace fwtest {

// Lets a test run its own code inside the activator of the fwtest_hooked
// bundle: the activator calls the service registered under this interface,
// when there is one, from its Start and Stop.
struct ActivatorHooks
{
  virtual ~ActivatorHooks() = default;
  virtual void OnStart(cppmicroservices::BundleContext context) = 0;
  virtual void OnStop(cppmicroservices::BundleContext context) = 0;
};

}
