// A program that boots the connector in a fresh process.
//
//   registry_boot_probe <root> [--join-twice] [--time]
//     Points the plug-in host at <root>, calls getConnector once and returns
//     from main, so the library's unload shuts the factory down. --join-twice
//     calls joinShutdownOrLeak twice first; --time prints how long the first
//     getConnector took, in microseconds, on standard output.
//
//   registry_boot_probe --layout <root> <bundle count>
//     Lays out <root>/bin/<platform>/connector_bootstrap_plugins with the
//     exit-proof factory bundle and <bundle count> - 1 bundles that only start.
#include "BootstrapRoot.hpp"
#include "RegistryTestFiles.hpp"

#include <connector/Connector.hpp>

#include <platform/PluginHost.hpp>

#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

int layout(const fs::path& root, int bundleCount) {
    constexpr int fillerCount = static_cast<int>(std::size(registry_test::files::fillerBundles));
    if (bundleCount < 1 || bundleCount > fillerCount + 1) {
        std::cerr << "bundle count must be between 1 and " << fillerCount + 1 << '\n';
        return 2;
    }
    const fs::path directory = registry_test::bootstrapDirectory(root);
    fs::remove_all(directory);
    fs::create_directories(directory);
    const fs::path factory = registry_test::files::exitBundle;
    fs::copy_file(factory, directory / factory.filename());
    for (int index = 0; index + 1 < bundleCount; ++index) {
        const fs::path filler = registry_test::files::fillerBundles[index];
        fs::copy_file(filler, directory / filler.filename());
    }
    return 0;
}

int boot(const fs::path& root, bool joinTwice, bool printTime) {
    platform::PluginHost::setInstallRoot(root);
    const auto start = std::chrono::steady_clock::now();
    const auto connectorApi = connector::getConnector();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (printTime) {
        std::cout << std::chrono::duration<double, std::micro>(elapsed).count() << std::endl;
    }
    if (joinTwice) {
        connector::joinShutdownOrLeak();
        connector::joinShutdownOrLeak();
    }
    return connectorApi ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::strcmp(argv[1], "--layout") == 0) {
            return layout(fs::u8path(argv[2]), std::stoi(argv[3]));
        }
        if (argc >= 2) {
            bool joinTwice = false;
            bool printTime = false;
            for (int index = 2; index < argc; ++index) {
                joinTwice = joinTwice || std::strcmp(argv[index], "--join-twice") == 0;
                printTime = printTime || std::strcmp(argv[index], "--time") == 0;
            }
            return boot(fs::u8path(argv[1]), joinTwice, printTime);
        }
        std::cerr << "usage: registry_boot_probe <root> [--join-twice] [--time]\n"
                     "       registry_boot_probe --layout <root> <bundle count>\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}
