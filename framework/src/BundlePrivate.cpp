/*
 * Fills in what stays fixed for an installed bundle, which begins as INSTALLED, not loaded and
 * without a context.
 */
#include "BundlePrivate.h"

namespace cppmicroservices {

BundlePrivate::BundlePrivate(CoreContext& owner, long bundleId, std::string name, std::string bundleLocation,
                             std::filesystem::path libraryPath, FileIdentity libraryFile)
  : core(owner)
  , id(bundleId)
  , symbolicName(std::move(name))
  , location(std::move(bundleLocation))
  , path(std::move(libraryPath))
  , file(std::move(libraryFile))
{}

}
