#ifndef CPPMICROSERVICES_SERVICEREGISTRATIONBASE_H
#define CPPMICROSERVICES_SERVICEREGISTRATIONBASE_H

#include <cppmicroservices/FrameworkExport.h>
#include <cppmicroservices/ServiceProperties.h>
#include <cppmicroservices/ServiceReferenceBase.h>

#include <memory>
#include <string>

namespace cppmicroservices {

class CoreContext;
class ServiceRegistrationPrivate;
class ServiceRegistry;

// The registering side's handle to a service. Thread-safe.
class US_Framework_EXPORT ServiceRegistrationBase
{
public:
  ServiceRegistrationBase();
  ServiceRegistrationBase(const ServiceRegistrationBase&) = default;
  ServiceRegistrationBase(ServiceRegistrationBase&&) = default;
  ServiceRegistrationBase& operator=(const ServiceRegistrationBase&) = default;
  ServiceRegistrationBase& operator=(ServiceRegistrationBase&&) = default;
  ServiceRegistrationBase& operator=(std::nullptr_t);
  ~ServiceRegistrationBase();

  explicit operator bool() const;

  // A reference viewing the service through `interfaceId` (empty: its first
  // interface). Throws std::logic_error once the service is unregistered and
  // std::invalid_argument for an id the service was not registered under.
  ServiceReferenceBase GetReference(const std::string& interfaceId = std::string()) const;

  // Replaces the service's properties; the framework keeps its own
  // "objectclass" and "service.id". Throws std::logic_error once the
  // service is unregistered.
  void SetProperties(const ServiceProperties& properties);

  // Removes the service from the registry and releases the framework's
  // reference to the service object. Throws std::logic_error if it is
  // already unregistered (also by its bundle stopping).
  void Unregister();

  bool operator<(const ServiceRegistrationBase& other) const;
  bool operator==(const ServiceRegistrationBase& other) const;

protected:
  friend class ServiceRegistry;

  ServiceRegistrationBase(std::shared_ptr<CoreContext> core, std::shared_ptr<ServiceRegistrationPrivate> registration);

  std::shared_ptr<CoreContext> core_;
  std::shared_ptr<ServiceRegistrationPrivate> registration_;
};

}

#endif
