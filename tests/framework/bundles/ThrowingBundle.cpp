#include "Greeter.hpp"

#include <cppmicroservices/BundleActivator.h>

#include <memory>
#include <stdexcept>

namespace {

class HalfwayGreeter : public fwtest::Greeter
{
public:
  std::string Greet() const override { return "halfway"; }
};

// Registers a service and then fails, so the framework must undo the
// registration.
class Activator : public cppmicroservices::BundleActivator
{
public:
  void Start(cppmicroservices::BundleContext context) override
  {
    context.RegisterService<fwtest::Greeter>(std::make_shared<HalfwayGreeter>());
    throw std::runtime_error("activator exploded");
  }

  void Stop(cppmicroservices::BundleContext) override {}
};

}

CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR(Activator)
