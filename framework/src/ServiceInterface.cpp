/*
 * Turns the name in a std::type_info into a readable one, such as ns::T, by demangling it or by
 * stripping keywords.
 */
#include <cppmicroservices/ServiceInterface.h>

#if defined(__GNUC__) || defined(__clang__)
#  include <cxxabi.h>
#  include <cstdlib>
#  include <memory>
#endif

namespace cppmicroservices {
namespace detail {

std::string GetDemangledName(const std::type_info& typeInfo)
{
#if defined(__GNUC__) || defined(__clang__)
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so std::free must release it.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(typeInfo.name(), nullptr, nullptr, &status),
                                                   std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(typeInfo.name());
#else
  // MSVC names types "class ns::T" or "struct ns::T"; drop the keyword,
  // also inside template arguments.
  std::string name = typeInfo.name();
  for (const std::string keyword : { "class ", "struct " }) {
    // The search resumes where text was erased, so "class A<struct B>" ends as "A<B>".
    for (auto at = name.find(keyword); at != std::string::npos; at = name.find(keyword, at)) {
      name.erase(at, keyword.size());
    }
  }
  return name;
#endif
}

}
}
