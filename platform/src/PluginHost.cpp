#include <platform/PluginHost.hpp>

#include <platform/DiagnosticLogger.hpp>

#include "BundleFileCheck.hpp"

#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Constants.h>
#include <cppmicroservices/FrameworkFactory.h>

#include <connector/detail/Mutex.hpp>

#include <boost/core/demangle.hpp>

#include <boost/dll/runtime_symbol_info.hpp>
#include <boost/dll/shared_library.hpp>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace platform {
namespace {

namespace fs = std::filesystem;
using cppmicroservices::Bundle;
using cppmicroservices::Framework;

// The host's state lives at namespace scope, so it is created when this
// library is loaded and destroyed after the libraries that depend on it: a
// connector factory living in a bundle is released while the framework that
// loaded its code still exists.
struct HostState {
    connector::detail::Mutex mutex;
    std::shared_ptr<Framework> framework CONNECTOR_GUARDED_BY(mutex);
    std::optional<std::shared_ptr<Framework>> testFramework CONNECTOR_GUARDED_BY(mutex);
    PluginHost::BundleStarter testStarter CONNECTOR_GUARDED_BY(mutex);
    fs::path configuredRoot CONNECTOR_GUARDED_BY(mutex);
};

HostState hostState;

// Never destroyed: a boot may run while the process exits, from a static
// destructor, after a logger made on first use would be gone.
DiagnosticLogger& hostLogger() {
    static DiagnosticLogger* const logger = new DiagnosticLogger("plugin_host");
    return *logger;
}

std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

void reportFailure(const std::string& what) { DIAGNOSTIC_LOG(hostLogger(), DiagnosticSeverity::error, what); }

// The action, the file (once) and the cause, whichever framework's words the
// cause is in: "<action> '<file>': <cause>", or "<action>: <cause>" when the
// cause names the file already, or the cause alone when it also starts with
// the action, as the embedded framework's messages do.
void reportBundleFailure(const std::string& action, const std::string& location, const std::exception_ptr& failure) {
    const std::string cause = describe(failure);
    if (cause.find(location) == std::string::npos) {
        reportFailure(action + " '" + location + "': " + cause);
    } else {
        reportFailure(cause.compare(0, action.size(), action) == 0 ? cause : action + ": " + cause);
    }
}

// "bundle '<name>' (<file>)", as records name a bundle.
std::string describe(const Bundle& bundle) {
    return "bundle '" + bundle.GetSymbolicName() + "' (" + bundle.GetLocation() + ")";
}

// The ranking the framework gives `reference`: its "service.ranking" when
// that is an int, else 0, in which case a value of another type is reported.
int rankingOf(const cppmicroservices::ServiceReferenceU& reference, const std::string& interfaceId) {
    const cppmicroservices::Any ranking = reference.GetProperty(cppmicroservices::Constants::SERVICE_RANKING);
    if (ranking.Empty()) {
        return 0;
    }
    if (const int* value = cppmicroservices::any_cast<int>(&ranking)) {
        return *value;
    }
    const std::string type = boost::core::demangle(ranking.Type().name());
    reportFailure(describe(reference.GetBundle()) + " registered its '" + interfaceId + "' with a " +
                  cppmicroservices::Constants::SERVICE_RANKING + " of type " + type + " (" + ranking.ToString() +
                  "), not int: it is taken as 0");
    return 0;
}

// Why an entry named like a bundle file is not taken; `typeError` is what
// asking for its type gave.
std::string whyNotABundleFile(const fs::directory_entry& entry, const std::error_code& typeError) {
    if (typeError == std::errc::too_many_symbolic_link_levels) {
        return "a symbolic link loop";
    }
    std::error_code linkError;
    if (typeError == std::errc::no_such_file_or_directory && entry.is_symlink(linkError)) {
        return "a symbolic link to nothing";
    }
    if (typeError) {
        return "its type cannot be read (" + typeError.message() + ")";
    }
    std::error_code directoryError;
    return entry.is_directory(directoryError) ? "a directory" : "not a regular file";
}

// CONNECTOR_ROOT as a path; empty when unset. Windows keeps the environment
// in UTF-16, so it is read as such there.
fs::path rootFromEnvironment() {
#if defined(_WIN32)
    const wchar_t* value = _wgetenv(L"CONNECTOR_ROOT");
    const fs::path root = (value == nullptr) ? fs::path() : fs::path(value);
#else
    const char* value = std::getenv("CONNECTOR_ROOT");
    const fs::path root = (value == nullptr) ? fs::path() : fs::u8path(value);
#endif
    if (!root.empty() && !root.is_absolute()) {
        throw std::runtime_error("CONNECTOR_ROOT must be an absolute path, not '" + root.u8string() + "'");
    }
    return root;
}

// The prefix this library was installed into: from the folder of its real
// location (symbolic links, such as those of a stow-style prefix, resolved)
// up the path from the library folder to the prefix recorded at build time.
fs::path rootFromLibraryLocation() {
    const fs::path location = boost::dll::this_line_location();
    std::error_code error;
    fs::path realLocation = fs::canonical(location, error);
    if (error) {
        realLocation = location;
    }
    const fs::path root = (realLocation.parent_path() / CONNECTOR_LIBRARY_FOLDER_TO_ROOT).lexically_normal();
    return root.has_filename() ? root : root.parent_path();  // "<root>/.." normalises to "<root>/"
}

fs::path resolveDirectory(const Path& path) {
    const fs::path relative = PathUtil::toFilesystemPath(path);
    if (!path.confined) {
        return relative.is_absolute() ? relative : PluginHost::installRoot() / relative;
    }
    if (!PathUtil::staysInside(relative)) {
        throw std::invalid_argument("bundle directory '" + relative.u8string() + "' must stay inside the install root");
    }
    return PluginHost::installRoot() / relative;
}

// Bundle files of `directory` in file-name order; empty when it is missing.
// Each other entry named like a bundle file is reported at info, with the
// reason it is skipped.
std::vector<fs::path> listBundleFiles(const fs::path& directory) {
    std::vector<fs::path> files;
    std::error_code error;
    fs::directory_iterator listing(directory, error);
    const std::string searched = "looking for bundles in '" + directory.u8string() + "'";
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
        DIAGNOSTIC_LOG(hostLogger(), DiagnosticSeverity::info, searched << ": no such directory");
        return files;
    }
    if (error) {
        reportFailure("cannot list bundle directory '" + directory.u8string() + "': " + error.message());
        return files;
    }
    DIAGNOSTIC_LOG(hostLogger(), DiagnosticSeverity::info, searched);
    const fs::path suffix = boost::dll::shared_library::suffix();
    std::vector<fs::directory_entry> entries;
    std::copy_if(fs::begin(listing), fs::end(listing), std::back_inserter(entries),
                 [&suffix](const fs::directory_entry& entry) { return entry.path().extension() == suffix; });
    // One directory: the paths' texts sort as their file names, and comparing
    // texts builds no file-name path per comparison.
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return a.path().native() < b.path().native();
    });
    for (const auto& entry : entries) {
        std::error_code typeError;
        if (entry.is_regular_file(typeError)) {
            files.push_back(entry.path());
        } else {
            DIAGNOSTIC_LOG(hostLogger(), DiagnosticSeverity::info,
                           "skipped '" << entry.path().u8string() << "': " << whyNotABundleFile(entry, typeError));
        }
    }
    return files;
}

std::shared_ptr<Framework> startNewFramework() {
    auto framework = std::make_shared<Framework>(cppmicroservices::FrameworkFactory().NewFramework());
    framework->Init();
    framework->Start();
    return framework;
}

std::vector<Bundle> startBundleFiles(const fs::path& directory) {
    const std::vector<fs::path> files = listBundleFiles(directory);
    std::vector<Bundle> started;
    if (files.empty()) {
        return started;
    }
    const auto framework = PluginHost::sharedFramework();
    if (!framework) {
        throw std::runtime_error("the plug-in host has no framework");
    }
    auto context = framework->GetBundleContext();
    if (!context) {
        throw std::runtime_error("the plug-in framework's bundle context is invalid");
    }
    for (const auto& file : files) {
        const std::string location = file.u8string();
        if (const auto refusal = detail::refusalBeforeInstall(file)) {
            reportFailure("cannot install bundle '" + location + "': " + *refusal);
            continue;
        }
        std::vector<Bundle> installed;
        try {
            installed = context.InstallBundles(location);
        } catch (...) {
            reportBundleFailure("cannot install bundle", location, std::current_exception());
            continue;
        }
        boost::dll::shared_library bound;
        try {
            bound = detail::bindLibraryBeforeStart(file);
        } catch (...) {
            reportBundleFailure("cannot start bundle", location, std::current_exception());
            continue;
        }
        for (auto& bundle : installed) {
            try {
                bundle.Start();
                started.push_back(bundle);
                DIAGNOSTIC_LOG(hostLogger(), DiagnosticSeverity::info, "installed and started " << describe(bundle));
            } catch (...) {
                reportBundleFailure("cannot start bundle", location, std::current_exception());
            }
        }
    }
    return started;
}

}  // namespace

std::shared_ptr<Framework> PluginHost::sharedFramework() {
    connector::detail::MutexLock lock(hostState.mutex);
    if (hostState.testFramework) {
        return *hostState.testFramework;
    }
    if (!hostState.framework) {
        hostState.framework = startNewFramework();
    }
    return hostState.framework;
}

std::vector<Bundle> PluginHost::startBundlesIn(const Path& path) {
    BundleStarter starter;
    {
        connector::detail::MutexLock lock(hostState.mutex);
        starter = hostState.testStarter;
    }
    if (starter) {
        return starter(path);
    }
    fs::path directory;
    try {
        directory = resolveDirectory(path);
    } catch (...) {
        reportFailure("cannot resolve bundle directory: " + describe(std::current_exception()));
        throw;
    }
    return startBundleFiles(directory);
}

void PluginHost::reportServiceProviders(const std::string& interfaceId, const std::vector<Bundle>& started,
                                        const std::vector<cppmicroservices::ServiceReferenceU>& references) noexcept {
    try {
        std::vector<int> rankings;
        for (const auto& reference : references) {
            rankings.push_back(rankingOf(reference, interfaceId));
        }
        if (!references.empty()) {
            DIAGNOSTIC_LOG(hostLogger(), DiagnosticSeverity::info,
                           "took the '" << interfaceId << "' of " << describe(references.front().GetBundle())
                                        << ", ranking " << rankings.front() << ", first of " << references.size());
            return;
        }
        std::string bundles;
        for (const auto& bundle : started) {
            bundles += (bundles.empty() ? "" : ", ") + describe(bundle);
        }
        reportFailure("no bundle registered a '" + interfaceId + "'; started without one: " + bundles +
                      ". A bundle needs an exported activator (CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR) whose "
                      "Start registers a '" +
                      interfaceId + "' service");
    } catch (...) {
        // A failing log sink, memory exhaustion, or a service unregistered
        // since the lookup, whose bundle has no name any more: the boot goes on.
    }
}

fs::path PluginHost::installRoot() {
    {
        connector::detail::MutexLock lock(hostState.mutex);
        if (!hostState.configuredRoot.empty()) {
            return hostState.configuredRoot;
        }
    }
    fs::path root = rootFromEnvironment();
    if (root.empty()) {
        root = rootFromLibraryLocation();
    }
    return root;
}

void PluginHost::setInstallRoot(const fs::path& root) {
    fs::path absoluteRoot = root.empty() ? root : fs::absolute(root);
    connector::detail::MutexLock lock(hostState.mutex);
    hostState.configuredRoot = std::move(absoluteRoot);
}

void PluginHost::setFrameworkForTesting(std::shared_ptr<Framework> framework) {
    connector::detail::MutexLock lock(hostState.mutex);
    hostState.testFramework = std::move(framework);
}

void PluginHost::setBundleStarterForTesting(BundleStarter starter) {
    connector::detail::MutexLock lock(hostState.mutex);
    hostState.testStarter = std::move(starter);
}

void PluginHost::resetForTesting() {
    std::optional<std::shared_ptr<Framework>> droppedFramework;
    BundleStarter droppedStarter;
    {
        connector::detail::MutexLock lock(hostState.mutex);
        droppedFramework.swap(hostState.testFramework);
        droppedStarter.swap(hostState.testStarter);
    }
}

}  // namespace platform
