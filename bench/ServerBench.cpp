// connector_server with the reference connector, seen from outside: the time
// from the spawn to "The server is running." on its standard output, the time
// from SIGTERM to its exit (median of 20 runs, against the baseline of a
// process that SIGTERM ends at once), how often its threads wake while it is
// idle, and its resident memory under oversized and many requests. Finds
// connector_server next to this binary.
#include "ChildProcess.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/dll/runtime_symbol_info.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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
BENCHMARK(BM_ServerSigtermToExit)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);

// The baseline: SIGTERM to the exit of `sleep`, which the signal's default
// action ends at once; what remains is the cost of delivering the signal and
// of noticing the exit.
void BM_BaselineSigtermToExit(benchmark::State& state) {
    for (auto _ : state) {
        ChildProcess sleeper("/bin/sleep", {"60"});
        const auto deadline = Clock::now() + lineTimeout;
        while (!test_support::isSleeping(sleeper.pid()) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto start = Clock::now();
        sleeper.signal(SIGTERM);
        const std::optional<int> status = sleeper.waitForExit(lineTimeout);
        state.SetIterationTime(secondsSince(start));
        if (status != 128 + SIGTERM) {
            state.SkipWithError("sleep did not end by SIGTERM");
            break;
        }
    }
}
BENCHMARK(BM_BaselineSigtermToExit)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true);

// Voluntary context switches of every thread of `pid`, summed.
long processContextSwitches(pid_t pid) {
    long total = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream status(task.path() / "status");
        const std::string field = "voluntary_ctxt_switches:";
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(field, 0) == 0) {
                total += std::stol(line.substr(field.size()));
            }
        }
    }
    return total;
}

// An idle server over 10 s: the wake-ups of the driver's thread (the main
// thread, which runs runMain) and of all its threads.
void BM_ServerIdleWakeups(benchmark::State& state) {
    const std::optional<std::string> program = serverPath(state);
    if (!program) {
        return;
    }
    for (auto _ : state) {
        ChildProcess server(*program, {});
        if (!server.waitForOutputLineStartingWith("URL: ", lineTimeout)) {
            state.SkipWithError("connector_server did not report its URL");
            break;
        }
        const auto deadline = Clock::now() + lineTimeout;
        while (!test_support::isSleeping(server.pid()) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const long driverBefore = test_support::voluntaryContextSwitches(server.pid());
        const long processBefore = processContextSwitches(server.pid());
        std::this_thread::sleep_for(std::chrono::seconds(10));
        state.counters["driver_thread_wakeups"] =
            static_cast<double>(test_support::voluntaryContextSwitches(server.pid()) - driverBefore);
        state.counters["process_wakeups"] = static_cast<double>(processContextSwitches(server.pid()) - processBefore);
        server.signal(SIGTERM);
        server.waitForExit(lineTimeout);
    }
}
BENCHMARK(BM_ServerIdleWakeups)->Unit(benchmark::kSecond)->Iterations(1);

// The resident memory of process `pid` in MiB, from /proc.
double residentMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0.0;
}

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Sends a chunked request whose first chunk header carries an extension of
// `bytes` bytes, as far as the server takes it, and reads what comes back.
void sendChunkExtension(asio::io_context& context, std::uint16_t port, std::size_t bytes) {
    tcp::socket socket(context);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    const std::string head =
        "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nTransfer-Encoding: chunked\r\n\r\n1;x=";
    boost::system::error_code error;
    asio::write(socket, asio::buffer(head), error);
    const std::string block(1 << 20, 'e');
    for (std::size_t sent = 0; sent < bytes && !error; sent += block.size()) {
        asio::write(socket, asio::buffer(block), error);
    }
    socket.shutdown(tcp::socket::shutdown_send, error);
    std::string reply;
    asio::read(socket, asio::dynamic_buffer(reply), error);
}

// Opens a connection, has one GET / answered on it, and keeps it open.
void openKeepAlive(asio::io_context& context, std::uint16_t port, std::vector<tcp::socket>& open) {
    tcp::socket& socket = open.emplace_back(context);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> request(http::verb::get, "/", 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
}

// connector_server's resident memory right after the start (the baseline),
// after a client sent a 100 MiB chunk extension, and with 2000 keep-alive
// connections open, each after one request.
void BM_ServerResidentMemory(benchmark::State& state) {
    const std::optional<std::string> program = serverPath(state);
    if (!program) {
        return;
    }
    for (auto _ : state) {
        ChildProcess server(*program, {});
        const std::optional<std::string> urlLine = server.waitForOutputLineStartingWith("URL: ", lineTimeout);
        if (!urlLine) {
            state.SkipWithError("connector_server did not report its URL");
            break;
        }
        const auto port = static_cast<std::uint16_t>(std::stoi(urlLine->substr(urlLine->rfind(':') + 1)));
        const double idle = residentMiB(server.pid());
        asio::io_context context;
        sendChunkExtension(context, port, std::size_t(100) << 20);
        const double afterExtension = residentMiB(server.pid());
        std::vector<tcp::socket> open;
        open.reserve(2000);
        try {
            while (open.size() < 2000) {
                openKeepAlive(context, port, open);
            }
        } catch (const std::exception& error) {
            state.SkipWithError(("keep-alive connection " + std::to_string(open.size()) + " failed: " + error.what() +
                                 " (is the limit of open files, ulimit -n, above 4000?)")
                                    .c_str());
            break;
        }
        const double withConnections = residentMiB(server.pid());
        state.counters["idle_MiB"] = idle;
        state.counters["chunk_extension_MiB"] = afterExtension;
        state.counters["keep_alive_2000_MiB"] = withConnections;
        state.counters["chunk_extension_ratio"] = afterExtension / idle;
        state.counters["keep_alive_2000_ratio"] = withConnections / idle;
        open.clear();
        server.signal(SIGTERM);
        server.waitForExit(lineTimeout);
    }
}
BENCHMARK(BM_ServerResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
