/*
 * Keeps the list of live service registrations and answers registration, lookup, property and
 * removal requests on it. RegisterService builds an entry and appends it; FindServices and
 * GetReference turn entries into reference handles, which GetService and GetServiceMap resolve to
 * the objects. Unregister and TakeServices clear an entry's registered flag, move its object out
 * and drop it from the list. Handles may still hold the entry after that, so methods that need a
 * live service test the flag under the mutex first.
 */
#include "ServiceRegistry.h"

#include "BundlePrivate.h"
#include "CoreContext.h"
#include "ServiceFilter.h"

#include <cppmicroservices/Constants.h>

#include <algorithm>
#include <stdexcept>

namespace cppmicroservices {

namespace {

// The pointer form of any_cast gives null on a type mismatch, so a ranking stored as anything but
// int, such as a long 5, counts as 0, just like a missing one.
int RankingOf(const ServiceProperties& properties)
{
  const Any* ranking = FindProperty(properties, Constants::SERVICE_RANKING);
  const int* value = ranking ? any_cast<int>(ranking) : nullptr;
  return value ? *value : 0;
}

// The order lookups prefer: higher ranking first, then the older (lower id)
// service. Ids are unique, so the order is total. Called under the lock.
bool Preferred(const ServiceRegistrationPrivate& lhs, const ServiceRegistrationPrivate& rhs)
{
  if (lhs.ranking != rhs.ranking) {
    return lhs.ranking > rhs.ranking;
  }
  return lhs.id < rhs.id;
}

}

ServiceRegistrationPrivate::ServiceRegistrationPrivate(long serviceId, std::shared_ptr<BundlePrivate> owner,
                                                       InterfaceMapConstPtr object,
                                                       std::vector<std::string> interfaceIds)
  : id(serviceId)
  , bundle(std::move(owner))
  , interfaces(std::move(interfaceIds))
  , service(std::move(object))
{}

// Only stores the reference. Methods that create handles call shared_from_this on the core, so a
// shared_ptr must own it by then, though not yet here.
ServiceRegistry::ServiceRegistry(CoreContext& core)
  : core_(core)
{}

ServiceRegistrationU ServiceRegistry::RegisterService(const std::shared_ptr<BundlePrivate>& bundle,
                                                      std::uint64_t generation, const InterfaceMapConstPtr& service,
                                                      const ServiceProperties& properties)
{
  // Rejecting an empty map keeps the interface list non-empty, which GetReference and FindServices
  // rely on when they call front(). These checks run before the lock and before an id is drawn.
  if (!service || service->empty()) {
    throw std::invalid_argument("cannot register a service without interfaces");
  }
  std::vector<std::string> interfaces;
  for (const auto& [interfaceId, object] : *service) {
    if (!object) {
      throw std::invalid_argument("cannot register a null service object for interface '" + interfaceId + "'");
    }
    interfaces.push_back(interfaceId);
  }

  connector::detail::MutexLock lock(mutex_);
  // Checked again under the lock: a bundle that stopped meanwhile has
  // already had its services taken and must not gain new ones.
  if (!core_.IsContextValid(*bundle, generation)) {
    throw std::runtime_error("the bundle context is invalid: bundle '" + bundle->symbolicName + "' has stopped");
  }
  auto registration = std::make_shared<ServiceRegistrationPrivate>(nextServiceId_++, bundle, service,
                                                                   std::move(interfaces));
  // Filled in before the entry joins the list: if copying the properties throws, the list is
  // unchanged and only an id is skipped.
  SetServiceProperties(*registration, properties);
  services_.push_back(registration);
  return ServiceRegistrationU(ServiceRegistrationBase(core_.shared_from_this(), registration));
}

void ServiceRegistry::SetServiceProperties(ServiceRegistrationPrivate& registration,
                                           const ServiceProperties& properties)
{
  // Replaces the whole set rather than merging. The two assignments after it come second so that
  // the caller's own values for the object class and service id are overwritten.
  registration.properties = properties;
  registration.properties[Constants::OBJECTCLASS] = registration.interfaces;
  registration.properties[Constants::SERVICE_ID] = registration.id;
  // Cached so that sorting need not search the properties. A new set without a ranking puts it
  // back to 0.
  registration.ranking = RankingOf(registration.properties);
}

void ServiceRegistry::Unregister(ServiceRegistrationPrivate& registration)
{
  // Declared outside the locked block so that it is destroyed after the mutex is released. It may
  // hold the last reference, and the service's destructor may call back into this registry.
  InterfaceMapConstPtr released;
  {
    connector::detail::MutexLock lock(mutex_);
    // Also stops a second removal after TakeServices has already taken the object.
    if (!registration.registered) {
      throw std::logic_error("the service is already unregistered");
    }
    registration.registered = false;
    released = std::move(registration.service);
    services_.erase(std::remove_if(services_.begin(), services_.end(),
                                   [&](const auto& entry) { return entry.get() == &registration; }),
                    services_.end());
  }
}

void ServiceRegistry::SetProperties(ServiceRegistrationPrivate& registration, const ServiceProperties& properties)
{
  connector::detail::MutexLock lock(mutex_);
  if (!registration.registered) {
    throw std::logic_error("cannot set the properties of an unregistered service");
  }
  SetServiceProperties(registration, properties);
}

std::vector<InterfaceMapConstPtr> ServiceRegistry::TakeServices(const BundlePrivate* bundle)
{
  connector::detail::MutexLock lock(mutex_);
  std::vector<InterfaceMapConstPtr> released;
  // Compacts the list in place, keeping the order of the survivors. Taking bundle A from [A1, B1,
  // A2, B2] moves B1 and B2 to positions 0 and 1, and the erase below drops the last two slots.
  auto kept = services_.begin();
  for (auto& registration : services_) {
    if (bundle && registration->bundle.get() != bundle) {
      *kept++ = std::move(registration);
      continue;
    }
    registration->registered = false;
    released.push_back(std::move(registration->service));
  }
  services_.erase(kept, services_.end());
  return released;
}

ServiceReferenceBase ServiceRegistry::GetReference(const std::shared_ptr<ServiceRegistrationPrivate>& registration,
                                                   const std::string& interfaceId)
{
  connector::detail::MutexLock lock(mutex_);
  if (!registration->registered) {
    throw std::logic_error("the service is unregistered");
  }
  const auto& interfaces = registration->interfaces;
  if (interfaceId.empty()) {
    return ServiceReferenceBase(core_.shared_from_this(), registration, interfaces.front());
  }
  if (std::find(interfaces.begin(), interfaces.end(), interfaceId) == interfaces.end()) {
    throw std::invalid_argument("the service is not registered under interface '" + interfaceId + "'");
  }
  return ServiceReferenceBase(core_.shared_from_this(), registration, interfaceId);
}

std::vector<ServiceReferenceU> ServiceRegistry::FindServices(const std::string& interfaceId, const std::string& filter)
{
  // Parsed before the lock is taken, so the mutex is not held for that work. With an empty filter
  // this stays null and properties are not tested.
  std::unique_ptr<ServiceFilter> parsed;
  if (!filter.empty()) {
    parsed = std::make_unique<ServiceFilter>(filter);
  }
  std::vector<std::shared_ptr<ServiceRegistrationPrivate>> found;
  {
    connector::detail::MutexLock lock(mutex_);
    for (const auto& registration : services_) {
      const auto& interfaces = registration->interfaces;
      const bool provides = interfaceId.empty() ||
                            std::find(interfaces.begin(), interfaces.end(), interfaceId) != interfaces.end();
      if (provides && (!parsed || parsed->Matches(registration->properties))) {
        found.push_back(registration);
      }
    }
    // Sorted while still locked, because SetProperties can change a ranking and the comparison
    // must stay consistent throughout the sort.
    std::sort(found.begin(), found.end(), [](const auto& lhs, const auto& rhs) { return Preferred(*lhs, *rhs); });
  }
  // The lock is no longer needed: the shared pointers in found keep the entries alive and their
  // interface lists are const. A service may be unregistered before its reference is used;
  // GetService then rejects it.
  const auto core = core_.shared_from_this();
  std::vector<ServiceReferenceU> result;
  result.reserve(found.size());
  for (const auto& registration : found) {
    result.emplace_back(
      ServiceReferenceBase(core, registration, interfaceId.empty() ? registration->interfaces.front() : interfaceId));
  }
  return result;
}

std::shared_ptr<void> ServiceRegistry::GetService(const ServiceRegistrationPrivate& registration,
                                                  const std::string& interfaceId)
{
  connector::detail::MutexLock lock(mutex_);
  // As in CppMicroServices 3: the reference of an unregistered service is
  // invalid, and an invalid reference is rejected, never answered with null.
  if (!registration.registered) {
    throw std::invalid_argument("cannot get a service from an invalid service reference: the service is unregistered");
  }
  return ExtractInterface(registration.service, interfaceId);
}

InterfaceMapConstPtr ServiceRegistry::GetServiceMap(const ServiceRegistrationPrivate& registration)
{
  connector::detail::MutexLock lock(mutex_);
  if (!registration.registered) {
    throw std::invalid_argument("cannot get a service from an invalid service reference: the service is unregistered");
  }
  // The returned pointer shares ownership, so the map outlives a later Unregister for as long as
  // the caller holds it.
  return registration.service;
}

// Returns a copy made under the lock, since SetProperties may replace the set at any moment. An
// unknown key gives an empty Any. Unregistering does not clear the properties, so the last values
// stay readable.
Any ServiceRegistry::GetProperty(const ServiceRegistrationPrivate& registration, const std::string& key)
{
  connector::detail::MutexLock lock(mutex_);
  const Any* value = FindProperty(registration.properties, key);
  return value ? *value : Any();
}

std::vector<std::string> ServiceRegistry::GetPropertyKeys(const ServiceRegistrationPrivate& registration)
{
  connector::detail::MutexLock lock(mutex_);
  std::vector<std::string> keys;
  for (const auto& entry : registration.properties) {
    keys.push_back(entry.first);
  }
  return keys;
}

bool ServiceRegistry::IsRegistered(const ServiceRegistrationPrivate& registration)
{
  connector::detail::MutexLock lock(mutex_);
  return registration.registered;
}

Bundle ServiceRegistry::GetServiceBundle(const ServiceRegistrationPrivate& registration)
{
  connector::detail::MutexLock lock(mutex_);
  return registration.registered ? core_.MakeBundle(registration.bundle) : Bundle();
}

// Arguments are swapped because Preferred puts the best first, while here the best is the
// greatest. With lhs ranked 0 and rhs ranked 10, Preferred(rhs, lhs) is true, so lhs is less. At
// equal rankings, id 7 is less than id 3.
bool ServiceRegistry::ServiceLess(const ServiceRegistrationPrivate& lhs, const ServiceRegistrationPrivate& rhs)
{
  connector::detail::MutexLock lock(mutex_);
  return Preferred(rhs, lhs);
}

}
