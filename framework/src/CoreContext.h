#ifndef CPPMICROSERVICES_SRC_CORECONTEXT_H
#define CPPMICROSERVICES_SRC_CORECONTEXT_H

#include "BundleLibrary.h"

#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/ServiceProperties.h>
#include <cppmicroservices/ServiceReference.h>
#include <cppmicroservices/ServiceRegistration.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace cppmicroservices {

struct BundleActivator;
class CoreContext;

// One installed bundle. Immutable fields are set at install; the others are
// guarded by the owning CoreContext's mutex unless noted.
class BundlePrivate : public std::enable_shared_from_this<BundlePrivate>
{
public:
  BundlePrivate(CoreContext& owner, long bundleId, std::string name, std::string bundleLocation,
                std::filesystem::path libraryPath, FileIdentity libraryFile);

  CoreContext& core;
  const long id;
  const std::string symbolicName;
  const std::string location;
  const std::filesystem::path path;
  const FileIdentity file;

  Bundle::State state = Bundle::STATE_INSTALLED;
  // The thread running a start or stop of this bundle, while one runs.
  std::thread::id transitionThread;
  BundleActivator* activator = nullptr;
  // Written only by the thread that owns a transition.
  BundleEntryPoints entry;
  bool loaded = false;

  // Identifies the bundle's current context; 0 while it has none. Atomic so
  // that context validity checks need no lock.
  std::atomic<std::uint64_t> contextGeneration{ 0 };
};

// One service registration; fields guarded by the CoreContext's mutex.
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

// The state of one framework instance: its bundles and the service
// registry, guarded by one mutex that is never held while bundle or user
// code runs (activators, service object destructors).
class CoreContext : public std::enable_shared_from_this<CoreContext>
{
public:
  explicit CoreContext(std::ostream* logger);
  ~CoreContext();
  CoreContext(const CoreContext&) = delete;
  CoreContext& operator=(const CoreContext&) = delete;

  const std::shared_ptr<BundlePrivate>& SystemBundle() const { return systemBundle_; }

  // Handle construction for the public classes.
  Bundle MakeBundle(const std::shared_ptr<BundlePrivate>& bundle);
  BundleContext MakeContext(const std::shared_ptr<BundlePrivate>& bundle);
  bool IsContextValid(const BundlePrivate& bundle, std::uint64_t generation) const;

  Bundle::State GetState(const BundlePrivate& bundle);
  Bundle GetBundle(long id);
  std::vector<Bundle> GetBundles();
  std::vector<Bundle> Install(const std::string& location);
  void Start(const std::shared_ptr<BundlePrivate>& bundle);
  void Stop(const std::shared_ptr<BundlePrivate>& bundle);

  void InitFramework();
  FrameworkEvent WaitForStop(std::chrono::milliseconds timeout);

  // Registers for `bundle` if its context `generation` is still valid.
  ServiceRegistrationU RegisterService(const std::shared_ptr<BundlePrivate>& bundle, std::uint64_t generation,
                                       const InterfaceMapConstPtr& service, const ServiceProperties& properties);
  void Unregister(ServiceRegistrationPrivate& registration);
  void SetProperties(ServiceRegistrationPrivate& registration, const ServiceProperties& properties);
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
  void StartFramework();
  void StopFramework();
  void StartBundle(const std::shared_ptr<BundlePrivate>& bundle);
  // Called without the lock after an activator ran or failed (or, for the
  // system bundle, after every bundle stopped): detaches the bundle's
  // library from it, unregisters its services (all of them for the system
  // bundle) and marks it stopped (StoppedState), then destroys the services.
  void ReturnToResolved(BundlePrivate& bundle);
  // The state of a bundle that is not active: RESOLVED, or INSTALLED while
  // the framework is stopped. Called with mutex_ held.
  Bundle::State StoppedState(const BundlePrivate& bundle) const;
  void StopBundle(const std::shared_ptr<BundlePrivate>& bundle);
  // The rest of a stop, without the lock, once this thread has put `bundle`
  // in STATE_STOPPING: runs its activator's Stop with the context of
  // `generation` and returns the bundle to resolved. Throws if Stop threw.
  void FinishStop(const std::shared_ptr<BundlePrivate>& bundle, BundleActivator* activator, std::uint64_t generation);
  // Waits until no other thread is starting or stopping `bundle`; throws if
  // this thread is (an activator acting on its own bundle).
  void AwaitTransition(std::unique_lock<std::mutex>& lock, const BundlePrivate& bundle, const char* action);
  // Removes the services of `bundle` (all services when null) from the
  // registry and hands their objects to the caller, to be released after
  // the lock is dropped.
  std::vector<InterfaceMapConstPtr> TakeServices(const BundlePrivate* bundle);
  void SetServiceProperties(ServiceRegistrationPrivate& registration, const ServiceProperties& properties);
  void Log(const std::string& message);

  std::ostream* const logger_;
  std::shared_ptr<BundlePrivate> systemBundle_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<BundlePrivate>> bundles_;
  std::vector<std::shared_ptr<ServiceRegistrationPrivate>> services_;
  long nextBundleId_ = 1;
  long nextServiceId_ = 1;
  std::uint64_t nextGeneration_ = 1;
};

}

#endif
