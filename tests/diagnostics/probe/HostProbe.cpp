// A host of the connector library that sets up no Boost.Log sink.
//
//   diagnostics_host_probe boot <root>
//     Points the plug-in host at <root> and calls getConnector; exits 3 when
//     it threw, as it does for a root without bundles, and writes nothing.
//
//   diagnostics_host_probe join-at-exit
//     Calls joinShutdownOrLeak in main and again from a static object's
//     destructor while the process exits, then writes "joined at exit" on
//     standard output.
//
//   diagnostics_host_probe boot-at-exit <root>
//     Boots as "boot" does, in main and again from a static object's
//     destructor, then writes "booted at exit" on standard output.
#include <connector/Connector.hpp>

#include <platform/PluginHost.hpp>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

namespace {

bool bootFailed() {
    try {
        connector::getConnector();
    } catch (const std::exception&) {
        return true;
    }
    return false;
}

enum class AtExit { nothing, join, boot };
AtExit atExit = AtExit::nothing;

struct CallAtExit {
    ~CallAtExit() {
        if (atExit == AtExit::join) {
            connector::joinShutdownOrLeak();
            std::fputs("joined at exit\n", stdout);
        } else if (atExit == AtExit::boot) {
            bootFailed();
            std::fputs("booted at exit\n", stdout);
        }
    }
} callWhileExiting;

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && (std::strcmp(argv[1], "boot") == 0 || std::strcmp(argv[1], "boot-at-exit") == 0)) {
        platform::PluginHost::setInstallRoot(std::filesystem::u8path(argv[2]));
        if (std::strcmp(argv[1], "boot-at-exit") == 0) {
            atExit = AtExit::boot;
        }
        return bootFailed() ? 3 : 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "join-at-exit") == 0) {
        connector::joinShutdownOrLeak();
        atExit = AtExit::join;
        return 0;
    }
    std::fputs("usage: diagnostics_host_probe boot <root> | join-at-exit | boot-at-exit <root>\n", stderr);
    return 2;
}
