#ifndef CPPMICROSERVICES_FRAMEWORKFACTORY_H
#define CPPMICROSERVICES_FRAMEWORKFACTORY_H

#include <cppmicroservices/Any.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkExport.h>

#include <map>
#include <ostream>
#include <string>
#include <unordered_map>

namespace cppmicroservices {

// Framework properties. The embedded framework ignores them.
using FrameworkConfiguration = std::unordered_map<std::string, Any>;

// Makes independent framework instances. Thread-safe.
class US_Framework_EXPORT FrameworkFactory
{
public:
  // `logger`, when given, receives the framework's diagnostics (problems it
  // handles itself, such as an activator failing during shutdown) instead
  // of std::cerr; it must outlive the framework.
  Framework NewFramework(const FrameworkConfiguration& configuration, std::ostream* logger = nullptr);
  Framework NewFramework();
  Framework NewFramework(const std::map<std::string, Any>& configuration, std::ostream* logger = nullptr);
};

}

#endif
