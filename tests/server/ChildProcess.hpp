// A child process with pipes on its standard input, output and error, for
// tests that drive a program and check what it writes. Every wait is bounded:
// on a timeout the child is killed, so a hanging program fails the test
// instead of blocking it. POSIX only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class ChildProcess {
public:
    // Starts `program` with `arguments` (argv[0] excluded) in this process's
    // environment, with `environment` entries added or replaced. Throws
    // std::system_error when the program cannot be started.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment = {});
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills and reaps a child that is still there.
    ~ChildProcess();

    pid_t pid() const { return childPid; }

    // Waits until standard output holds a complete line equal to `line` after
    // the previous match; false when the child ends or time runs out first.
    bool waitForOutputLine(const std::string& line, std::chrono::milliseconds timeout);

    // The same for the first complete line that starts with `prefix`; returns
    // that line.
    std::optional<std::string> waitForOutputLineStartingWith(const std::string& prefix,
                                                             std::chrono::milliseconds timeout);

    // Writes `line` and a line feed to the child's standard input.
    void send(const std::string& line);

    // Ends the child's standard input.
    void closeInput();

    // Stops reading the child's standard output, like a reader that has
    // gone: the child's further writes there fail with a broken pipe.
    void closeOutput();

    // Sends `signalNumber` to the child, unless it has been reaped.
    void signal(int signalNumber);

    // Sends `signalNumber` once the child's main thread sleeps (it waits for a
    // stop request), or after 5 s. A lone signal then meets the wait it is
    // meant to end; under ThreadSanitizer, whose runtime defers a signal that
    // lands inside its own bookkeeping, an early one can stay undelivered.
    void signalWhenWaiting(int signalNumber);

    // Collects output until the child has exited, without reaping it (its pid
    // stays reserved, so signalling it meanwhile is safe). False on timeout.
    bool waitUntilExited(std::chrono::milliseconds timeout);

    // Closes the input, waits for the exit and reaps the child. Returns its
    // exit status, or 128 + the signal that ended it; on a timeout kills it
    // and returns nothing.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

    const std::string& output() const { return outputText; }
    const std::string& errors() const { return errorText; }
    static std::vector<std::string> lines(const std::string& text);

private:
    // Reads what is available within `timeout`; false once both pipes ended.
    bool pump(std::chrono::milliseconds timeout);
    std::optional<std::string> waitForLineMatching(const std::string& text, bool wholeLine,
                                                   std::chrono::milliseconds timeout);
    bool hasExited();
    void reap(bool kill);

    pid_t childPid = -1;
    bool reaped = false;
    int exitStatus = -1;
    int inputFd = -1;
    int outputFd = -1;
    int errorFd = -1;
    std::string outputText;
    std::string errorText;
    std::string::size_type matchedUpTo = 0;
};

// Whether the main thread of `pid` sleeps (per /proc).
bool isSleeping(pid_t pid);

// How often the main thread of `pid` has given up the processor to wait (per
// /proc): each of its wake-ups from a sleep adds one.
long voluntaryContextSwitches(pid_t pid);

// Whether `pid` has handlers installed (caught, per /proc) for both signals.
bool catchesSignals(pid_t pid, int first, int second);

}  // namespace test_support
