/*
 * Implements a handle to a registered service, made of a shared core, a shared registration and an
 * interface id. The property and bundle getters run Checked first, which throws on an empty
 * handle, and then ask the core's registry. Sharing the core and the registration keeps both alive
 * as long as the handle refers to them.
 */
#include <cppmicroservices/ServiceReferenceBase.h>

#include "CoreContext.h"

#include <algorithm>
#include <stdexcept>

namespace cppmicroservices {

ServiceReferenceBase::ServiceReferenceBase() = default;
ServiceReferenceBase::~ServiceReferenceBase() = default;

ServiceReferenceBase::ServiceReferenceBase(std::shared_ptr<CoreContext> core,
                                           std::shared_ptr<ServiceRegistrationPrivate> registration,
                                           std::string interfaceId)
  : core_(std::move(core))
  , registration_(std::move(registration))
  , interfaceId_(std::move(interfaceId))
{}

ServiceReferenceBase& ServiceReferenceBase::operator=(std::nullptr_t)
{
  core_.reset();
  registration_.reset();
  interfaceId_.clear();
  return *this;
}

// The null test goes first because an empty reference has no core to ask.
ServiceReferenceBase::operator bool() const
{
  // As in CppMicroServices 3, a reference is valid while its service is
  // registered.
  return registration_ && core_->Services().IsRegistered(*registration_);
}

// Tests only for an empty handle; one whose service has been unregistered passes.
const ServiceRegistrationPrivate& ServiceReferenceBase::Checked() const
{
  if (!registration_) {
    throw std::invalid_argument("invalid service reference");
  }
  return *registration_;
}

Any ServiceReferenceBase::GetProperty(const std::string& key) const
{
  const auto& registration = Checked();
  return core_->Services().GetProperty(registration, key);
}

std::vector<std::string> ServiceReferenceBase::GetPropertyKeys() const
{
  const auto& registration = Checked();
  return core_->Services().GetPropertyKeys(registration);
}

Bundle ServiceReferenceBase::GetBundle() const
{
  const auto& registration = Checked();
  return core_->Services().GetServiceBundle(registration);
}

std::string ServiceReferenceBase::GetInterfaceId() const
{
  return interfaceId_;
}

bool ServiceReferenceBase::IsConvertibleTo(const std::string& interfaceId) const
{
  const auto& interfaces = Checked().interfaces;
  return std::find(interfaces.begin(), interfaces.end(), interfaceId) != interfaces.end();
}

void ServiceReferenceBase::SetInterfaceId(const std::string& interfaceId)
{
  interfaceId_ = interfaceId;
}

bool ServiceReferenceBase::operator<(const ServiceReferenceBase& other) const
{
  // One registry can compare the two only if neither is empty and they share a core. Otherwise the
  // registration pointers decide, and two empty references are equivalent.
  if (!registration_ || !other.registration_ || core_ != other.core_) {
    return registration_ < other.registration_;
  }
  return core_->Services().ServiceLess(*registration_, *other.registration_);
}

bool ServiceReferenceBase::operator==(const ServiceReferenceBase& other) const
{
  // Interface ids play no part: two references to one registration are equal even if their ids
  // differ.
  return registration_ == other.registration_;
}

}
