#ifndef CPPMICROSERVICES_SRC_CORECONTEXT_H
#define CPPMICROSERVICES_SRC_CORECONTEXT_H

#include "BundlePrivate.h"
#include "ServiceRegistry.h"

#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/FrameworkEvent.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace cppmicroservices {

struct BundleActivator;

// The state of one framework instance: the lifecycle of its bundles, guarded
// by a mutex that is never held while bundle or user code runs (activators),
// and its service registry.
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

  ServiceRegistry& Services() { return services_; }

private:
  // The framework generation a start began in, and the context generation
  // it gives the bundle.
  struct StartTicket
  {
    std::uint64_t frameworkGeneration;
    std::uint64_t generation;
  };

  void StartFramework();
  void StopFramework();
  void StartBundle(const std::shared_ptr<BundlePrivate>& bundle);
  // Puts `bundle` in STATE_STARTING for this thread; empty if it is already
  // active. Throws if the framework is not running.
  std::optional<StartTicket> BeginStart(BundlePrivate& bundle);
  // Loads the bundle's library if needed and runs its activator's Start,
  // without the lock. On failure destroys the activator and throws.
  BundleActivator* Activate(const std::shared_ptr<BundlePrivate>& bundle, std::uint64_t generation);
  // Makes a started bundle active, or stops it again and throws if the
  // framework stopped meanwhile.
  void CompleteStart(const std::shared_ptr<BundlePrivate>& bundle, BundleActivator* activator,
                     const StartTicket& ticket);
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
  void Log(const std::string& message);

  std::ostream* const logger_;
  std::shared_ptr<BundlePrivate> systemBundle_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<BundlePrivate>> bundles_;
  long nextBundleId_ = 1;
  std::uint64_t nextGeneration_ = 1;
  // Declared after the bundles, so that the services go first.
  ServiceRegistry services_;
};

}

#endif
