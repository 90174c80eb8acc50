// connector_server with the reference connector, timed from outside: from the
// spawn to "The server is running." on its standard output, and from SIGTERM
// to its exit. Finds connector_server next to this binary.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int lineTimeoutMilliseconds = 10000;

std::string serverPath() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "connector_server").string();
}

// A running connector_server whose standard output is read through a pipe.
class ServerProcess {
public:
    ServerProcess() {
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        const std::string program = serverPath();
        char* arguments[] = {const_cast<char*>(program.c_str()), nullptr};
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, arguments, environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        outputFd = output[0];
    }

    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    ~ServerProcess() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            waitForExit();
        }
        ::close(outputFd);
    }

    bool started() const { return pid > 0; }

    // Reads until a line equal to `line` arrived; false on end or timeout.
    bool waitForLine(const std::string& line) {
        for (;;) {
            for (std::string::size_type end; (end = pending.find('\n')) != std::string::npos;) {
                const bool found = pending.compare(0, end, line) == 0;
                pending.erase(0, end + 1);
                if (found) {
                    return true;
                }
            }
            pollfd readable{outputFd, POLLIN, 0};
            char buffer[1024];
            if (::poll(&readable, 1, lineTimeoutMilliseconds) <= 0) {
                return false;
            }
            const ssize_t count = ::read(outputFd, buffer, sizeof(buffer));
            if (count <= 0) {
                return false;
            }
            pending.append(buffer, static_cast<std::size_t>(count));
        }
    }

    void terminate() const { ::kill(pid, SIGTERM); }

    // Reaps the process; its exit status.
    int waitForExit() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid = -1;
    int outputFd = -1;
    std::string pending;
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ServerSpawnToRunning(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = Clock::now();
        ServerProcess server;
        if (!server.started() || !server.waitForLine("The server is running.")) {
            state.SkipWithError("connector_server did not report running");
            break;
        }
        state.SetIterationTime(secondsSince(start));
        server.terminate();
        server.waitForExit();
    }
}
BENCHMARK(BM_ServerSpawnToRunning)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);

void BM_ServerSigtermToExit(benchmark::State& state) {
    for (auto _ : state) {
        ServerProcess server;
        if (!server.started() || !server.waitForLine("The server is running.")) {
            state.SkipWithError("connector_server did not report running");
            break;
        }
        const auto start = Clock::now();
        server.terminate();
        const int status = server.waitForExit();
        state.SetIterationTime(secondsSince(start));
        if (status != 0) {
            state.SkipWithError("connector_server did not exit cleanly after SIGTERM");
            break;
        }
    }
}
BENCHMARK(BM_ServerSigtermToExit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);

}  // namespace
