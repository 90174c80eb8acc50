// A throw-away install root in the temporary directory, with the bootstrap
// directory bin/<platform>/connector_bootstrap_plugins inside, into which a
// test copies the bundle files it needs. Removed with everything in it when
// the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace registry_test {

// <root>/bin/<platform>/connector_bootstrap_plugins, where the boot looks.
std::filesystem::path bootstrapDirectory(const std::filesystem::path& root);

class BootstrapRoot {
public:
    // Creates the root; the bootstrap directory too unless `withBundleDirectory` is false.
    explicit BootstrapRoot(bool withBundleDirectory = true);
    BootstrapRoot(const BootstrapRoot&) = delete;
    BootstrapRoot& operator=(const BootstrapRoot&) = delete;
    ~BootstrapRoot();

    const std::filesystem::path& root() const { return rootPath; }
    std::filesystem::path bundleDirectory() const;

    // Copies `bundleFile` into the bootstrap directory, under `fileName` if
    // given; returns the copy's path.
    std::filesystem::path addBundle(const std::filesystem::path& bundleFile, const std::string& fileName = {});
    // Writes a file of `content` into the bootstrap directory.
    std::filesystem::path addFile(const std::string& fileName, const std::string& content);

private:
    std::filesystem::path rootPath;
};

}  // namespace registry_test
