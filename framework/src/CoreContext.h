#ifndef CPPMICROSERVICES_SRC_CORECONTEXT_H
#define CPPMICROSERVICES_SRC_CORECONTEXT_H

#include "BundlePrivate.h"
#include "ServiceRegistry.h"

#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/FrameworkEvent.h>

#include <connector/detail/Mutex.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace cppmicroservices {

struct BundleActivator;

// The state of one framework instance: the lifecycle of its bundles, guarded
// by a mutex that is never held while bundle or user code runs (activators),
// and its service registry. The mutex also guards the fields of each
// BundlePrivate, a rule the analysis cannot check: it cannot tell a bundle's
// core from this one.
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
  void Start(const std::shared_ptr<BundlePrivate>& bundle) CONNECTOR_EXCLUDES(mutex_);
  void Stop(const std::shared_ptr<BundlePrivate>& bundle) CONNECTOR_EXCLUDES(mutex_);

  void InitFramework() CONNECTOR_EXCLUDES(mutex_);
  FrameworkEvent WaitForStop(std::chrono::milliseconds timeout) CONNECTOR_EXCLUDES(mutex_);

  ServiceRegistry& Services() { return services_; }

private:
  // The framework generation a start began in, and the context generation
  // it gives the bundle.
  struct StartTicket
  {
    std::uint64_t frameworkGeneration;
    std::uint64_t generation;
  };

  void StartFramework() CONNECTOR_EXCLUDES(mutex_);
  void StopFramework() CONNECTOR_EXCLUDES(mutex_);
  void StartBundle(const std::shared_ptr<BundlePrivate>& bundle) CONNECTOR_EXCLUDES(mutex_);
  // Puts `bundle` in STATE_STARTING for this thread; empty if it is already
  // active. Throws if the framework is not running.
  std::optional<StartTicket> BeginStart(BundlePrivate& bundle) CONNECTOR_EXCLUDES(mutex_);
  // Loads the bundle's library if needed and runs its activator's Start,
  // without the lock. On failure destroys the activator and throws.
  BundleActivator* Activate(const std::shared_ptr<BundlePrivate>& bundle, std::uint64_t generation)
    CONNECTOR_EXCLUDES(mutex_);
  // Makes a started bundle active, or stops it again and throws if the
  // framework stopped meanwhile.
  void CompleteStart(const std::shared_ptr<BundlePrivate>& bundle, BundleActivator* activator,
                     const StartTicket& ticket) CONNECTOR_EXCLUDES(mutex_);
  // Called without the lock after an activator ran or failed (or, for the
  // system bundle, after every bundle stopped): detaches the bundle's
  // library from it, unregisters its services (all of them for the system
  // bundle) and marks it stopped (StoppedState), then destroys the services.
  void ReturnToResolved(BundlePrivate& bundle) CONNECTOR_EXCLUDES(mutex_);
  // The state of a bundle that is not active: RESOLVED, or INSTALLED while
  // the framework is stopped.
  Bundle::State StoppedState(const BundlePrivate& bundle) const CONNECTOR_REQUIRES(mutex_);
  void StopBundle(const std::shared_ptr<BundlePrivate>& bundle) CONNECTOR_EXCLUDES(mutex_);
  // The rest of a stop, without the lock, once this thread has put `bundle`
  // in STATE_STOPPING: runs its activator's Stop with the context of
  // `generation` and returns the bundle to resolved. Throws if Stop threw.
  void FinishStop(const std::shared_ptr<BundlePrivate>& bundle, BundleActivator* activator, std::uint64_t generation)
    CONNECTOR_EXCLUDES(mutex_);
  // Waits until no other thread is starting or stopping `bundle`; throws if
  // this thread is (an activator acting on its own bundle).
  void AwaitTransition(connector::detail::UniqueMutexLock& lock, const BundlePrivate& bundle, const char* action)
    CONNECTOR_REQUIRES(mutex_);
  // The installed bundle of library `file`; empty if there is none.
  Bundle FindInstalled(const FileIdentity& file) CONNECTOR_REQUIRES(mutex_);
  void Log(const std::string& message);

  std::ostream* const logger_;
  std::shared_ptr<BundlePrivate> systemBundle_;

  connector::detail::Mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<BundlePrivate>> bundles_ CONNECTOR_GUARDED_BY(mutex_);
  long nextBundleId_ CONNECTOR_GUARDED_BY(mutex_) = 1;
  std::uint64_t nextGeneration_ CONNECTOR_GUARDED_BY(mutex_) = 1;
  // Declared after the bundles, so that the services go first.
  ServiceRegistry services_;
};

}

#endif
