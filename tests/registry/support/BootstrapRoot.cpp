/*
 * Creates a uniquely named install root, fills its bundle directory with copied or written files,
 * and deletes the tree at the end. The constructor and both add methods get the location from
 * bootstrapDirectory, so the layout is defined in one place.
 */
#include "BootstrapRoot.hpp"

#include <platform/PathUtil.hpp>

#include <fstream>
#include <random>
#include <stdexcept>

namespace registry_test {

namespace fs = std::filesystem;

BootstrapRoot::BootstrapRoot(bool withBundleDirectory) {
    std::random_device random;
    // Ends at the first free name; the 101st taken name in a row throws.
    for (int attempt = 0; rootPath.empty(); ++attempt) {
        const fs::path candidate = fs::temp_directory_path() / ("connector-root-" + std::to_string(random()));
        // False means the name already exists, so a directory someone else made is not adopted.
        if (fs::create_directory(candidate)) {
            rootPath = candidate;
        } else if (attempt == 100) {
            throw std::runtime_error("cannot create a temporary install root");
        }
    }
    if (withBundleDirectory) {
        fs::create_directories(bundleDirectory());
    }
}

BootstrapRoot::~BootstrapRoot() {
    // Takes the error code, so that a failed removal does not throw out of the destructor.
    std::error_code ignored;
    fs::remove_all(rootPath, ignored);
}

fs::path bootstrapDirectory(const fs::path& root) {
    return root / "bin" / std::u16string(platform::platformComponent) / "connector_bootstrap_plugins";
}

fs::path BootstrapRoot::bundleDirectory() const { return bootstrapDirectory(rootPath); }

fs::path BootstrapRoot::addBundle(const fs::path& bundleFile, const std::string& fileName) {
    const fs::path target = bundleDirectory() / (fileName.empty() ? bundleFile.filename() : fs::path(fileName));
    // Adding a second bundle under the same name replaces the first.
    fs::copy_file(bundleFile, target, fs::copy_options::overwrite_existing);
    return target;
}

fs::path BootstrapRoot::addFile(const std::string& fileName, const std::string& content) {
    const fs::path target = bundleDirectory() / fileName;
    std::ofstream(target, std::ios::binary) << content;
    return target;
}

}  // namespace registry_test
