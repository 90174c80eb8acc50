#ifndef CPPMICROSERVICES_SRC_BUNDLEPRIVATE_H
#define CPPMICROSERVICES_SRC_BUNDLEPRIVATE_H

#include "BundleLibrary.h"

#include <cppmicroservices/Bundle.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace cppmicroservices {

struct BundleActivator;
class CoreContext;

// One installed bundle. Immutable fields are set at install; the others are
// guarded by the owning CoreContext's mutex unless noted.
class BundlePrivate : public std::enable_shared_from_this<BundlePrivate>
{
public:
  BundlePrivate(CoreContext& owner, long bundleId, std::string name, std::string bundleLocation,
                std::filesystem::path libraryPath, FileIdentity libraryFile);

  CoreContext& core;
  const long id;
  const std::string symbolicName;
  const std::string location;
  const std::filesystem::path path;
  const FileIdentity file;

  Bundle::State state = Bundle::STATE_INSTALLED;
  // The thread running a start or stop of this bundle, while one runs.
  std::thread::id transitionThread;
  BundleActivator* activator = nullptr;
  // Written only by the thread that owns a transition.
  BundleEntryPoints entry;
  bool loaded = false;

  // Identifies the bundle's current context; 0 while it has none. Atomic so
  // that context validity checks need no lock.
  std::atomic<std::uint64_t> contextGeneration{ 0 };
};

}

#endif
