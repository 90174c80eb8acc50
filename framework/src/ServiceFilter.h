#ifndef CPPMICROSERVICES_SRC_SERVICEFILTER_H
#define CPPMICROSERVICES_SRC_SERVICEFILTER_H

#include <cppmicroservices/ServiceProperties.h>

#include <string>
#include <vector>

namespace cppmicroservices {

// An LDAP-style service filter limited to equality "(key=value)", presence
// "(key=*)", and the operators &, | and !. Keys match case-insensitively; a
// value matches a string property exactly, a bool as true/false, a number
// by value and a list of strings if one element matches.
class ServiceFilter
{
public:
  // Throws std::invalid_argument naming the filter if it is malformed or
  // uses an operator this filter does not support.
  explicit ServiceFilter(const std::string& text);

  bool Matches(const ServiceProperties& properties) const;

private:
  struct Node
  {
    enum class Kind
    {
      And,
      Or,
      Not,
      Equal,
      Present
    };
    Kind kind = Kind::Equal;
    std::string key;
    std::string value;
    std::vector<Node> children;
  };

  class Parser;

  static bool Matches(const Node& node, const ServiceProperties& properties);

  Node root_;
};

// The property named `key`, compared case-insensitively, or null.
const Any* FindProperty(const ServiceProperties& properties, const std::string& key);

}

#endif
