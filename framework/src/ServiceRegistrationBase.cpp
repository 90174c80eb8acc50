/*
 * Implements the handle through which a registered service is changed or withdrawn. Each of these
 * operations checks that the handle is attached and then works through the core's registry; the
 * shared pointers held here keep the core and the registration alive.
 */
#include <cppmicroservices/ServiceRegistrationBase.h>

#include "CoreContext.h"

#include <stdexcept>

namespace cppmicroservices {

ServiceRegistrationBase::ServiceRegistrationBase() = default;
ServiceRegistrationBase::~ServiceRegistrationBase() = default;

ServiceRegistrationBase::ServiceRegistrationBase(std::shared_ptr<CoreContext> core,
                                                 std::shared_ptr<ServiceRegistrationPrivate> registration)
  : core_(std::move(core))
  , registration_(std::move(registration))
{}

ServiceRegistrationBase& ServiceRegistrationBase::operator=(std::nullptr_t)
{
  core_.reset();
  registration_.reset();
  return *this;
}

ServiceRegistrationBase::operator bool() const
{
  // Tells only whether the handle is attached. Unregister leaves registration_ set, so this stays
  // true afterwards, unlike the same test on a service reference.
  return static_cast<bool>(registration_);
}

namespace {
void CheckValid(const std::shared_ptr<ServiceRegistrationPrivate>& registration)
{
  if (!registration) {
    throw std::logic_error("invalid service registration");
  }
}
}

ServiceReferenceBase ServiceRegistrationBase::GetReference(const std::string& interfaceId) const
{
  CheckValid(registration_);
  return core_->Services().GetReference(registration_, interfaceId);
}

void ServiceRegistrationBase::SetProperties(const ServiceProperties& properties)
{
  CheckValid(registration_);
  core_->Services().SetProperties(*registration_, properties);
}

void ServiceRegistrationBase::Unregister()
{
  CheckValid(registration_);
  core_->Services().Unregister(*registration_);
}

bool ServiceRegistrationBase::operator<(const ServiceRegistrationBase& other) const
{
  // Orders by pointer, which is enough for sorted containers but says nothing about how the
  // services rank.
  return registration_ < other.registration_;
}

bool ServiceRegistrationBase::operator==(const ServiceRegistrationBase& other) const
{
  return registration_ == other.registration_;
}

}
