#ifndef CPPMICROSERVICES_SERVICEINTERFACE_H
#define CPPMICROSERVICES_SERVICEINTERFACE_H

#include <cppmicroservices/FrameworkExport.h>

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace cppmicroservices {

namespace detail {
// The readable name of a type, e.g. "ns::Type" (no "class "/"struct ").
US_Framework_EXPORT std::string GetDemangledName(const std::type_info& typeInfo);
}
}

// The interface id a service type is registered and looked up under: by
// default the type's fully qualified name, e.g. "connector::detail::Factory".
// CPPMICROSERVICES_DECLARE_SERVICE_INTERFACE gives a type an id of its own.
// Declared in the global namespace, as CppMicroServices 3 declares it.
template<class T>
const std::string& us_service_interface_iid()
{
  // Demangling is costly and the answer never changes.
  static const std::string interfaceId = cppmicroservices::detail::GetDemangledName(typeid(T));
  return interfaceId;
}

namespace cppmicroservices {

// Maps interface ids to the service object viewed as that interface.
using InterfaceMap = std::map<std::string, std::shared_ptr<void>>;
using InterfaceMapPtr = std::shared_ptr<InterfaceMap>;
using InterfaceMapConstPtr = std::shared_ptr<const InterfaceMap>;

// Builds the interface map of `impl` for the interfaces I1, Interfaces...
template<class I1, class... Interfaces>
class MakeInterfaceMap
{
public:
  template<class Impl>
  explicit MakeInterfaceMap(const std::shared_ptr<Impl>& impl)
    : map_(std::make_shared<InterfaceMap>())
  {
    Insert<Impl, I1, Interfaces...>(impl);
  }

  operator InterfaceMapPtr() const { return map_; }
  operator InterfaceMapConstPtr() const { return map_; }

private:
  template<class Impl, class I, class... Rest>
  void Insert(const std::shared_ptr<Impl>& impl)
  {
    static_assert(std::is_convertible_v<Impl*, I*>, "the service object does not implement the interface");
    (*map_)[us_service_interface_iid<I>()] = std::static_pointer_cast<I>(impl);
    if constexpr (sizeof...(Rest) > 0) {
      Insert<Impl, Rest...>(impl);
    }
  }

  InterfaceMapPtr map_;
};

// The service object for `interfaceId`, or an empty pointer.
inline std::shared_ptr<void> ExtractInterface(const InterfaceMapConstPtr& map, const std::string& interfaceId)
{
  if (!map) {
    return nullptr;
  }
  auto found = map->find(interfaceId);
  return found == map->end() ? nullptr : found->second;
}

}

#define CPPMICROSERVICES_DECLARE_SERVICE_INTERFACE(_service_interface_type, _service_interface_id)                     \
  template<>                                                                                                           \
  inline const std::string& us_service_interface_iid<_service_interface_type>()                                        \
  {                                                                                                                    \
    static const std::string interfaceId(_service_interface_id);                                                       \
    return interfaceId;                                                                                                \
  }

#endif
