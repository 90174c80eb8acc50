// The process's plug-in host: one shared CppMicroServices framework, and the
// installation of the bundles found in a directory of the installation.
//
// Thread-safe: every function may be called from any thread. The host's lock
// guards its own state and the framework's creation; bundles are installed and
// started outside it, so a bundle's activator may call back into the host.
//
// The install root is the folder that holds bin/. In order of precedence it is
// the one given to setInstallRoot, the environment variable CONNECTOR_ROOT, or
// the prefix this platform library was installed into: its real location
// (symbolic links resolved) up the library folder's path, as configured at
// build time (<root>/lib or <root>/lib/<multiarch triplet> on Linux,
// <root>/bin on Windows). It is never the current working directory, from
// which anyone could plant a bundle.
#pragma once

#include <platform/Export.hpp>
#include <platform/PathUtil.hpp>

#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/ServiceReference.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class PLATFORM_API PluginHost {
public:
    using BundleStarter = std::function<std::vector<cppmicroservices::Bundle>(const Path&)>;

    // The process's framework, created, initialised and started on first use;
    // the same object on every later call. Never empty unless a test emptied
    // it. Throws what the framework throws when it cannot start (the next
    // call tries again).
    static std::shared_ptr<cppmicroservices::Framework> sharedFramework();

    // Installs and starts, in file-name order, every bundle file (regular file
    // with the platform's shared-library suffix) in the directory `path`;
    // returns the bundles that started. A confined path is resolved against
    // the install root; an unconfined absolute one is used as it is. A missing
    // or empty directory gives an empty list. A file that cannot be installed
    // or started is left out and reported by an error record, naming the file
    // and the cause, on the channel "plugin_host"; any other entry named like
    // a bundle file (a directory, a dangling symbolic link, a link loop) is
    // skipped with an info record saying why. Info records also name the
    // absolute directory searched (and whether it exists) and each bundle
    // started. Throws only when the framework is unusable, the path is
    // malformed or the install root cannot be determined.
    static std::vector<cppmicroservices::Bundle> startBundlesIn(const Path& path);

    // Reports on the channel "plugin_host" what came of `started`, given the
    // `references` a lookup of services under `interfaceId` returned, of
    // which the first is the one taken: an info record naming its bundle and
    // its ranking, or, when there is none, an error record naming the bundles
    // that started and registered none, with what a bundle needs. A service
    // whose "service.ranking" is not an int (the framework takes it as 0) is
    // reported at error, naming its bundle. Never throws.
    static void reportServiceProviders(const std::string& interfaceId,
                                       const std::vector<cppmicroservices::Bundle>& started,
                                       const std::vector<cppmicroservices::ServiceReferenceU>& references) noexcept;

    // The folder that holds bin/ (see above).
    static std::filesystem::path installRoot();

    // Makes `root` the install root for the rest of the process; an empty path
    // returns to the environment variable or the library's location.
    static void setInstallRoot(const std::filesystem::path& root);

    // Test seams. setFrameworkForTesting makes sharedFramework return
    // `framework` as it is: a framework of the test's own, an empty pointer,
    // or one never initialised (its bundle context is invalid).
    // setBundleStarterForTesting replaces startBundlesIn by `starter`.
    // resetForTesting drops both; the process's own framework is kept.
    static void setFrameworkForTesting(std::shared_ptr<cppmicroservices::Framework> framework);
    static void setBundleStarterForTesting(BundleStarter starter);
    static void resetForTesting();
};

}  // namespace platform
