/*
 * Gives bundle code its entry to the framework, bound to a single run of its bundle. Each query or
 * service call first checks that this run is still going on, then forwards to the CoreContext or
 * its service registry. The generation number taken when the context was made is what ties it to
 * the run.
 */
#include <cppmicroservices/BundleContext.h>

#include "CoreContext.h"

#include <stdexcept>

namespace cppmicroservices {

BundleContext::BundleContext() = default;
BundleContext::~BundleContext() = default;

BundleContext::BundleContext(std::shared_ptr<CoreContext> core, std::shared_ptr<BundlePrivate> bundle,
                             std::uint64_t generation)
  : core_(std::move(core))
  , bundle_(std::move(bundle))
  , generation_(generation)
{}

BundleContext& BundleContext::operator=(std::nullptr_t)
{
  core_.reset();
  bundle_.reset();
  generation_ = 0;
  return *this;
}

// A restart does not revive an old context: one made with generation 5 turns false when the
// bundle's generation drops to 0 on stop, and stays false when the next start sets 6. bundle_ is
// tested first because a default context has no core_ to ask.
BundleContext::operator bool() const
{
  return bundle_ && core_->IsContextValid(*bundle_, generation_);
}

bool BundleContext::operator==(const BundleContext& other) const
{
  return bundle_ == other.bundle_ && generation_ == other.generation_;
}

void BundleContext::CheckValid() const
{
  if (!*this) {
    throw std::runtime_error("the bundle context is invalid: its bundle is not starting, active or stopping");
  }
}

Bundle BundleContext::GetBundle() const
{
  CheckValid();
  return core_->MakeBundle(bundle_);
}

Bundle BundleContext::GetBundle(long id) const
{
  CheckValid();
  return core_->GetBundle(id);
}

std::vector<Bundle> BundleContext::GetBundles() const
{
  CheckValid();
  return core_->GetBundles();
}

std::vector<Bundle> BundleContext::InstallBundles(const std::string& location)
{
  CheckValid();
  return core_->Install(location);
}

// CheckValid holds no lock, so the bundle may stop right after it; the registry therefore gets the
// generation along with the bundle.
ServiceRegistrationU BundleContext::RegisterService(const InterfaceMapConstPtr& service,
                                                    const ServiceProperties& properties)
{
  CheckValid();
  return core_->Services().RegisterService(bundle_, generation_, service, properties);
}

std::vector<ServiceReferenceU> BundleContext::GetServiceReferences(const std::string& clazz, const std::string& filter)
{
  CheckValid();
  return core_->Services().FindServices(clazz, filter);
}

// No match is not an error: the caller gets an empty reference and has to test it before use.
ServiceReferenceU BundleContext::GetServiceReference(const std::string& clazz)
{
  CheckValid();
  auto references = core_->Services().FindServices(clazz, std::string());
  return references.empty() ? ServiceReferenceU() : references.front();
}

std::shared_ptr<void> BundleContext::GetService(const ServiceReferenceBase& reference)
{
  CheckValid();
  if (!reference) {
    throw std::invalid_argument("cannot get a service from an invalid service reference");
  }
  return core_->Services().GetService(*reference.registration_, reference.interfaceId_);
}

InterfaceMapConstPtr BundleContext::GetService(const ServiceReferenceU& reference)
{
  CheckValid();
  if (!reference) {
    throw std::invalid_argument("cannot get a service from an invalid service reference");
  }
  return core_->Services().GetServiceMap(*reference.registration_);
}

// A null pointer or a bundle without a current context gives an invalid context instead of an
// exception. The bundle must already be owned by a shared_ptr, or shared_from_this throws.
BundleContext MakeBundleContext(BundlePrivate* bundle)
{
  if (!bundle) {
    return BundleContext();
  }
  return bundle->core.MakeContext(bundle->shared_from_this());
}

}
