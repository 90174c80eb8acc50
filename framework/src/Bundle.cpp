/*
 * Implements a handle that pairs a bundle's record with the framework that owns it. Fixed data
 * such as id and location is read straight from the record, while state, start and stop go through
 * the CoreContext, which does the locking. Copies of a handle share one record, and equality
 * compares that record's address.
 */
#include <cppmicroservices/Bundle.h>

#include "CoreContext.h"

#include <stdexcept>

namespace cppmicroservices {

Bundle::Bundle(std::shared_ptr<CoreContext> core, std::shared_ptr<BundlePrivate> bundle)
  : core_(std::move(core))
  , d_(std::move(bundle))
{}

Bundle::~Bundle() = default;

Bundle& Bundle::operator=(std::nullptr_t)
{
  core_.reset();
  d_.reset();
  return *this;
}

Bundle::operator bool() const
{
  return static_cast<bool>(d_);
}

bool Bundle::operator==(const Bundle& other) const
{
  return d_ == other.d_;
}

bool Bundle::operator!=(const Bundle& other) const
{
  return !(*this == other);
}

// An empty handle counts as id -1, so it sorts before the system bundle, whose id is 0.
bool Bundle::operator<(const Bundle& other) const
{
  const long lhs = d_ ? d_->id : -1;
  const long rhs = other.d_ ? other.d_->id : -1;
  return lhs < rhs;
}

// Guards core_ as well as d_: callers run it before they dereference either.
BundlePrivate& Bundle::Checked() const
{
  if (!d_) {
    throw std::invalid_argument("invalid bundle handle");
  }
  return *d_;
}

Bundle::State Bundle::GetState() const
{
  const BundlePrivate& bundle = Checked();
  return core_->GetState(bundle);
}

BundleContext Bundle::GetBundleContext() const
{
  Checked();
  return core_->MakeContext(d_);
}

long Bundle::GetBundleId() const
{
  return Checked().id;
}

std::string Bundle::GetLocation() const
{
  return Checked().location;
}

std::string Bundle::GetSymbolicName() const
{
  return Checked().symbolicName;
}

void Bundle::Start()
{
  Checked();
  core_->Start(d_);
}

void Bundle::Stop()
{
  Checked();
  core_->Stop(d_);
}

std::ostream& operator<<(std::ostream& out, const Bundle& bundle)
{
  if (!bundle) {
    return out << "Bundle[invalid]";
  }
  return out << "Bundle[id=" << bundle.GetBundleId() << ", name=" << bundle.GetSymbolicName()
             << ", location=" << bundle.GetLocation() << "]";
}

}
