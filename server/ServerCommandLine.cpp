/*
 * Declares the server's options with CLI11 and turns the parsed texts into ServerOptions. The
 * checks attached in the constructor run inside app.parse on one text at a time; rules that span
 * entries, such as a key given twice, are applied afterwards by the parse helpers. Both stages
 * throw kinds of CLI::ParseError, so a single catch around parse can pass a usage error to exit.
 */
#include "ServerCommandLine.hpp"

#include <platform/DiagnosticLogger.hpp>

#include <utf8.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <stdexcept>
#include <utility>

namespace server {
namespace {

constexpr int usageErrorStatus = 2;

const char* const helpFooter = R"(Log levels (--log, CONNECTOR_LOG): a comma-separated list of error, info,
trace (function entry and exit), all, none, or a numeric mask up to 0x7fff
(decimal or 0x hex); names are case-insensitive. Errors alone by default.

Environment:
  CONNECTOR_ROOT  the install root, when --root is not given
  CONNECTOR_LOG   the diagnostic levels, when --log is not given

Exit status:
  0    shut down cleanly after Ctrl-C (SIGINT) or SIGTERM, or --help, --version
  2    usage error
  255  failed to start, run or shut down (the reason is on standard error))";

// Option texts must be UTF-8: they reach the connector, its pages and messages.
const CLI::Validator validUtf8(
    [](std::string& text) {
        const auto invalid = utf8::find_invalid(text.begin(), text.end());
        if (invalid == text.end()) {
            // To CLI11 an empty string means that the text is accepted; any other string is the
            // error message.
            return std::string();
        }
        return "not valid UTF-8 (at byte " + std::to_string(invalid - text.begin()) + ")";
    },
    "", "UTF-8");

const CLI::Validator portNumber(
    [](std::string& text) {
        // Five digits at most keep std::stoul from overflowing, and digits alone keep it from
        // throwing or taking a sign. "123456" fails here by its length, while "99999" passes and
        // is refused by the comparison with 65535.
        const bool digitsOnly = !text.empty() && text.size() <= 5 &&
                                std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
        if (!digitsOnly || std::stoul(text) > 65535) {
            return "'" + text + "' is not a port number from 0 to 65535";
        }
        return std::string();
    },
    "", "port");

// `suffix` is in lower case.
bool endsWithIgnoringCase(const std::string& text, const std::string& suffix) {
    // The length test must come first: with a shorter text the start position would lie before
    // text.begin().
    return text.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char lower, char given) { return std::tolower(static_cast<unsigned char>(given)) == lower; });
}

// Parses "KEY=TEXT[:on|off]" entries. The flag suffix is optional (on by
// default) and its case does not matter; a text may itself hold ':' as long
// as it does not end in ":on" or ":off". Throws CLI::ValidationError for an
// entry without '=', with an empty key, or with a key given twice.
connector::ServiceFilter parseServiceFilter(const std::vector<std::string>& entries) {
    connector::ServiceFilter filter;
    for (const std::string& entry : entries) {
        // Only the first '=' separates, so "a=b=c" gives the key "a" and the text "b=c".
        const std::string::size_type equals = entry.find('=');
        if (equals == std::string::npos || equals == 0) {
            throw CLI::ValidationError("--filter", "'" + entry + "' is not of the form KEY=TEXT[:on|off]");
        }
        const std::string key = entry.substr(0, equals);
        std::string text = entry.substr(equals + 1);
        bool enabled = true;
        // One suffix at most is removed: "k=x:off:on" gives the text "x:off", enabled, and
        // "k=:off" gives an empty text, disabled.
        if (endsWithIgnoringCase(text, ":on")) {
            text.resize(text.size() - 3);
        } else if (endsWithIgnoringCase(text, ":off")) {
            text.resize(text.size() - 4);
            enabled = false;
        }
        // emplace leaves an existing key untouched and returns false. The message names only the
        // key, because the text may have been moved from by then.
        if (!filter.emplace(key, std::make_pair(std::move(text), enabled)).second) {
            throw CLI::ValidationError("--filter", "key '" + key + "' is given more than once");
        }
    }
    return filter;
}

// Parses "KEY=VALUE" entries, and adds the port when one is given. Throws
// CLI::ValidationError for an entry without '=', with an empty key, with a key
// given twice, or with the key that --profile sets.
std::map<std::string, std::string> parseConfig(const std::vector<std::string>& entries, const std::string& port) {
    std::map<std::string, std::string> config;
    // An empty port means that --port was not given, since portNumber refuses an empty text.
    if (!port.empty()) {
        config["port"] = port;
    }
    for (const std::string& entry : entries) {
        const std::string::size_type equals = entry.find('=');
        if (equals == std::string::npos || equals == 0) {
            throw CLI::ValidationError("--config", "'" + entry + "' is not of the form KEY=VALUE");
        }
        const std::string key = entry.substr(0, equals);
        if (key == "connectionProfiles") {
            throw CLI::ValidationError("--config", "key 'connectionProfiles' is set with --profile");
        }
        // Tested before the emplace below, which would also fail but would blame a repeated
        // --config key. Without --port, "port=8080" is an ordinary entry.
        if (key == "port" && !port.empty()) {
            throw CLI::ValidationError("--config", "key 'port' is also given by --port");
        }
        if (!config.emplace(key, entry.substr(equals + 1)).second) {
            throw CLI::ValidationError("--config", "key '" + key + "' is given more than once");
        }
    }
    return config;
}

// Translates the exception type, so that a bad level list ends as a usage error instead of passing
// the handler for CLI::ParseError in main.
int parseLogLevels(const std::string& levels) {
    try {
        return platform::DiagnosticLogger::parseLevels(levels);
    } catch (const std::invalid_argument& error) {
        throw CLI::ValidationError("--log", error.what());
    }
}

}  // namespace

// CLI11 keeps references to the bound members and writes to them during app.parse, so this object
// must stay in place for as long as app is used.
ServerCommandLine::ServerCommandLine() : app("Runs the connector until Ctrl-C (SIGINT) or SIGTERM.") {
    app.set_version_flag("--version", std::string(CONNECTOR_SERVER_VERSION));
    app.footer(helpFooter);
    app.add_option("--profile", profile, "Connection profile (configuration key connectionProfiles)")
        ->check(validUtf8)
        ->type_name("NAME");
    // Without allow_extra_args(false) an option bound to a vector would also take the arguments
    // that follow it; here each --filter takes one entry.
    app.add_option("--filter", filterEntries, "Service filter entry, repeatable; the flag defaults to on")
        ->check(validUtf8)
        ->type_name("KEY=TEXT[:on|off]")
        ->allow_extra_args(false);
    // The checks run in this order, so the message of portNumber quotes only text already known to
    // be UTF-8.
    app.add_option("--port", port, "Port to listen on (configuration key port); 0 picks a free one")
        ->check(validUtf8)
        ->check(portNumber)
        ->type_name("N");
    app.add_option("--config", configEntries, "Configuration text for any key, repeatable")
        ->check(validUtf8)
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);
    app.add_option("--root", root, "Install root whose bin/<platform>/connector_bootstrap_plugins holds the bundles")
        ->check(validUtf8)
        ->check(CLI::ExistingDirectory)
        ->option_text("DIR");
    app.add_option("--log", logLevels,
                   "Diagnostic levels to write to standard error, as CONNECTOR_LOG (errors by default)")
        ->check(validUtf8)
        ->type_name("LEVELS");
}

ServerOptions ServerCommandLine::parse(int argc, const char* const* argv) {
    app.parse(argc, argv);
    ServerOptions options;
    options.profile = profile;
    options.filter = parseServiceFilter(filterEntries);
    options.config = parseConfig(configEntries, port);
    options.root = root;
    // Asks for the count, not for an empty text: an absent --log leaves logLevels unset and main
    // then keeps the current levels, while an explicitly empty one goes to the parser and is
    // refused.
    if (app.count("--log") > 0) {
        options.logLevels = parseLogLevels(logLevels);
    }
    return options;
}

// app.exit prints the message and returns CLI11's own code, which is 0 for help and version and
// differs by kind of error; the nonzero codes all become 2.
int ServerCommandLine::exit(const CLI::ParseError& error) { return app.exit(error) == 0 ? 0 : usageErrorStatus; }

}  // namespace server
