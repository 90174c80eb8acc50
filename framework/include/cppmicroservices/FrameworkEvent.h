/*
 * Carries the outcome of a framework operation as a copyable value, so a caller can test it, read
 * its type and inspect any exception without a throw.
 */
#ifndef CPPMICROSERVICES_FRAMEWORKEVENT_H
#define CPPMICROSERVICES_FRAMEWORKEVENT_H

#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/FrameworkExport.h>

#include <cstdint>
#include <exception>
#include <ostream>
#include <string>

namespace cppmicroservices {

// Something that happened to the framework, e.g. the result of
// Framework::WaitForStop. A default-constructed event is invalid (false).
class US_Framework_EXPORT FrameworkEvent
{
public:
  // Each value is a distinct single bit, so several fit in one mask: 0x40 | 0x200 is 0x240.
  enum Type : std::uint32_t
  {
    FRAMEWORK_STARTED = 0x00000001,
    FRAMEWORK_ERROR = 0x00000002,
    FRAMEWORK_WARNING = 0x00000010,
    FRAMEWORK_INFO = 0x00000020,
    FRAMEWORK_STOPPED = 0x00000040,
    FRAMEWORK_STOPPED_UPDATE = 0x00000080,
    FRAMEWORK_WAIT_TIMEDOUT = 0x00000200
  };

  FrameworkEvent() = default;
  FrameworkEvent(Type type, const Bundle& bundle, const std::string& message,
                 const std::exception_ptr& exception = nullptr);

  explicit operator bool() const { return valid_; }

  Type GetType() const;
  Bundle GetBundle() const;
  std::string GetMessage() const;
  std::exception_ptr GetThrowable() const;

private:
  bool valid_ = false;
  // Placeholder in a default-constructed event; check the bool conversion before relying on it.
  Type type_ = FRAMEWORK_INFO;
  // This handle keeps the framework's data alive as long as the event exists.
  Bundle bundle_;
  std::string message_;
  // Copies of the event share one exception object; null means none.
  std::exception_ptr exception_;
};

// Without this overload the unscoped enum would print as a number, FRAMEWORK_STOPPED as 64.
US_Framework_EXPORT std::ostream& operator<<(std::ostream& out, FrameworkEvent::Type type);

}

#endif
