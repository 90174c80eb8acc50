/*
 * Turns the text of a service filter into a tree of nodes once, then tests property sets against
 * that tree. The nested Parser does the first step inside the ServiceFilter constructor and throws
 * on malformed text, so Matches and ToString only see a well-formed tree. Matches walks it
 * recursively: operators combine the results of their children, while an item looks up its
 * property with FindProperty and compares by the type the property holds. A missing property fails
 * its item, so a ! around that item succeeds.
 */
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
  // Sizes are compared first so that std::equal cannot read past the end of b. The casts are
  // needed because tolower is undefined for most negative values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool EqualsApproximately(const std::string& a, const std::string& b)
{
  const auto normalized = [](const std::string& text) {
    std::string result;
    for (const char c : text) {
      if (!std::isspace(static_cast<unsigned char>(c))) {
        result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
    return result;
  };
  return normalized(a) == normalized(b);
}

using Kind = ServiceFilter::Kind;

// Strings compare lexicographically here, so a text property "10" satisfies <=9 while an int 10
// does not. Callers deal with Approx themselves, which leaves plain equality for the default case.
template<typename T>
bool Holds(Kind kind, const T& property, const T& value)
{
  switch (kind) {
    case Kind::LessEqual:
      return property <= value;
    case Kind::GreaterEqual:
      return property >= value;
    default:
      return property == value;
  }
}

// The result says whether the property holds a T, and `matched` whether the comparison held. They
// are separate so that an int 5 tested against "5x" ends as a mismatch instead of being tried as
// further types.
template<typename T>
bool ComparesNumber(const Any& property, const std::string& value, Kind kind, bool& matched)
{
  const T* number = any_cast<T>(&property);
  if (!number) {
    return false;
  }
  char* end = nullptr;
  // The strto functions set errno on a range error but do not clear it on success, so an older
  // error would look like a failed parse.
  errno = 0;
  if constexpr (std::is_floating_point_v<T>) {
    const double parsed = std::strtod(value.c_str(), &end);
    // Compared as T, so "0.1" matches 0.1f. A value beyond T's range
    // matches nothing: converting it would be undefined.
    const bool inRange = !std::isfinite(parsed) || std::fabs(parsed) <= std::numeric_limits<T>::max();
    matched = errno == 0 && end != value.c_str() && *end == '\0' && inRange &&
              Holds(kind, *number, static_cast<T>(parsed));
  } else if constexpr (std::is_signed_v<T>) {
    // Both sides are compared as long long, so "70000" against a short stays 70000 and is not cut
    // to fit. "5.0" stops the parse at the dot and matches no integer.
    const long long parsed = std::strtoll(value.c_str(), &end, 10);
    matched = errno == 0 && end != value.c_str() && *end == '\0' &&
              Holds(kind, static_cast<long long>(*number), parsed);
  } else {
    const unsigned long long parsed = std::strtoull(value.c_str(), &end, 10);
    // strtoull skips leading space and negates a minus sign after it.
    const auto sign = std::find_if_not(value.begin(), value.end(),
                                       [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    matched = errno == 0 && end != value.c_str() && *end == '\0' && (sign == value.end() || *sign != '-') &&
              Holds(kind, static_cast<unsigned long long>(*number), parsed);
  }
  return true;
}

template<typename... Numbers>
bool ComparesAnyNumber(const Any& property, const std::string& value, Kind kind, bool& matched)
{
  return (ComparesNumber<Numbers>(property, value, kind, matched) || ...);
}

bool TextMatches(const std::string& text, const std::string& value, Kind kind)
{
  return kind == Kind::Approx ? EqualsApproximately(text, value) : Holds(kind, text, value);
}

// Whether `text` is pieces[0] * pieces[1] * ... * pieces.back().
bool MatchesPieces(const std::string& text, const std::vector<std::string>& pieces)
{
  const std::string& first = pieces.front();
  const std::string& last = pieces.back();
  // The length test keeps prefix and suffix from sharing characters: ab*ba needs four, so "aba"
  // fails although it starts with ab and ends with ba.
  if (text.size() < first.size() + last.size() || text.compare(0, first.size(), first) != 0 ||
      text.compare(text.size() - last.size(), last.size(), last) != 0) {
    return false;
  }
  std::size_t at = first.size();
  const std::size_t limit = text.size() - last.size();
  // Taking the leftmost place for each middle piece leaves the most room for the rest. For a*b*c
  // on "aXbYc", `at` starts at 1 and `limit` is 4; b is found at 2 and `at` becomes 3. An empty
  // piece, from two stars in a row, is found at once.
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    at = text.find(pieces[i], at);
    if (at == std::string::npos || at + pieces[i].size() > limit) {
      return false;
    }
    at += pieces[i].size();
  }
  return true;
}

// Applies `matches` to the property's text, or to each element of a list of
// texts; false for a property that is no text.
template<typename Match>
bool AnyText(const Any& property, Match&& matches)
{
  if (const auto* text = any_cast<std::string>(&property)) {
    return matches(*text);
  }
  if (const auto* chars = any_cast<const char*>(&property)) {
    return *chars && matches(std::string(*chars));
  }
  if (const auto* list = any_cast<std::vector<std::string>>(&property)) {
    return std::any_of(list->begin(), list->end(), matches);
  }
  return false;
}

bool ValueMatches(const Any& property, const std::string& value, Kind kind)
{
  // The type is tested here as well because AnyText returns false both for a text that does not
  // match and for a property that is no text. Only the second may go on to the branches below.
  if (any_cast<std::string>(&property) || any_cast<const char*>(&property) ||
      any_cast<std::vector<std::string>>(&property)) {
    return AnyText(property, [&](const std::string& text) { return TextMatches(text, value, kind); });
  }
  if (const auto* flag = any_cast<bool>(&property)) {
    return (kind == Kind::Equal || kind == Kind::Approx) && EqualsIgnoreCase(value, *flag ? "true" : "false");
  }
  bool matched = false;
  const Kind numeric = kind == Kind::Approx ? Kind::Equal : kind;
  if (ComparesAnyNumber<int, long, long long, short, unsigned int, unsigned long, unsigned long long, unsigned short,
                        double, float>(property, value, numeric, matched)) {
    return matched;
  }
  // Types not handled above compare by their printed form, and for equality only.
  return kind == Kind::Equal && property.ToString() == value;
}

}

const Any* FindProperty(const ServiceProperties& properties, const std::string& key)
{
  auto exact = properties.find(key);
  if (exact != properties.end()) {
    return &exact->second;
  }
  // Reached only without an exact entry. If several names differ from the key in case alone, the
  // first in iteration order wins.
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
      node.kind = Peek() == '&' ? Kind::And : Kind::Or;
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
      node.kind = Kind::Not;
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
    // The key ends at an operator character or parenthesis. ParseFilter has skipped the blanks
    // before it, and those after it are trimmed next.
    while (pos_ < text_.size() && std::string("=<>~()").find(text_[pos_]) == std::string::npos) {
      node.key += text_[pos_++];
    }
    while (!node.key.empty() && std::isspace(static_cast<unsigned char>(node.key.back()))) {
      node.key.pop_back();
    }
    if (node.key.empty()) {
      Fail("missing attribute name");
    }
    node.kind = Kind::Equal;
    if (Peek() == '~' || Peek() == '<' || Peek() == '>') {
      node.kind = Peek() == '~' ? Kind::Approx : Peek() == '<' ? Kind::LessEqual : Kind::GreaterEqual;
      ++pos_;
    }
    Expect('=');
    // Each unescaped * of an equality item starts a new piece, so a*b* gives "a", "b" and "". With
    // the other operators * is an ordinary character. Blanks count as part of the value: "( a = b
    // )" has the key "a" and the value " b ".
    std::vector<std::string> pieces(1);
    while (pos_ < text_.size() && text_[pos_] != ')') {
      char c = text_[pos_++];
      if (c == '(') {
        Fail("unescaped '(' in a value");
      }
      if (c == '\\') {
        if (pos_ == text_.size()) {
          Fail("dangling escape");
        }
        // The escaped character skips the test for *, so x\*y stays a single value containing a
        // star.
        c = text_[pos_++];
      } else if (c == '*' && node.kind == Kind::Equal) {
        pieces.emplace_back();
        continue;
      }
      pieces.back() += c;
    }
    // One piece means no wildcard: a plain value, possibly empty. Two empty pieces come from a
    // lone *, a presence test that a property of any type passes; "**" gives three and becomes a
    // substring test, which only texts can pass.
    if (pieces.size() == 1) {
      node.value = std::move(pieces.front());
    } else if (pieces.size() == 2 && pieces[0].empty() && pieces[1].empty()) {
      node.kind = Kind::Present;
    } else {
      node.kind = Kind::Substring;
      node.pieces = std::move(pieces);
    }
    return node;
  }

  // At the end of the text this yields '\0', which is none of the characters the parser looks for,
  // so callers need no bounds check.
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

  // The text is shown with control characters as \xNN: a NUL would cut the
  // message short, a line break would forge a line of a log.
  [[noreturn]] void Fail(const std::string& cause) const
  {
    static const char digits[] = "0123456789abcdef";
    std::string shown;
    for (const char c : text_) {
      // A line feed, 0x0a, splits into 0 and 10 and is shown as \x0a. Without the cast, bytes from
      // 0x80 up could be negative and count as below 0x20.
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7f) {
        shown += "\\x";
        shown += digits[byte >> 4];
        shown += digits[byte & 0xf];
      } else {
        shown += c;
      }
    }
    throw std::invalid_argument("invalid service filter '" + shown + "': " + cause);
  }

  // Held by reference, so the string must outlive the parser; ServiceFilter uses a temporary
  // Parser within one expression.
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

std::string ServiceFilter::ToString() const
{
  std::string text;
  Append(root_, text);
  return text;
}

void ServiceFilter::Append(const Node& node, std::string& text)
{
  const auto appendValue = [&text](const std::string& value) {
    for (const char c : value) {
      // Unescaped, a * in an equality value would parse back as a wildcard, and a ) would end the
      // value early.
      if (c == '\\' || c == '(' || c == ')' || c == '*') {
        text += '\\';
      }
      text += c;
    }
  };
  text += '(';
  switch (node.kind) {
    case Kind::And:
    case Kind::Or:
    case Kind::Not:
      text += node.kind == Kind::And ? '&' : node.kind == Kind::Or ? '|' : '!';
      for (const Node& child : node.children) {
        Append(child, text);
      }
      break;
    case Kind::Present:
      // Keys are written without escapes: ParseItem ends a key at any of =<>~(), so none of these
      // can occur in it.
      text += node.key + "=*";
      break;
    case Kind::Substring:
      text += node.key + '=';
      for (std::size_t i = 0; i < node.pieces.size(); ++i) {
        text += i == 0 ? "" : "*";
        appendValue(node.pieces[i]);
      }
      break;
    case Kind::Equal:
    case Kind::Approx:
    case Kind::LessEqual:
    case Kind::GreaterEqual:
      text += node.key;
      text += node.kind == Kind::Approx         ? "~="
              : node.kind == Kind::LessEqual    ? "<="
              : node.kind == Kind::GreaterEqual ? ">="
                                                : "=";
      appendValue(node.value);
      break;
  }
  text += ')';
}

bool ServiceFilter::Matches(const Node& node, const ServiceProperties& properties)
{
  switch (node.kind) {
    case Kind::And:
      return std::all_of(node.children.begin(), node.children.end(),
                         [&](const Node& child) { return Matches(child, properties); });
    case Kind::Or:
      return std::any_of(node.children.begin(), node.children.end(),
                         [&](const Node& child) { return Matches(child, properties); });
    case Kind::Not:
      // ParseFilter gives a Not exactly one child.
      return !Matches(node.children.front(), properties);
    case Kind::Present:
      return FindProperty(properties, node.key) != nullptr;
    case Kind::Substring: {
      const Any* property = FindProperty(properties, node.key);
      return property && AnyText(*property, [&](const std::string& text) { return MatchesPieces(text, node.pieces); });
    }
    case Kind::Equal:
    case Kind::Approx:
    case Kind::LessEqual:
    case Kind::GreaterEqual: {
      const Any* property = FindProperty(properties, node.key);
      return property && ValueMatches(*property, node.value, node.kind);
    }
  }
  return false;
}

}
