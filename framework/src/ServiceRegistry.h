#ifndef CPPMICROSERVICES_SRC_SERVICEREGISTRY_H
#define CPPMICROSERVICES_SRC_SERVICEREGISTRY_H

#include <cppmicroservices/Any.h>
#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/ServiceProperties.h>
#include <cppmicroservices/ServiceReference.h>
#include <cppmicroservices/ServiceRegistration.h>

#include <connector/detail/Mutex.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cppmicroservices {

class BundlePrivate;
class CoreContext;

// One service registration; fields guarded by the ServiceRegistry's mutex
// (not marked: the analysis cannot tell which registry a registration is in).
class ServiceRegistrationPrivate
{
public:
  ServiceRegistrationPrivate(long serviceId, std::shared_ptr<BundlePrivate> owner, InterfaceMapConstPtr object,
                             std::vector<std::string> interfaceIds);

  const long id;
  const std::shared_ptr<BundlePrivate> bundle;
  const std::vector<std::string> interfaces;

  InterfaceMapConstPtr service;
  ServiceProperties properties;
  int ranking = 0;
  bool registered = true;
};

// The services of one framework instance, guarded by a mutex of their own
// that is never held while bundle code runs (service object destructors).
// Owned by its CoreContext, which outlives it and keeps it alive for every
// handle. Thread-safe: every member may be called from any thread.
class ServiceRegistry
{
public:
  explicit ServiceRegistry(CoreContext& core);
  ServiceRegistry(const ServiceRegistry&) = delete;
  ServiceRegistry& operator=(const ServiceRegistry&) = delete;

  // Registers for `bundle` if its context `generation` is still valid.
  ServiceRegistrationU RegisterService(const std::shared_ptr<BundlePrivate>& bundle, std::uint64_t generation,
                                       const InterfaceMapConstPtr& service, const ServiceProperties& properties);
  void Unregister(ServiceRegistrationPrivate& registration);
  void SetProperties(ServiceRegistrationPrivate& registration, const ServiceProperties& properties);
  // Removes the services of `bundle` (all services when null) and hands
  // their objects to the caller, to be released outside any lock. Called
  // after the bundle's context was invalidated, so none can be added later.
  std::vector<InterfaceMapConstPtr> TakeServices(const BundlePrivate* bundle) CONNECTOR_EXCLUDES(mutex_);

  ServiceReferenceBase GetReference(const std::shared_ptr<ServiceRegistrationPrivate>& registration,
                                    const std::string& interfaceId);
  std::vector<ServiceReferenceU> FindServices(const std::string& interfaceId, const std::string& filter);
  std::shared_ptr<void> GetService(const ServiceRegistrationPrivate& registration, const std::string& interfaceId);
  InterfaceMapConstPtr GetServiceMap(const ServiceRegistrationPrivate& registration);
  Any GetProperty(const ServiceRegistrationPrivate& registration, const std::string& key);
  std::vector<std::string> GetPropertyKeys(const ServiceRegistrationPrivate& registration);
  bool IsRegistered(const ServiceRegistrationPrivate& registration);
  Bundle GetServiceBundle(const ServiceRegistrationPrivate& registration);
  // Ranking first, then age: the older service is the greater.
  bool ServiceLess(const ServiceRegistrationPrivate& lhs, const ServiceRegistrationPrivate& rhs);

private:
  void SetServiceProperties(ServiceRegistrationPrivate& registration, const ServiceProperties& properties)
    CONNECTOR_REQUIRES(mutex_);

  CoreContext& core_;
  connector::detail::Mutex mutex_;
  std::vector<std::shared_ptr<ServiceRegistrationPrivate>> services_ CONNECTOR_GUARDED_BY(mutex_);
  long nextServiceId_ CONNECTOR_GUARDED_BY(mutex_) = 1;
};

}

#endif
