// connector_server's command line, parsed by what main uses: every argument
// list is either a usage error (CLI::ParseError, nothing else) or options
// whose texts are valid UTF-8, whose filter keys and configuration keys are
// well-formed, whose port and log mask are in range, and which the command
// line written back from them parses to again.
//
// Input: one argument a line, after the program's name.
#include "FuzzCheck.hpp"

#include "ServerCommandLine.hpp"

#include <platform/DiagnosticLogger.hpp>

#include <utf8.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using server::ServerOptions;

// The fields are compared one by one, so a field added to ServerOptions must join both ties or the
// round trip will not notice when it is lost. Argument lookup from inside std::optional would not
// find this operator, which is why the final check dereferences both sides itself.
bool operator==(const ServerOptions& a, const ServerOptions& b) {
    return std::tie(a.profile, a.filter, a.config, a.root, a.logLevels) ==
           std::tie(b.profile, b.filter, b.config, b.root, b.logLevels);
}

// Parses `arguments`; empty on a usage error.
std::optional<ServerOptions> parsed(const std::vector<std::string>& arguments) {
    std::vector<const char*> argv{"connector_server"};
    // The pointers borrow from `arguments`, which must stay unchanged until parse returns. Being C
    // strings, they end at the first NUL, so an argument "a\0b" reaches the parser as "a" although
    // messages show all its bytes.
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    server::ServerCommandLine commandLine;
    // Any exception other than CLI::ParseError leaves this function uncaught and ends the run as a
    // failure.
    try {
        return commandLine.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError&) {
        return std::nullopt;
    }
}

bool valid(const std::string& text) { return utf8::is_valid(text.begin(), text.end()); }

std::string shown(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        // The quotes keep empty arguments visible, and the leading space is why messages put none
        // before the list.
        text += " '" + fuzz::shown(argument) + "'";
    }
    return text;
}

void checkWellFormed(const ServerOptions& options, const std::vector<std::string>& arguments) {
    FUZZ_CHECK(valid(options.profile) && valid(options.root), shown(arguments) << " gives a text that is not UTF-8");
    for (const auto& [key, entry] : options.filter) {
        // writtenBack joins key and text with '=', so a '=' inside the key would blur where the
        // key ends.
        FUZZ_CHECK(!key.empty() && key.find('=') == std::string::npos && valid(key) && valid(entry.first),
                   shown(arguments) << " gives the filter entry '" << fuzz::shown(key) << "'");
    }
    for (const auto& [key, value] : options.config) {
        FUZZ_CHECK(!key.empty() && key.find('=') == std::string::npos && key != "connectionProfiles" && valid(key) &&
                       valid(value),
                   shown(arguments) << " gives the configuration entry '" << fuzz::shown(key) << "'");
    }
    // A "port" not set through --config came from --port.
    const bool portByConfig = std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        // "--config=port=x" counts, and so does a separate "port=x" argument; "--port=80" does
        // not. The match is broad: "--config=report=1" also counts, which merely skips the range
        // check.
        return argument.find("port=") != std::string::npos && argument.rfind("--port=", 0) != 0;
    });
    const auto port = options.config.find("port");
    if (port != options.config.end() && !portByConfig) {
        const std::string& number = port->second;
        // The order matters: std::stoul runs only on one to five digits, so it can neither throw
        // nor overflow. "70000" gets that far and fails the last comparison.
        FUZZ_CHECK(!number.empty() && number.size() <= 5 &&
                       number.find_first_not_of("0123456789") == std::string::npos && std::stoul(number) <= 65535,
                   shown(arguments) << " gives the port '" << fuzz::shown(number) << "'");
    }
    FUZZ_CHECK(!options.logLevels || (*options.logLevels & ~platform::DiagnosticLogger::levelBits) == 0,
               shown(arguments) << " gives the log mask " << *options.logLevels);
}

// The command line that asks for `options`, in the --name=value form.
std::vector<std::string> writtenBack(const ServerOptions& options) {
    std::vector<std::string> arguments;
    if (!options.profile.empty()) {
        arguments.push_back("--profile=" + options.profile);
    }
    for (const auto& [key, entry] : options.filter) {
        // The state is written even when it is on: key "echo" with text "hi" becomes
        // "--filter=echo=hi:on".
        arguments.push_back("--filter=" + key + "=" + entry.first + (entry.second ? ":on" : ":off"));
    }
    // A port given as "--port=8080" is held here under "port" and so returns as
    // "--config=port=8080".
    for (const auto& [key, value] : options.config) {
        arguments.push_back("--config=" + key + "=" + value);
    }
    if (!options.root.empty()) {
        arguments.push_back("--root=" + options.root);
    }
    if (options.logLevels) {
        // The mask goes out as a decimal number, not as level names.
        arguments.push_back("--log=" + std::to_string(*options.logLevels));
    }
    return arguments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments;
    const std::string input = fuzz::text(data, size);
    std::size_t start = 0;
    while (start < input.size()) {
        // Without a further newline, find gives npos and min turns it into the input's size.
        // "a\n\nb" yields "a", "" and "b"; "a\n" yields only "a", and empty input yields no
        // arguments.
        const std::size_t end = std::min(input.find('\n', start), input.size());
        arguments.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    const std::optional<ServerOptions> options = parsed(arguments);
    if (!options) {
        return 0;
    }
    checkWellFormed(*options, arguments);
    const std::vector<std::string> again = writtenBack(*options);
    const std::optional<ServerOptions> reparsed = parsed(again);
    FUZZ_CHECK(reparsed && *reparsed == *options, shown(arguments)
                                                      << " is written back as" << shown(again) << ", which "
                                                      << (reparsed ? "asks for something else" : "is a usage error"));
    return 0;
}
