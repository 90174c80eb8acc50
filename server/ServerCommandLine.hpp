// connector_server's command line: the options, their checks and what they
// amount to.
//
// Not thread-safe: one command line is parsed by one thread.
#pragma once

#include <connector/ConnectorApi.hpp>

#include <CLI/CLI.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace server {

// What a valid command line asks for. Every text is valid UTF-8.
struct ServerOptions {
    std::string profile;
    connector::ServiceFilter filter;
    // The --config entries, with "port" from --port.
    std::map<std::string, std::string> config;
    std::string root;  // empty when not given
    // The --log mask, within DiagnosticLogger::levelBits; empty when not given.
    std::optional<int> logLevels;
};

class ServerCommandLine {
public:
    ServerCommandLine();
    ServerCommandLine(const ServerCommandLine&) = delete;
    ServerCommandLine& operator=(const ServerCommandLine&) = delete;

    // Parses the arguments (argv[0] is the program). Throws CLI::ParseError
    // for a usage error and for --help and --version; exit() handles it.
    // Writes nothing.
    ServerOptions parse(int argc, const char* const* argv);

    // Prints what `error` calls for (the usage, the version or the error
    // with a hint) and returns the exit status: 0 for --help and --version,
    // 2 for a usage error.
    int exit(const CLI::ParseError& error);

private:
    CLI::App app;
    std::string profile;
    std::vector<std::string> filterEntries;
    std::string port;
    std::vector<std::string> configEntries;
    std::string root;
    std::string logLevels;
};

}  // namespace server
