/*
 * Creates a CoreContext and returns a Framework around its system bundle; the other overloads end
 * in the first one.
 */
#include <cppmicroservices/FrameworkFactory.h>

#include "CoreContext.h"

namespace cppmicroservices {

Framework FrameworkFactory::NewFramework(const FrameworkConfiguration&, std::ostream* logger)
{
  // CoreContext derives from enable_shared_from_this, so a shared_ptr must own it.
  auto core = std::make_shared<CoreContext>(logger);
  return Framework(core->MakeBundle(core->SystemBundle()));
}

Framework FrameworkFactory::NewFramework()
{
  return NewFramework(FrameworkConfiguration());
}

Framework FrameworkFactory::NewFramework(const std::map<std::string, Any>&, std::ostream* logger)
{
  return NewFramework(FrameworkConfiguration(), logger);
}

}
