/*
 * Thin typed views over ServiceRegistrationBase that add no state of their own and only narrow the
 * reference GetReference returns. The variadic template derives the interface id from a type,
 * while the void specialization takes it as a string at run time.
 */
#ifndef CPPMICROSERVICES_SERVICEREGISTRATION_H
#define CPPMICROSERVICES_SERVICEREGISTRATION_H

#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/ServiceReference.h>
#include <cppmicroservices/ServiceRegistrationBase.h>

namespace cppmicroservices {

// A registration of a service that provides I1 and Interfaces...
template<class I1, class... Interfaces>
class ServiceRegistration : public ServiceRegistrationBase
{
public:
  ServiceRegistration() = default;
  explicit ServiceRegistration(const ServiceRegistrationBase& base)
    : ServiceRegistrationBase(base)
  {}

  // Interface is not compared with I1 and Interfaces at compile time: a type the service was not
  // registered under compiles, and the base then throws std::invalid_argument.
  template<class Interface = I1>
  ServiceReference<Interface> GetReference() const
  {
    return ServiceRegistrationBase::GetReference(us_service_interface_iid<Interface>());
  }

  using ServiceRegistrationBase::operator=;
};

// A registration made from an interface map.
template<>
class ServiceRegistration<void> : public ServiceRegistrationBase
{
public:
  ServiceRegistration() = default;
  explicit ServiceRegistration(const ServiceRegistrationBase& base)
    : ServiceRegistrationBase(base)
  {}

  ServiceReferenceU GetReference(const std::string& interfaceId = std::string()) const
  {
    return ServiceRegistrationBase::GetReference(interfaceId);
  }

  using ServiceRegistrationBase::operator=;
};

using ServiceRegistrationU = ServiceRegistration<void>;

}

#endif
