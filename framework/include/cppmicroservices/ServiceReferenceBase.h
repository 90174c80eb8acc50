#ifndef CPPMICROSERVICES_SERVICEREFERENCEBASE_H
#define CPPMICROSERVICES_SERVICEREFERENCEBASE_H

#include <cppmicroservices/Any.h>
#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/FrameworkExport.h>

#include <memory>
#include <string>
#include <vector>

namespace cppmicroservices {

class CoreContext;
class ServiceRegistrationPrivate;
class ServiceRegistry;

// Untyped handle to a registered service, as seen through one of its
// interfaces. Stays usable after the service is unregistered: properties
// keep their last values, GetBundle() becomes invalid and
// BundleContext::GetService returns an empty pointer. Thread-safe.
class US_Framework_EXPORT ServiceReferenceBase
{
public:
  ServiceReferenceBase(const ServiceReferenceBase&) = default;
  ServiceReferenceBase(ServiceReferenceBase&&) = default;
  ServiceReferenceBase& operator=(const ServiceReferenceBase&) = default;
  ServiceReferenceBase& operator=(ServiceReferenceBase&&) = default;
  ServiceReferenceBase& operator=(std::nullptr_t);
  ~ServiceReferenceBase();

  // True while the service is registered: false for a default reference and
  // once the service is unregistered.
  explicit operator bool() const;

  // The property `key` (matched case-insensitively), or an empty Any. Throws
  // std::invalid_argument on a default reference, as do GetPropertyKeys(),
  // GetBundle() and IsConvertibleTo().
  Any GetProperty(const std::string& key) const;
  std::vector<std::string> GetPropertyKeys() const;

  // The bundle that registered the service; invalid once it is unregistered.
  Bundle GetBundle() const;

  // The interface id this reference views the service through; empty for an
  // invalid reference.
  std::string GetInterfaceId() const;
  bool IsConvertibleTo(const std::string& interfaceId) const;

  // Orders by ranking; of equal ranking, the older (lower id) service is
  // the greater one, so the greatest reference is the one lookups prefer.
  bool operator<(const ServiceReferenceBase& other) const;
  bool operator==(const ServiceReferenceBase& other) const;
  bool operator!=(const ServiceReferenceBase& other) const { return !(*this == other); }

protected:
  friend class BundleContext;
  friend class ServiceRegistry;

  ServiceReferenceBase();
  ServiceReferenceBase(std::shared_ptr<CoreContext> core, std::shared_ptr<ServiceRegistrationPrivate> registration,
                       std::string interfaceId);
  void SetInterfaceId(const std::string& interfaceId);

  const ServiceRegistrationPrivate& Checked() const;

  std::shared_ptr<CoreContext> core_;
  std::shared_ptr<ServiceRegistrationPrivate> registration_;
  std::string interfaceId_;
};

}

#endif
