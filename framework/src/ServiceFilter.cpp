#include "ServiceFilter.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace cppmicroservices {

namespace {

bool EqualsIgnoreCase(const std::string& a, const std::string& b)
{
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

template<typename T>
bool MatchesNumber(const Any& property, const std::string& value, bool& matched)
{
  const T* number = any_cast<T>(&property);
  if (!number) {
    return false;
  }
  if constexpr (std::is_floating_point_v<T>) {
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(value.c_str(), &end);
    // Compared as T, so "0.1" matches 0.1f. A value beyond T's range
    // matches nothing: converting it would be undefined.
    const bool inRange = !std::isfinite(parsed) || std::fabs(parsed) <= std::numeric_limits<T>::max();
    matched = errno == 0 && end != value.c_str() && *end == '\0' && inRange && static_cast<T>(parsed) == *number;
  } else if constexpr (std::is_signed_v<T>) {
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(value.c_str(), &end, 10);
    matched = errno == 0 && end != value.c_str() && *end == '\0' && parsed == static_cast<long long>(*number);
  } else {
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(value.c_str(), &end, 10);
    // strtoull skips leading space and negates a minus sign after it.
    const auto sign = std::find_if_not(value.begin(), value.end(),
                                       [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    matched = errno == 0 && end != value.c_str() && *end == '\0' && (sign == value.end() || *sign != '-') &&
              parsed == static_cast<unsigned long long>(*number);
  }
  return true;
}

template<typename... Numbers>
bool MatchesAnyNumber(const Any& property, const std::string& value, bool& matched)
{
  return (MatchesNumber<Numbers>(property, value, matched) || ...);
}

bool ValueMatches(const Any& property, const std::string& value)
{
  if (const auto* text = any_cast<std::string>(&property)) {
    return *text == value;
  }
  if (const auto* chars = any_cast<const char*>(&property)) {
    return *chars && value == *chars;
  }
  if (const auto* flag = any_cast<bool>(&property)) {
    return EqualsIgnoreCase(value, *flag ? "true" : "false");
  }
  if (const auto* list = any_cast<std::vector<std::string>>(&property)) {
    return std::find(list->begin(), list->end(), value) != list->end();
  }
  bool matched = false;
  if (MatchesAnyNumber<int, long, long long, short, unsigned int, unsigned long, unsigned long long,
                       unsigned short, double, float>(property, value, matched)) {
    return matched;
  }
  return property.ToString() == value;
}

}

const Any* FindProperty(const ServiceProperties& properties, const std::string& key)
{
  auto exact = properties.find(key);
  if (exact != properties.end()) {
    return &exact->second;
  }
  for (const auto& [name, value] : properties) {
    if (EqualsIgnoreCase(name, key)) {
      return &value;
    }
  }
  return nullptr;
}

// Recursive-descent parser over the filter text.
class ServiceFilter::Parser
{
public:
  explicit Parser(const std::string& text)
    : text_(text)
  {}

  Node Parse()
  {
    SkipSpace();
    Node node = ParseFilter();
    SkipSpace();
    if (pos_ != text_.size()) {
      Fail("unexpected text after the filter");
    }
    return node;
  }

private:
  Node ParseFilter()
  {
    Expect('(');
    SkipSpace();
    Node node;
    if (Peek() == '&' || Peek() == '|') {
      node.kind = Peek() == '&' ? Node::Kind::And : Node::Kind::Or;
      ++pos_;
      SkipSpace();
      while (Peek() == '(') {
        node.children.push_back(ParseFilter());
        SkipSpace();
      }
      if (node.children.empty()) {
        Fail("an & or | needs at least one operand");
      }
    } else if (Peek() == '!') {
      node.kind = Node::Kind::Not;
      ++pos_;
      SkipSpace();
      node.children.push_back(ParseFilter());
      SkipSpace();
    } else {
      node = ParseItem();
    }
    Expect(')');
    return node;
  }

  Node ParseItem()
  {
    Node node;
    while (pos_ < text_.size() && std::string("=<>~()").find(text_[pos_]) == std::string::npos) {
      node.key += text_[pos_++];
    }
    while (!node.key.empty() && std::isspace(static_cast<unsigned char>(node.key.back()))) {
      node.key.pop_back();
    }
    if (node.key.empty()) {
      Fail("missing attribute name");
    }
    if (Peek() == '<' || Peek() == '>' || Peek() == '~') {
      Fail("only the operators =, =*, &, | and ! are supported");
    }
    Expect('=');
    bool hasWildcard = false;
    while (pos_ < text_.size() && text_[pos_] != ')') {
      char c = text_[pos_++];
      if (c == '(') {
        Fail("unescaped '(' in a value");
      }
      if (c == '\\') {
        if (pos_ == text_.size()) {
          Fail("dangling escape");
        }
        c = text_[pos_++];
      } else if (c == '*') {
        hasWildcard = true;
        continue;
      }
      node.value += c;
    }
    if (hasWildcard) {
      if (!node.value.empty()) {
        Fail("substring matches (with '*') are not supported");
      }
      node.kind = Node::Kind::Present;
    } else {
      node.kind = Node::Kind::Equal;
    }
    return node;
  }

  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  void Expect(char c)
  {
    if (Peek() != c) {
      Fail(std::string("expected '") + c + "' at position " + std::to_string(pos_));
    }
    ++pos_;
  }

  void SkipSpace()
  {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
      ++pos_;
    }
  }

  [[noreturn]] void Fail(const std::string& cause) const
  {
    throw std::invalid_argument("unsupported or invalid service filter '" + text_ + "': " + cause);
  }

  const std::string& text_;
  std::size_t pos_ = 0;
};

ServiceFilter::ServiceFilter(const std::string& text)
  : root_(Parser(text).Parse())
{}

bool ServiceFilter::Matches(const ServiceProperties& properties) const
{
  return Matches(root_, properties);
}

bool ServiceFilter::Matches(const Node& node, const ServiceProperties& properties)
{
  switch (node.kind) {
    case Node::Kind::And:
      return std::all_of(node.children.begin(), node.children.end(),
                         [&](const Node& child) { return Matches(child, properties); });
    case Node::Kind::Or:
      return std::any_of(node.children.begin(), node.children.end(),
                         [&](const Node& child) { return Matches(child, properties); });
    case Node::Kind::Not:
      return !Matches(node.children.front(), properties);
    case Node::Kind::Present:
      return FindProperty(properties, node.key) != nullptr;
    case Node::Kind::Equal: {
      const Any* property = FindProperty(properties, node.key);
      return property && ValueMatches(*property, node.value);
    }
  }
  return false;
}

}
