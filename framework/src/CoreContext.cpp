/*
 * Runs the framework: it installs bundles and takes them, and itself as bundle 0, through start
 * and stop. A transition claims its bundle under mutex_ by setting STARTING or STOPPING, runs
 * bundle code with the mutex released, since that code may call back in, then locks again to
 * publish the result and wake waiters on changed_. Separately, contextGeneration decides which
 * contexts are valid: each start stores a new number and each completed stop stores 0.
 */
#include "CoreContext.h"

#include <cppmicroservices/BundleActivator.h>
#include <cppmicroservices/Constants.h>

#include <iostream>
#include <stdexcept>
#include <system_error>

namespace cppmicroservices {

namespace {

// Rethrows the current exception to find its type, so it may be called only from a catch handler;
// elsewhere the bare throw ends the process.
std::string DescribeCurrentException()
{
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::runtime_error StartFailure(const BundlePrivate& bundle, const std::string& cause)
{
  return std::runtime_error("cannot start bundle '" + bundle.symbolicName + "' (" + bundle.location + "): " + cause);
}

// STOPPING counts as running, so WaitForStop keeps waiting until the stop has finished.
bool IsRunning(Bundle::State state)
{
  return state == Bundle::STATE_STARTING || state == Bundle::STATE_ACTIVE || state == Bundle::STATE_STOPPING;
}

}

CoreContext::CoreContext(std::ostream* logger)
  : logger_(logger)
  , systemBundle_(std::make_shared<BundlePrivate>(*this, 0, Constants::SYSTEM_BUNDLE_SYMBOLICNAME,
                                                  Constants::SYSTEM_BUNDLE_LOCATION, std::filesystem::path(),
                                                  FileIdentity()))
  , services_(*this)
{
  bundles_.push_back(systemBundle_);
}

CoreContext::~CoreContext()
{
  // Nobody can reach this framework any more, so activators of bundles that
  // are still active cannot be given a context for Stop; they are only
  // destroyed. Their libraries stay loaded, so this code is still mapped.
  for (const auto& bundle : bundles_) {
    // The library was handed a raw pointer to this record. It is cleared before the activator is
    // destroyed, because a context requested from that destructor would need shared_from_this on
    // an object already being destroyed.
    if (bundle->loaded) {
      bundle->entry.setBundle(nullptr);
    }
    if (bundle->activator) {
      bundle->entry.destroyActivator(bundle->activator);
      bundle->activator = nullptr;
    }
  }
}

// Every handle shares ownership of this object, so the framework lives as long as one is left.
// BundlePrivate refers back by plain reference, which avoids an ownership cycle.
Bundle CoreContext::MakeBundle(const std::shared_ptr<BundlePrivate>& bundle)
{
  return Bundle(shared_from_this(), bundle);
}

BundleContext CoreContext::MakeContext(const std::shared_ptr<BundlePrivate>& bundle)
{
  // Loaded once, so that the number tested is the number the context gets. If the bundle stops in
  // between, the context is simply invalid from the beginning.
  const std::uint64_t generation = bundle->contextGeneration.load();
  if (generation == 0) {
    return BundleContext();
  }
  return BundleContext(shared_from_this(), bundle, generation);
}

bool CoreContext::IsContextValid(const BundlePrivate& bundle, std::uint64_t generation) const
{
  return generation != 0 && bundle.contextGeneration.load() == generation;
}

Bundle::State CoreContext::GetState(const BundlePrivate& bundle)
{
  connector::detail::MutexLock lock(mutex_);
  return bundle.state;
}

Bundle CoreContext::GetBundle(long id)
{
  connector::detail::MutexLock lock(mutex_);
  for (const auto& bundle : bundles_) {
    if (bundle->id == id) {
      return MakeBundle(bundle);
    }
  }
  return Bundle();
}

std::vector<Bundle> CoreContext::GetBundles()
{
  connector::detail::MutexLock lock(mutex_);
  std::vector<Bundle> result;
  result.reserve(bundles_.size());
  for (const auto& bundle : bundles_) {
    result.push_back(MakeBundle(bundle));
  }
  return result;
}

// Installing a known file again, even through another path, returns the existing bundle with its
// first location.
std::vector<Bundle> CoreContext::Install(const std::string& location)
{
  // Always throws, so the code after a call to it can rely on the tested condition being false.
  const auto fail = [&](const std::string& cause) {
    throw std::runtime_error("cannot install bundle '" + location + "': " + cause);
  };
  const std::filesystem::path path(location);
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // Tested before error, which a missing file may set as well, to give the plainer message.
  if (status.type() == std::filesystem::file_type::not_found) {
    fail("no such file");
  }
  if (error) {
    fail(error.message());
  }
  if (std::filesystem::is_directory(status)) {
    fail("it is a directory, not a bundle library");
  }
  if (!std::filesystem::is_regular_file(status)) {
    fail("not a regular file");
  }
  BundleFile file;
  try {
    file = BundleLibrary::Probe(path);
  } catch (const std::exception& e) {
    fail(e.what());
  }
  {
    // A known file needs no search for its symbolic name.
    connector::detail::MutexLock lock(mutex_);
    if (Bundle bundle = FindInstalled(file.identity)) {
      return { bundle };
    }
  }

  // Read without the lock, since searching a library's symbols can be slow and would hold up other
  // threads.
  std::string symbolicName;
  try {
    symbolicName = BundleLibrary::ReadSymbolicName(file);
  } catch (const std::exception& e) {
    fail(e.what());
  }

  // Checked again: another thread may have installed it meanwhile.
  connector::detail::MutexLock lock(mutex_);
  if (Bundle bundle = FindInstalled(file.identity)) {
    return { bundle };
  }
  // The id is taken only here, so a known or unreadable file uses none up. location keeps the
  // caller's spelling, while path is the absolute one used for loading.
  auto bundle = std::make_shared<BundlePrivate>(*this, nextBundleId_++, symbolicName, location, std::move(file.path),
                                                file.identity);
  bundles_.push_back(bundle);
  return { MakeBundle(bundle) };
}

void CoreContext::Start(const std::shared_ptr<BundlePrivate>& bundle)
{
  if (bundle == systemBundle_) {
    StartFramework();
  } else {
    StartBundle(bundle);
  }
}

void CoreContext::Stop(const std::shared_ptr<BundlePrivate>& bundle)
{
  if (bundle == systemBundle_) {
    StopFramework();
  } else {
    StopBundle(bundle);
  }
}

// Walks bundles_ without locking, so the caller must hold mutex_.
Bundle CoreContext::FindInstalled(const FileIdentity& file)
{
  for (const auto& bundle : bundles_) {
    if (bundle->file == file) {
      return MakeBundle(bundle);
    }
  }
  return Bundle();
}

// Returns with the lock held and the bundle in a settled state. A thread that is itself running
// the transition gets an exception, because it would wait for itself: an activator's Start that
// stops its own bundle, for example. The wait releases the lock, so callers must read the state
// afterwards.
void CoreContext::AwaitTransition(connector::detail::UniqueMutexLock& lock, const BundlePrivate& bundle,
                                  const char* action)
{
  while (bundle.state == Bundle::STATE_STARTING || bundle.state == Bundle::STATE_STOPPING) {
    if (bundle.transitionThread == std::this_thread::get_id()) {
      throw std::runtime_error(std::string("cannot ") + action + " bundle '" + bundle.symbolicName +
                               "': it is being started or stopped by this thread");
    }
    lock.wait(changed_);
  }
}

void CoreContext::StartBundle(const std::shared_ptr<BundlePrivate>& bundle)
{
  const std::optional<StartTicket> ticket = BeginStart(*bundle);
  if (!ticket) {
    return;
  }
  BundleActivator* activator = nullptr;
  try {
    activator = Activate(bundle, ticket->generation);
  } catch (...) {
    const std::string failure = DescribeCurrentException();
    // Activate has already destroyed an activator whose Start threw. Without this call the bundle
    // would stay STARTING and other threads would wait for it forever.
    ReturnToResolved(*bundle);
    throw StartFailure(*bundle, failure);
  }
  CompleteStart(bundle, activator, *ticket);
}

std::optional<CoreContext::StartTicket> CoreContext::BeginStart(BundlePrivate& bundle)
{
  connector::detail::UniqueMutexLock lock(mutex_);
  AwaitTransition(lock, bundle, "start");
  // Another thread may have finished the start during the wait; then there is nothing left to do.
  if (bundle.state == Bundle::STATE_ACTIVE) {
    return std::nullopt;
  }
  const auto frameworkState = systemBundle_->state;
  // STARTING is enough, so bundles can be started between InitFramework and StartFramework.
  if (frameworkState != Bundle::STATE_STARTING && frameworkState != Bundle::STATE_ACTIVE) {
    throw std::runtime_error("cannot start bundle '" + bundle.symbolicName + "': the framework is not running");
  }
  bundle.state = Bundle::STATE_STARTING;
  bundle.transitionThread = std::this_thread::get_id();
  // Remembers which run of the framework this start belongs to. Say the framework has 4 and the
  // bundle gets 7: if the activator stops and restarts the framework, that becomes 8, and
  // CompleteStart sees that 8 is not 4.
  const StartTicket ticket{ systemBundle_->contextGeneration.load(), nextGeneration_++ };
  bundle.contextGeneration.store(ticket.generation);
  return ticket;
}

// Runs without mutex_; the STARTING state set by BeginStart gives this thread sole use of entry
// and loaded.
BundleActivator* CoreContext::Activate(const std::shared_ptr<BundlePrivate>& bundle, std::uint64_t generation)
{
  // A restart reuses the entry points. If Load throws, loaded stays false and the next start tries
  // again.
  if (!bundle->loaded) {
    bundle->entry = BundleLibrary::Load(bundle->path, bundle->symbolicName);
    bundle->loaded = true;
  }
  // Set before the activator is created, since its constructor may already ask for the bundle's
  // context.
  bundle->entry.setBundle(bundle.get());
  if (!bundle->entry.createActivator) {
    return nullptr;
  }
  BundleActivator* activator = bundle->entry.createActivator();
  try {
    activator->Start(BundleContext(shared_from_this(), bundle, generation));
  } catch (...) {
    const std::string failure = DescribeCurrentException();
    bundle->entry.destroyActivator(activator);
    throw std::runtime_error("its activator's Start threw: " + failure);
  }
  return activator;
}

void CoreContext::CompleteStart(const std::shared_ptr<BundlePrivate>& bundle, BundleActivator* activator,
                                const StartTicket& ticket)
{
  connector::detail::UniqueMutexLock lock(mutex_);
  // Generations are compared, not states, because a restarted framework would look ACTIVE again.
  // If another thread's StopFramework is still under way the number matches: the bundle becomes
  // ACTIVE, and that thread, waiting in StopBundle, stops it next.
  if (systemBundle_->contextGeneration.load() == ticket.frameworkGeneration) {
    bundle->activator = activator;
    bundle->state = Bundle::STATE_ACTIVE;
    bundle->transitionThread = std::thread::id();
    changed_.notify_all();
    return;
  }
  // The activator stopped the framework (and maybe started it again),
  // which could not stop this bundle while it was starting: stop it now,
  // so that it does not outlive the framework it started in.
  bundle->state = Bundle::STATE_STOPPING;
  lock.unlock();
  FinishStop(bundle, activator, ticket.generation);
  throw StartFailure(*bundle, "the framework stopped while it was starting");
}

Bundle::State CoreContext::StoppedState(const BundlePrivate& bundle) const
{
  // As in CppMicroServices 3, bundles of a stopped framework are INSTALLED.
  return &bundle == systemBundle_.get() || IsRunning(systemBundle_->state) ? Bundle::STATE_RESOLVED
                                                                           : Bundle::STATE_INSTALLED;
}

// Common end of a failed start, a bundle stop and a framework stop. The caller must own the
// transition and must not hold mutex_, which is locked here. The state changes only after the
// services are taken, so a waiting thread that starts the bundle again finds none left from the
// old run.
void CoreContext::ReturnToResolved(BundlePrivate& bundle)
{
  if (bundle.loaded) {
    bundle.entry.setBundle(nullptr);
  }
  // The context goes before the services, so that no registration made
  // through it can outlast the taking.
  bundle.contextGeneration.store(0);
  // Stopping the framework takes every service that is left.
  auto released = services_.TakeServices(&bundle == systemBundle_.get() ? nullptr : &bundle);
  {
    connector::detail::MutexLock lock(mutex_);
    bundle.state = StoppedState(bundle);
    bundle.transitionThread = std::thread::id();
    changed_.notify_all();
  }
  // Service objects are destroyed outside the lock: their destructors are
  // bundle code.
  released.clear();
}

void CoreContext::StopBundle(const std::shared_ptr<BundlePrivate>& bundle)
{
  connector::detail::UniqueMutexLock lock(mutex_);
  AwaitTransition(lock, *bundle, "stop");
  // A bundle that is not active has nothing to stop, so a repeated stop does nothing.
  if (bundle->state != Bundle::STATE_ACTIVE) {
    return;
  }
  bundle->state = Bundle::STATE_STOPPING;
  bundle->transitionThread = std::this_thread::get_id();
  const std::uint64_t generation = bundle->contextGeneration.load();
  // Taken out under the lock, so that FinishStop alone owns the activator and the destructor
  // cannot destroy it a second time.
  BundleActivator* activator = std::exchange(bundle->activator, nullptr);
  lock.unlock();
  FinishStop(bundle, activator, generation);
}

// A throwing Stop does not keep the bundle running: its message is saved, the activator destroyed
// and the services taken, and only then is the failure reported. The context stays valid during
// Stop, as the generation is cleared afterwards.
void CoreContext::FinishStop(const std::shared_ptr<BundlePrivate>& bundle, BundleActivator* activator,
                             std::uint64_t generation)
{
  std::string failure;
  if (activator) {
    try {
      activator->Stop(BundleContext(shared_from_this(), bundle, generation));
    } catch (...) {
      failure = DescribeCurrentException();
    }
    bundle->entry.destroyActivator(activator);
  }
  ReturnToResolved(*bundle);
  if (!failure.empty()) {
    throw std::runtime_error("bundle '" + bundle->symbolicName +
                             "' stopped, but its activator's Stop threw: " + failure);
  }
}

// Brings a stopped framework to STARTING under a new generation; a framework that is already
// starting or active is left alone.
void CoreContext::InitFramework()
{
  connector::detail::UniqueMutexLock lock(mutex_);
  // Only the stopping thread can end the stop, so it must not wait for it.
  if (systemBundle_->state == Bundle::STATE_STOPPING && systemBundle_->transitionThread == std::this_thread::get_id()) {
    throw std::runtime_error("cannot init or start the framework: it is being stopped by this thread");
  }
  while (systemBundle_->state == Bundle::STATE_STOPPING) {
    lock.wait(changed_);
  }
  if (systemBundle_->state == Bundle::STATE_STARTING || systemBundle_->state == Bundle::STATE_ACTIVE) {
    return;
  }
  systemBundle_->state = Bundle::STATE_STARTING;
  systemBundle_->contextGeneration.store(nextGeneration_++);
  changed_.notify_all();
}

void CoreContext::StartFramework()
{
  InitFramework();
  connector::detail::MutexLock lock(mutex_);
  // The lock was free after InitFramework, so another thread may have started or stopped the
  // framework meanwhile; only STARTING may advance.
  if (systemBundle_->state == Bundle::STATE_STARTING) {
    systemBundle_->state = Bundle::STATE_ACTIVE;
    changed_.notify_all();
  }
}

void CoreContext::StopFramework()
{
  connector::detail::UniqueMutexLock lock(mutex_);
  if (systemBundle_->state == Bundle::STATE_STOPPING) {
    // Other threads wait for the running stop to end. The stopping thread itself, calling from an
    // activator's Stop for instance, returns at once because waiting would deadlock.
    if (systemBundle_->transitionThread != std::this_thread::get_id()) {
      while (systemBundle_->state == Bundle::STATE_STOPPING) {
        lock.wait(changed_);
      }
    }
    return;
  }
  if (!IsRunning(systemBundle_->state)) {
    return;
  }
  systemBundle_->state = Bundle::STATE_STOPPING;
  systemBundle_->transitionThread = std::this_thread::get_id();
  // A copy, since Install may grow bundles_ while the loop runs unlocked. Bundles added later
  // cannot start, because BeginStart refuses while the framework is STOPPING.
  const auto bundles = bundles_;
  lock.unlock();

  // Newest first, so a bundle stops before the bundles installed before it.
  for (auto it = bundles.rbegin(); it != bundles.rend(); ++it) {
    if (*it == systemBundle_) {
      continue;
    }
    try {
      StopBundle(*it);
    } catch (const std::exception& e) {
      // One failure must not keep the remaining bundles from stopping. A bundle whose own Start
      // called this also lands here, and CompleteStart stops it later.
      Log(std::string("error while stopping the framework: ") + e.what());
    }
  }
  ReturnToResolved(*systemBundle_);
  lock.lock();
  // Bundles stopped above became RESOLVED because the framework was still STOPPING; now they turn
  // INSTALLED. If another thread has already restarted the framework, they stay RESOLVED.
  for (const auto& bundle : bundles) {
    if (bundle->state == Bundle::STATE_RESOLVED) {
      bundle->state = StoppedState(*bundle);
    }
  }
}

// A timeout of zero waits without limit, and a framework that is not running is reported as
// stopped at once.
FrameworkEvent CoreContext::WaitForStop(std::chrono::milliseconds timeout)
{
  if (timeout.count() < 0) {
    throw std::invalid_argument("WaitForStop: the timeout must not be negative");
  }
  const Bundle framework = MakeBundle(systemBundle_);
  // One deadline for the whole wait: changed_ also wakes for other bundles, and restarting the
  // timeout each time could stretch it endlessly.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  connector::detail::UniqueMutexLock lock(mutex_);
  while (IsRunning(systemBundle_->state)) {
    if (timeout.count() == 0) {
      lock.wait(changed_);
    } else if (lock.waitUntil(changed_, deadline) == std::cv_status::timeout && IsRunning(systemBundle_->state)) {
      return FrameworkEvent(FrameworkEvent::FRAMEWORK_WAIT_TIMEDOUT, framework,
                            "timed out waiting for the framework to stop");
    }
  }
  return FrameworkEvent(FrameworkEvent::FRAMEWORK_STOPPED, framework, "the framework is stopped");
}

// The stream passed to the constructor is not owned and must outlive this object; without one,
// messages go to std::cerr.
void CoreContext::Log(const std::string& message)
{
  (logger_ ? *logger_ : std::cerr) << "cppmicroservices: " << message << std::endl;
}

}
