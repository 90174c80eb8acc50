/*
 * Carries the details of one framework event: a type, a bundle, a message and an exception, all
 * set at construction. The constructor here also sets valid_, and each getter tests that flag
 * first and throws std::logic_error if it is false, so the fields of an invalid event are not
 * handed out.
 */
#include <cppmicroservices/FrameworkEvent.h>

#include <stdexcept>

namespace cppmicroservices {

FrameworkEvent::FrameworkEvent(Type type, const Bundle& bundle, const std::string& message,
                               const std::exception_ptr& exception)
  : valid_(true)
  , type_(type)
  , bundle_(bundle)
  , message_(message)
  , exception_(exception)
{}

namespace {
void CheckValid(bool valid)
{
  if (!valid) {
    throw std::logic_error("invalid framework event");
  }
}
}

FrameworkEvent::Type FrameworkEvent::GetType() const
{
  CheckValid(valid_);
  return type_;
}

Bundle FrameworkEvent::GetBundle() const
{
  CheckValid(valid_);
  return bundle_;
}

std::string FrameworkEvent::GetMessage() const
{
  CheckValid(valid_);
  return message_;
}

std::exception_ptr FrameworkEvent::GetThrowable() const
{
  CheckValid(valid_);
  return exception_;
}

std::ostream& operator<<(std::ostream& out, FrameworkEvent::Type type)
{
  switch (type) {
    case FrameworkEvent::FRAMEWORK_STARTED:
      return out << "STARTED";
    case FrameworkEvent::FRAMEWORK_ERROR:
      return out << "ERROR";
    case FrameworkEvent::FRAMEWORK_WARNING:
      return out << "WARNING";
    case FrameworkEvent::FRAMEWORK_INFO:
      return out << "INFO";
    case FrameworkEvent::FRAMEWORK_STOPPED:
      return out << "STOPPED";
    case FrameworkEvent::FRAMEWORK_STOPPED_UPDATE:
      return out << "STOPPED_UPDATE";
    case FrameworkEvent::FRAMEWORK_WAIT_TIMEDOUT:
      return out << "WAIT_TIMEDOUT";
  }
  // Reached by a value not listed above, for example one made by a cast. The conversion to an
  // integer makes it print as a number instead of calling this operator again.
  return out << "Unknown event type: " << static_cast<std::uint32_t>(type);
}

}
