#ifndef CPPMICROSERVICES_BUNDLE_H
#define CPPMICROSERVICES_BUNDLE_H

#include <cppmicroservices/FrameworkExport.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace cppmicroservices {

class BundleContext;
class CoreContext;
class BundlePrivate;

// A handle to a bundle installed in a framework. Handles are cheap to copy,
// compare equal when they name the same bundle, and keep the framework's
// data alive. A default-constructed handle is invalid (false); calling a
// member on it throws std::invalid_argument. All members are thread-safe.
class US_Framework_EXPORT Bundle
{
public:
  enum State : std::uint32_t
  {
    STATE_UNINSTALLED = 0x01,
    STATE_INSTALLED = 0x02,
    STATE_RESOLVED = 0x04,
    STATE_STARTING = 0x08,
    STATE_STOPPING = 0x10,
    STATE_ACTIVE = 0x20
  };

  Bundle() = default;
  virtual ~Bundle();
  Bundle(const Bundle&) = default;
  Bundle(Bundle&&) = default;
  Bundle& operator=(const Bundle&) = default;
  Bundle& operator=(Bundle&&) = default;
  Bundle& operator=(std::nullptr_t);

  explicit operator bool() const;
  bool operator==(const Bundle& other) const;
  bool operator!=(const Bundle& other) const;
  bool operator<(const Bundle& other) const;

  State GetState() const;

  // The bundle's context while it is starting, active or stopping; an
  // invalid context otherwise.
  BundleContext GetBundleContext() const;

  long GetBundleId() const;
  std::string GetLocation() const;
  std::string GetSymbolicName() const;

  // Loads the bundle's library (it stays loaded for the life of the process)
  // and runs its activator's Start. Returns at once if the bundle is active.
  // Throws std::runtime_error naming the bundle when the library cannot be
  // loaded, the framework is not running or stops while the bundle starts,
  // or the activator throws; the bundle is then left not active. On the
  // framework it starts the framework.
  void Start();

  // Runs the activator's Stop and unregisters the bundle's services. Does
  // nothing unless the bundle is active. Throws std::runtime_error if the
  // activator's Stop threw (the bundle is stopped all the same). On the
  // framework it stops every bundle and then the framework.
  void Stop();

protected:
  friend class CoreContext;

  Bundle(std::shared_ptr<CoreContext> core, std::shared_ptr<BundlePrivate> bundle);

  // Throws std::invalid_argument if the handle is invalid.
  BundlePrivate& Checked() const;

  std::shared_ptr<CoreContext> core_;
  std::shared_ptr<BundlePrivate> d_;
};

US_Framework_EXPORT std::ostream& operator<<(std::ostream& out, const Bundle& bundle);

}

#endif
