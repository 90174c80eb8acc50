/// @file
/// A ready-made main loop for a small server executable.
///
/// Console: the lines "The server is starting.", "The server is running.",
/// "URL: <url>", "Shutting down" and "Shut down successfully" go to standard
/// output, failures to standard error, each line whole. A SIGINT or SIGTERM
/// during a run adds "Signal received: <number>", written by runMain's thread
/// between whole lines; one after the run is written by the handler itself.
///
/// Waiting: runMain's thread sleeps until a signal, stopMain or a failed start
/// wakes it; the library starts no thread of its own.
#pragma once

#include <connector/ConnectorApi.hpp>
#include <connector/Export.hpp>

#include <map>
#include <string>

namespace connector {

/// Gets the connector, gives it `filter` and the connection profile `profile`,
/// starts it and reports on standard output, waits for stopMain(), SIGINT or
/// SIGTERM, then stops the connector, shuts down its factory and the plug-in
/// framework. Returns 0 after a clean shutdown, -1 after a failure (reported on
/// standard error). argc and argv are accepted and not used. Installs handlers
/// for SIGINT and SIGTERM that stay installed after it returns, and ignores
/// SIGPIPE unless the program handles it: a console whose reader has gone does
/// not end the process.
CONNECTOR_API int runMain(const ServiceFilter& filter, const std::string& profile, int argc, char** argv);

/// The same, and gives the connector each entry of `config` as a text (the
/// std::string overload of setConfig), in key order, after `filter` and before
/// the connection profile.
CONNECTOR_API int runMain(const ServiceFilter& filter, const std::string& profile,
                          const std::map<std::string, std::string>& config, int argc, char** argv);

/// Asks a running runMain to stop waiting and shut down. Any thread; before
/// runMain it has no effect. While runMain shuts down, returns only after
/// "Shut down successfully".
CONNECTOR_API void stopMain();

}  // namespace connector
