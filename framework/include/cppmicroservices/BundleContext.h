#ifndef CPPMICROSERVICES_BUNDLECONTEXT_H
#define CPPMICROSERVICES_BUNDLECONTEXT_H

#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/FrameworkExport.h>
#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/ServiceProperties.h>
#include <cppmicroservices/ServiceReference.h>
#include <cppmicroservices/ServiceRegistration.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cppmicroservices {

class CoreContext;
class BundlePrivate;

// A bundle's access to the framework. Valid only while its bundle is
// starting, active or stopping; once the bundle has stopped the context
// stays invalid even if the bundle starts again. Every member except the
// conversion to bool and comparison throws std::runtime_error on an invalid
// context. Thread-safe; no framework lock is held while user code runs.
class US_Framework_EXPORT BundleContext
{
public:
  BundleContext();
  BundleContext(const BundleContext&) = default;
  BundleContext(BundleContext&&) = default;
  BundleContext& operator=(const BundleContext&) = default;
  BundleContext& operator=(BundleContext&&) = default;
  BundleContext& operator=(std::nullptr_t);
  ~BundleContext();

  explicit operator bool() const;
  bool operator==(const BundleContext& other) const;
  bool operator!=(const BundleContext& other) const { return !(*this == other); }

  Bundle GetBundle() const;
  // The bundle with id `id`, or an invalid bundle.
  Bundle GetBundle(long id) const;
  // Every installed bundle, the framework first, in order of installation.
  std::vector<Bundle> GetBundles() const;

  // Installs the bundle library at `location` without loading it; a
  // location installed before gives the bundle installed then. Throws
  // std::runtime_error naming the file and the cause when it is missing, a
  // directory, not a shared library, or a library that is not a bundle.
  std::vector<Bundle> InstallBundles(const std::string& location);

  // Registers `service` under each interface id in it, owned by this
  // context's bundle. Throws std::invalid_argument for an empty map.
  ServiceRegistrationU RegisterService(const InterfaceMapConstPtr& service,
                                       const ServiceProperties& properties = ServiceProperties());

  template<class I1, class... Interfaces, class Impl>
  ServiceRegistration<I1, Interfaces...> RegisterService(const std::shared_ptr<Impl>& impl,
                                                         const ServiceProperties& properties = ServiceProperties())
  {
    InterfaceMapConstPtr service = MakeInterfaceMap<I1, Interfaces...>(impl);
    return ServiceRegistration<I1, Interfaces...>(RegisterService(service, properties));
  }

  // References to the services registered under `clazz` that match the LDAP
  // filter (empty: all), highest "service.ranking" first, equal rankings in
  // order of registration. Filters support =, =* (present), &, | and !;
  // anything else throws std::invalid_argument naming the filter.
  std::vector<ServiceReferenceU> GetServiceReferences(const std::string& clazz,
                                                      const std::string& filter = std::string());

  template<class S>
  std::vector<ServiceReference<S>> GetServiceReferences(const std::string& filter = std::string())
  {
    auto untyped = GetServiceReferences(us_service_interface_iid<S>(), filter);
    return std::vector<ServiceReference<S>>(untyped.begin(), untyped.end());
  }

  // The preferred service registered under `clazz`, or an invalid reference.
  ServiceReferenceU GetServiceReference(const std::string& clazz);

  template<class S>
  ServiceReference<S> GetServiceReference()
  {
    return GetServiceReference(us_service_interface_iid<S>());
  }

  // The service object behind `reference` for its interface. Throws
  // std::invalid_argument for an invalid reference: a default one, or one
  // whose service is unregistered (as CppMicroServices 3 does).
  std::shared_ptr<void> GetService(const ServiceReferenceBase& reference);
  InterfaceMapConstPtr GetService(const ServiceReferenceU& reference);

  template<class S>
  std::shared_ptr<S> GetService(const ServiceReference<S>& reference)
  {
    return std::static_pointer_cast<S>(GetService(static_cast<const ServiceReferenceBase&>(reference)));
  }

private:
  friend class CoreContext;

  BundleContext(std::shared_ptr<CoreContext> core, std::shared_ptr<BundlePrivate> bundle, std::uint64_t generation);

  // Throws std::runtime_error unless the context is valid.
  void CheckValid() const;

  std::shared_ptr<CoreContext> core_;
  std::shared_ptr<BundlePrivate> bundle_;
  std::uint64_t generation_ = 0;
};

// The context of the bundle whose library handed out `bundle` (see
// GetBundleContext.h); invalid for a null pointer.
US_Framework_EXPORT BundleContext MakeBundleContext(BundlePrivate* bundle);

}

#endif
