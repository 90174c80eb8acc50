// connector_server: runs the connector with runMain until Ctrl-C, SIGTERM or
// a failure. Exit status: 0 after a clean shutdown (or --help, --version), 2
// after a usage error, 255 after a failure.
#include "ServerCommandLine.hpp"

#include <connector/ServerDriver.hpp>

#include <platform/DiagnosticLogger.hpp>
#include <platform/PluginHost.hpp>

#include <filesystem>

namespace {

constexpr int failureStatus = 255;

}  // namespace

int main(int argc, char** argv) {
    server::ServerCommandLine commandLine;
    server::ServerOptions options;
    try {
        options = commandLine.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return commandLine.exit(error);
    }
    if (options.logLevels) {
        platform::DiagnosticLogger::setEnabledLevels(*options.logLevels);
    }
    // Records go to standard error: standard output carries the console lines only.
    platform::DiagnosticLogger::enableConsoleOutput();
    if (!options.root.empty()) {
        platform::PluginHost::setInstallRoot(std::filesystem::u8path(options.root));
    }
    return connector::runMain(options.filter, options.profile, options.config, argc, argv) == 0 ? 0 : failureStatus;
}
