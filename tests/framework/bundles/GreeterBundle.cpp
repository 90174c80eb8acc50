/*
 * Registers one greeter, with ranking 5 and a flavour property, when the bundle starts; each call
 * to it looks up the bundle's own context and answers with the symbolic name, or with a fixed text
 * when there is no context.
 */
#include "Greeter.hpp"

#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleActivator.h>
#include <cppmicroservices/Constants.h>
#include <cppmicroservices/GetBundleContext.h>

#include <memory>

namespace {

// Answers with the symbolic name of the bundle it came from, looked up
// through the bundle's own context.
class NamedGreeter : public fwtest::Greeter
{
public:
  std::string Greet() const override
  {
    auto context = cppmicroservices::GetBundleContext();
    return context ? context.GetBundle().GetSymbolicName() : std::string("<no context>");
  }
};

class Activator : public cppmicroservices::BundleActivator
{
public:
  void Start(cppmicroservices::BundleContext context) override
  {
    cppmicroservices::ServiceProperties properties;
    properties[cppmicroservices::Constants::SERVICE_RANKING] = 5;
    properties["flavour"] = std::string("plain");
    context.RegisterService<fwtest::Greeter>(std::make_shared<NamedGreeter>(), properties);
  }

  // Nothing to undo here: the framework unregisters a bundle's services when it stops.
  void Stop(cppmicroservices::BundleContext) override {}
};

}

CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR(Activator)
