#include <cppmicroservices/FrameworkFactory.h>

#include "CoreContext.h"

namespace cppmicroservices {

Framework FrameworkFactory::NewFramework(const FrameworkConfiguration& configuration, std::ostream* logger)
{
  auto core = std::make_shared<CoreContext>(configuration, logger);
  return Framework(core->MakeBundle(core->SystemBundle()));
}

Framework FrameworkFactory::NewFramework()
{
  return NewFramework(FrameworkConfiguration());
}

Framework FrameworkFactory::NewFramework(const std::map<std::string, Any>& configuration, std::ostream* logger)
{
  return NewFramework(FrameworkConfiguration(configuration.begin(), configuration.end()), logger);
}

}
