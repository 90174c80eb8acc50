#ifndef CPPMICROSERVICES_SERVICEREFERENCE_H
#define CPPMICROSERVICES_SERVICEREFERENCE_H

#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/ServiceReferenceBase.h>

#include <type_traits>

namespace cppmicroservices {

// A reference to a service viewed as interface S (void: untyped). A
// default-constructed reference is invalid.
template<class S>
class ServiceReference : public ServiceReferenceBase
{
public:
  using ServiceType = S;

  ServiceReference() = default;

  // Views `base` as S; the result is invalid if the service does not
  // provide S.
  ServiceReference(const ServiceReferenceBase& base)
    : ServiceReferenceBase(base)
  {
    if constexpr (!std::is_void_v<S>) {
      const std::string interfaceId = us_service_interface_iid<S>();
      if (*this && GetInterfaceId() != interfaceId) {
        if (IsConvertibleTo(interfaceId)) {
          SetInterfaceId(interfaceId);
        } else {
          ServiceReferenceBase::operator=(nullptr);
        }
      }
    }
  }

  using ServiceReferenceBase::operator=;
};

using ServiceReferenceU = ServiceReference<void>;

}

#endif
