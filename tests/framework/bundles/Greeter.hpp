#pragma once

#include <string>

namespace fwtest {

// Service interface shared by the framework tests and their bundles.
struct Greeter
{
  virtual ~Greeter() = default;
  virtual std::string Greet() const = 0;
};

}
