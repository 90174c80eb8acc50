/*
 * Runs a program with its three standard streams on pipes and lets a test talk to it, signal it
 * and wait for its end. Output is collected only while a wait method calls pump, which appends
 * whatever is ready to outputText and errorText; the line searches then work on that text. An
 * ended child stays a zombie until reap collects its status, which keeps its process id valid for
 * signals until then. The free functions at the end read a process's state from Linux's /proc.
 */
#include "ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// For the posix_spawn family, which returns the error number instead of setting errno.
void check(int result, const char* what) {
    if (result != 0) {
        throw std::system_error(result, std::generic_category(), what);
    }
}

// Close-on-exec keeps the original descriptors out of the child. If it inherited the write end of
// its own input, it would never see end of file there.
void makePipe(int (&ends)[2]) {
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
}

// Clamped at zero because poll takes a negative timeout as "wait for ever".
std::chrono::milliseconds remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment) {
    // Writing to a child that has already quit must fail, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    // A map lets the caller's values replace inherited ones, so no name appears twice.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Splits at the first equals sign only: "A=b=c" gives the name "A" and the value "b=c".
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : environment) {
        variables[name] = value;
    }
    std::vector<std::string> environmentTexts;
    for (const auto& [name, value] : variables) {
        environmentTexts.push_back(name + "=" + value);
    }
    std::vector<char*> environmentPointers;
    // Pointers are taken only after the vector is complete, since a growing vector moves its
    // strings and would leave them dangling.
    for (std::string& text : environmentTexts) {
        environmentPointers.push_back(text.data());
    }
    environmentPointers.push_back(nullptr);

    // By convention the first argument is the program itself.
    std::vector<std::string> argumentTexts{program};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argumentPointers;
    for (std::string& text : argumentTexts) {
        argumentPointers.push_back(text.data());
    }
    argumentPointers.push_back(nullptr);

    int input[2];
    int output[2];
    int error[2];
    makePipe(input);
    makePipe(output);
    makePipe(error);

    posix_spawn_file_actions_t actions;
    check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    // The copies that dup2 makes are not close-on-exec, so these three survive into the new
    // program.
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
    // The child starts with default signal dispositions and nothing blocked,
    // whatever the test process has set up.
    posix_spawnattr_t attributes;
    check(posix_spawnattr_init(&attributes), "posix_spawnattr_init");
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Without these flags the mask and the default set above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Does not search PATH, so the program must be given as a path.
    const int spawned = posix_spawn(&childPid, program.c_str(), &actions, &attributes, argumentPointers.data(),
                                    environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(input[0]);
    ::close(output[1]);
    ::close(error[1]);
    // This process has closed the child's ends; otherwise its own copies of the write ends would
    // keep output and error from ever reaching end of file.
    inputFd = input[1];
    outputFd = output[0];
    errorFd = error[0];
    // The destructor does not run for a constructor that throws, so the remaining ends are closed
    // here.
    if (spawned != 0) {
        ::close(inputFd);
        ::close(outputFd);
        ::close(errorFd);
        throw std::system_error(spawned, std::generic_category(), "posix_spawn " + program);
    }
}

ChildProcess::~ChildProcess() {
    // Kills the child if it has not been reaped yet, so the wait inside does not depend on the
    // child quitting by itself.
    reap(true);
    closeInput();
    for (int descriptor : {outputFd, errorFd}) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
}

// Waits up to the timeout for output and reads at most one buffer from each ready stream. False
// means that both streams have ended; true says only that one is still open, not that text
// arrived.
bool ChildProcess::pump(std::chrono::milliseconds timeout) {
    struct Stream {
        int* fd;
        std::string* text;
    };
    Stream open[2];
    pollfd descriptors[2];
    nfds_t count = 0;
    for (Stream stream : {Stream{&outputFd, &outputText}, Stream{&errorFd, &errorText}}) {
        if (*stream.fd >= 0) {
            open[count] = stream;
            descriptors[count++] = pollfd{*stream.fd, POLLIN, 0};
        }
    }
    if (count == 0) {
        return false;
    }
    // A timeout or an interrupted poll leaves the streams open; the callers check their own
    // deadline.
    if (::poll(descriptors, count, static_cast<int>(timeout.count())) <= 0) {
        return true;
    }
    for (nfds_t index = 0; index < count; ++index) {
        // Tests for any event, not just POLLIN, because a hang-up is reported as POLLHUP and must
        // reach the read that finds the end.
        if (descriptors[index].revents == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t read = ::read(*open[index].fd, buffer, sizeof(buffer));
        if (read > 0) {
            // End of file and real errors close the stream; an interrupted read is tried again by
            // the next pump.
            open[index].text->append(buffer, static_cast<std::size_t>(read));
        } else if (read == 0 || errno != EINTR) {
            ::close(*open[index].fd);
            *open[index].fd = -1;
        }
    }
    return outputFd >= 0 || errorFd >= 0;
}

bool ChildProcess::waitForOutputLine(const std::string& line, std::chrono::milliseconds timeout) {
    return waitForLineMatching(line, true, timeout).has_value();
}

std::optional<std::string> ChildProcess::waitForOutputLineStartingWith(const std::string& prefix,
                                                                       std::chrono::milliseconds timeout) {
    return waitForLineMatching(prefix, false, timeout);
}

// A match consumes its line and all lines before it. With "a\nb\n" read, finding "b" moves
// matchedUpTo to 4, so a later wait for "a" does not see the earlier one.
std::optional<std::string> ChildProcess::waitForLineMatching(const std::string& text, bool wholeLine,
                                                             std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        std::string::size_type start = matchedUpTo;
        // Only lines ended by a newline are compared; a partial last line waits for more output.
        for (std::string::size_type end; (end = outputText.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = outputText.substr(start, end - start);
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test.
            if (wholeLine ? line == text : line.rfind(text, 0) == 0) {
                matchedUpTo = end + 1;
                return line;
            }
        }
        // Checked after the search, so text already read is found even with a zero timeout.
        if (Clock::now() >= deadline || !pump(remaining(deadline))) {
            return std::nullopt;
        }
    }
}

void ChildProcess::send(const std::string& line) {
    const std::string text = line + "\n";
    if (inputFd < 0) {
        return;
    }
    // A child that already quit leaves a broken pipe (SIGPIPE is ignored);
    // the test notices the missing effect, so the error itself is not kept.
    [[maybe_unused]] const ssize_t written = ::write(inputFd, text.data(), text.size());
}

void ChildProcess::closeInput() {
    if (inputFd >= 0) {
        ::close(inputFd);
        // Marks the end as closed, so a later call cannot close an unrelated descriptor that got
        // the same number.
        inputFd = -1;
    }
}

// Text read so far stays searchable, while pump skips the stream from now on.
void ChildProcess::closeOutput() {
    if (outputFd >= 0) {
        ::close(outputFd);
        outputFd = -1;
    }
}

void ChildProcess::signal(int signalNumber) {
    // Once reaped, the process id may belong to another process.
    if (!reaped) {
        ::kill(childPid, signalNumber);
    }
}

// Polls until the child sleeps, so that the signal meets it in a blocking call; after five seconds
// it is sent regardless.
void ChildProcess::signalWhenWaiting(int signalNumber) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!reaped && !isSleeping(childPid) && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    signal(signalNumber);
}

bool ChildProcess::hasExited() {
    siginfo_t info{};
    // WNOWAIT leaves the status for reap to collect. With WNOHANG the call also succeeds when
    // nothing has ended, and si_pid then stays 0.
    return ::waitid(P_PID, static_cast<id_t>(childPid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == childPid;
}

bool ChildProcess::waitUntilExited(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Keeps draining the pipes while waiting, since a child blocked on a full pipe would never
    // exit.
    while (pump(remaining(deadline))) {
        if (Clock::now() >= deadline) {
            return hasExited();
        }
    }
    // Both pipes ended: the child is gone or about to be.
    while (!hasExited()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    // End of file on its input lets a child that reads until then finish.
    closeInput();
    const bool exited = waitUntilExited(timeout);
    // A child that overran the timeout is killed, and the caller gets no status.
    reap(!exited);
    if (!exited) {
        return std::nullopt;
    }
    return exitStatus;
}

void ChildProcess::reap(bool kill) {
    if (reaped || childPid <= 0) {
        return;
    }
    if (kill) {
        ::kill(childPid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(childPid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
    // Uses the shell's convention for a death by signal: SIGKILL, 9, gives 137.
    exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Empty lines are kept, and a last line without a newline counts too: "a\n\nb" gives three
// entries.
std::vector<std::string> ChildProcess::lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        result.push_back(line);
    }
    return result;
}

bool isSleeping(pid_t pid) {
    // The state is the first field after the parenthesised command name.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Takes the last parenthesis because the command name may contain some itself. In "42 (a) b) S
    // 1" the state stands two characters after it. An unreadable file gives empty text and so
    // false.
    const auto nameEnd = text.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < text.size() && text[nameEnd + 2] == 'S';
}

// Reads the main thread's own counter, not a sum over all threads; -1 means that the process or
// the field was not found.
long voluntaryContextSwitches(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    const std::string field = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) {
            return std::stol(line.substr(field.size()));
        }
    }
    return -1;
}

bool catchesSignals(pid_t pid, int first, int second) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
            // Signal n is bit n - 1 of the hexadecimal mask: for SIGINT, 2, and SIGTERM, 15,
            // wanted is 0x4002. Both bits must be set.
            const unsigned long long wanted = (1ull << (first - 1)) | (1ull << (second - 1));
            return (caught & wanted) == wanted;
        }
    }
    return false;
}

}  // namespace test_support
