#ifndef CPPMICROSERVICES_ANY_H
#define CPPMICROSERVICES_ANY_H

#include <any>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace cppmicroservices {

// Thrown by any_cast when the held value is not of the requested type.
class BadAnyCastException : public std::bad_cast
{
public:
  explicit BadAnyCastException(
    std::string msg = "cppmicroservices::BadAnyCastException: failed conversion using any_cast")
    : message_(std::move(msg))
  {}
  const char* what() const noexcept override { return message_.c_str(); }

private:
  std::string message_;
};

// A value of any copyable type, e.g. a service property. Empty when
// default-constructed. Not synchronised: share copies, not one instance,
// between threads.
class Any
{
public:
  Any() = default;

  template<typename ValueType, typename = std::enable_if_t<!std::is_same_v<std::decay_t<ValueType>, Any>>>
  Any(ValueType&& value)
    : value_(std::forward<ValueType>(value))
    , toString_(&Stringify<std::decay_t<ValueType>>)
  {}

  bool Empty() const { return !value_.has_value(); }

  // The type of the held value; typeid(void) when empty.
  const std::type_info& Type() const { return value_.type(); }

  // The value as text: streamed with operator<< where the type supports it,
  // otherwise its type name in brackets. Empty text when empty.
  std::string ToString() const { return toString_ ? toString_(value_) : std::string(); }

  template<typename ValueType>
  friend ValueType* any_cast(Any* operand);
  template<typename ValueType>
  friend const ValueType* any_cast(const Any* operand);

private:
  template<typename T, typename = void>
  struct IsStreamable : std::false_type
  {};
  template<typename T>
  struct IsStreamable<T, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<const T&>())>>
    : std::true_type
  {};

  template<typename T>
  static std::string Stringify(const std::any& value)
  {
    const T& typed = *std::any_cast<T>(&value);
    if constexpr (std::is_same_v<T, bool>) {
      return typed ? "true" : "false";
    } else if constexpr (IsStreamable<T>::value) {
      std::ostringstream out;
      out << typed;
      return out.str();
    } else {
      return std::string("[") + typeid(T).name() + "]";
    }
  }

  std::any value_;
  std::string (*toString_)(const std::any&) = nullptr;
};

template<typename ValueType>
ValueType* any_cast(Any* operand)
{
  return operand ? std::any_cast<ValueType>(&operand->value_) : nullptr;
}

template<typename ValueType>
const ValueType* any_cast(const Any* operand)
{
  return operand ? std::any_cast<ValueType>(&operand->value_) : nullptr;
}

// Returns a copy of the held value; throws BadAnyCastException on a type
// mismatch or an empty Any.
template<typename ValueType>
ValueType any_cast(const Any& operand)
{
  using Plain = std::remove_cv_t<std::remove_reference_t<ValueType>>;
  const Plain* result = any_cast<Plain>(&operand);
  if (!result) {
    throw BadAnyCastException();
  }
  return *result;
}

template<typename ValueType>
ValueType any_cast(Any& operand)
{
  using Plain = std::remove_cv_t<std::remove_reference_t<ValueType>>;
  Plain* result = any_cast<Plain>(&operand);
  if (!result) {
    throw BadAnyCastException();
  }
  return *result;
}

inline std::ostream& operator<<(std::ostream& out, const Any& any)
{
  return out << any.ToString();
}

}

#endif
