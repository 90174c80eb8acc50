#ifndef CPPMICROSERVICES_SRC_SERVICEFILTER_H
#define CPPMICROSERVICES_SRC_SERVICEFILTER_H

#include <cppmicroservices/ServiceProperties.h>

#include <string>
#include <vector>

namespace cppmicroservices {

// An LDAP-style service filter, as CppMicroServices 3 reads them: equality
// "(key=value)", approximate "(key~=value)", ordering "(key<=value)" and
// "(key>=value)", presence "(key=*)", substrings "(key=a*b*)" and the
// operators &, | and !. Keys match case-insensitively. A value is compared
// with a string property as text (approximately: ignoring case and white
// space), with a bool as true/false (equality only), with a number by value
// and with a list of strings element by element.
class ServiceFilter
{
public:
  // Throws std::invalid_argument naming the filter if it is malformed.
  explicit ServiceFilter(const std::string& text);

  bool Matches(const ServiceProperties& properties) const;

  // The filter in canonical form: no blanks between its parts, and '\\',
  // '(', ')' and '*' escaped in values. It parses to a filter that matches
  // the same properties.
  std::string ToString() const;

  // What a node of the filter tests.
  enum class Kind
  {
    And,
    Or,
    Not,
    Equal,
    Approx,
    LessEqual,
    GreaterEqual,
    Present,
    Substring
  };

private:
  struct Node
  {
    Kind kind = Kind::Equal;
    std::string key;
    std::string value;
    // Substring: the texts between the '*'s, first and last possibly empty.
    std::vector<std::string> pieces;
    std::vector<Node> children;
  };

  class Parser;

  static bool Matches(const Node& node, const ServiceProperties& properties);
  static void Append(const Node& node, std::string& text);

  Node root_;
};

// The property named `key`, compared case-insensitively, or null.
const Any* FindProperty(const ServiceProperties& properties, const std::string& key);

}

#endif
