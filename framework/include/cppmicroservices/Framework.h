#ifndef CPPMICROSERVICES_FRAMEWORK_H
#define CPPMICROSERVICES_FRAMEWORK_H

#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkExport.h>

#include <chrono>

namespace cppmicroservices {

// The framework: the registry of bundles and services, itself the bundle
// with id 0. Made by FrameworkFactory in state STATE_INSTALLED; its bundle
// context is valid from Init() until it has stopped. Thread-safe.
class US_Framework_EXPORT Framework : public Bundle
{
public:
  // Takes the framework's own bundle; throws std::logic_error for any other
  // bundle.
  explicit Framework(Bundle bundle);
  Framework(const Framework&) = default;
  Framework(Framework&&) = default;
  Framework& operator=(const Framework&) = default;
  Framework& operator=(Framework&&) = default;

  // Makes the framework usable (state STATE_STARTING, valid context) without
  // starting it. Does nothing if it is starting or active. Waits for a stop
  // in progress; throws std::runtime_error if this thread is running it (an
  // activator's Stop).
  void Init();

  // Bundle::Start() initialises if needed (as Init() does, with the same
  // error) and makes the framework active.
  // Bundle::Stop() stops every active bundle (newest first), unregisters
  // the remaining services and invalidates the framework's context; unlike
  // the OSGi framework it has finished all of this when it returns.

  // Waits until the framework is not starting, active or stopping and
  // returns FRAMEWORK_STOPPED, or FRAMEWORK_WAIT_TIMEDOUT once `timeout`
  // has passed. A zero timeout waits without limit; a negative one throws
  // std::invalid_argument.
  FrameworkEvent WaitForStop(const std::chrono::milliseconds& timeout);
};

}

#endif
