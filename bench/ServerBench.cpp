// connector_server with the reference connector, timed from outside: from the
// spawn to "The server is running." on its standard output, and from SIGTERM
// to its exit. Finds connector_server next to this binary.
#include "ChildProcess.hpp"

#include <boost/dll/runtime_symbol_info.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using test_support::ChildProcess;

constexpr std::chrono::seconds lineTimeout{10};

namespace fs = std::filesystem;

// connector_server next to this binary, or nothing (after skipping `state`)
// when it is not there: ChildProcess would throw, and that ends the whole run.
std::optional<std::string> serverPath(benchmark::State& state) {
    const fs::path server = boost::dll::program_location().parent_path() / "connector_server";
    if (!fs::exists(server)) {
        state.SkipWithError("connector_server is not built: build that target too");
        return std::nullopt;
    }
    return server.string();
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ServerSpawnToRunning(benchmark::State& state) {
    const std::optional<std::string> program = serverPath(state);
    if (!program) {
        return;
    }
    for (auto _ : state) {
        const auto start = Clock::now();
        ChildProcess server(*program, {});
        if (!server.waitForOutputLine("The server is running.", lineTimeout)) {
            state.SkipWithError("connector_server did not report running");
            break;
        }
        state.SetIterationTime(secondsSince(start));
        server.signal(SIGTERM);
        server.waitForExit(lineTimeout);
    }
}
BENCHMARK(BM_ServerSpawnToRunning)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);

void BM_ServerSigtermToExit(benchmark::State& state) {
    const std::optional<std::string> program = serverPath(state);
    if (!program) {
        return;
    }
    for (auto _ : state) {
        ChildProcess server(*program, {});
        if (!server.waitForOutputLine("The server is running.", lineTimeout)) {
            state.SkipWithError("connector_server did not report running");
            break;
        }
        const auto start = Clock::now();
        server.signal(SIGTERM);
        const std::optional<int> status = server.waitForExit(lineTimeout);
        state.SetIterationTime(secondsSince(start));
        if (status != 0) {
            state.SkipWithError("connector_server did not exit cleanly after SIGTERM");
            break;
        }
    }
}
BENCHMARK(BM_ServerSigtermToExit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);

}  // namespace
