#include "SignalWaker.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace connector {
namespace detail {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

std::atomic<bool> signalPending{false};

constexpr char linePrefix[] = "Signal received: ";
// Prefix, up to 10 digits of a 32-bit int, the line feed.
constexpr std::size_t lineCapacity = sizeof(linePrefix) - 1 + 10 + 1;

// Formats the console line into `line` without allocating; returns its length.
std::size_t formatLine(int signalNumber, char (&line)[lineCapacity]) noexcept {
    std::size_t length = 0;
    for (const char* prefix = linePrefix; *prefix != '\0'; ++prefix) {
        line[length++] = *prefix;
    }
    char digits[10];
    std::size_t digitCount = 0;
    unsigned int value = signalNumber < 0 ? 0u : static_cast<unsigned int>(signalNumber);
    do {
        digits[digitCount++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && digitCount < sizeof(digits));
    while (digitCount > 0) {
        line[length++] = digits[--digitCount];
    }
    line[length++] = '\n';
    return length;
}

void writeToStandardOutput(const char* text, std::size_t length) noexcept {
#ifdef _WIN32
    _write(1, text, static_cast<unsigned int>(length));
#else
    while (length > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, text, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // Nothing sensible is left to do inside a handler.
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
#endif
}

void installFor(int signalNumber, SignalWaker::Handler handler) {
#ifdef _WIN32
    // The C runtime's signal is the only choice here; it resets the handler
    // to the default after each delivery.
    if (std::signal(signalNumber, handler) == SIG_ERR) {
        throw std::system_error(errno, std::generic_category(),
                                "Unable to install the handler for signal " + std::to_string(signalNumber));
    }
#else
    struct sigaction action {};
    action.sa_handler = handler;
    // Both signals are held back while the handler runs, so lines never nest.
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = SA_RESTART;
    if (::sigaction(signalNumber, &action, nullptr) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "Unable to install the handler for signal " + std::to_string(signalNumber));
    }
#endif
}

// A write to a console whose reader has gone then fails with EPIPE instead of
// ending the process. A handler of the program's own is left alone.
void ignoreBrokenPipes() {
#ifndef _WIN32
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, nullptr);
    }
#endif
}

}  // namespace

void SignalWaker::install(Handler handler) {
    installFor(SIGTERM, handler);
    installFor(SIGINT, handler);
    ignoreBrokenPipes();
}

void SignalWaker::notifyFromHandler(int signalNumber) noexcept {
    const int savedErrno = errno;
    char line[lineCapacity];
    writeToStandardOutput(line, formatLine(signalNumber, line));
    signalPending.store(true);
    errno = savedErrno;
}

bool SignalWaker::takePending() noexcept {
    return signalPending.exchange(false);
}

}  // namespace detail
}  // namespace connector
