#include "SignalWaker.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace connector {
namespace detail {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch lock-free atomics");

// ---- Platform primitives ---------------------------------------------------

#ifdef _WIN32
using IoResult = int;

IoResult writeSome(int descriptor, const void* data, std::size_t size) noexcept {
    return _write(descriptor, data, static_cast<unsigned int>(size));
}

IoResult readSome(int descriptor, void* data, std::size_t size) noexcept {
    return _read(descriptor, data, static_cast<unsigned int>(size));
}

void makePipe(int (&ends)[2]) {
    if (_pipe(ends, 4096, _O_BINARY | _O_NOINHERIT) != 0) {
        throw std::system_error(errno, std::generic_category(), "Unable to make the signal pipe");
    }
}

void installFor(int signalNumber, SignalWaker::Handler handler) {
    // The C runtime's signal is the only choice here; it resets the handler
    // to the default after each delivery.
    if (std::signal(signalNumber, handler) == SIG_ERR) {
        throw std::system_error(errno, std::generic_category(),
                                "Unable to install the handler for signal " + std::to_string(signalNumber));
    }
}

void waitUntilReadable(int /*descriptor*/) {}

void ignoreBrokenPipes() {}
#else
using IoResult = ssize_t;

IoResult writeSome(int descriptor, const void* data, std::size_t size) noexcept {
    return ::write(descriptor, data, size);
}

IoResult readSome(int descriptor, void* data, std::size_t size) noexcept { return ::read(descriptor, data, size); }

void makePipe(int (&ends)[2]) {
    if (::pipe(ends) != 0) {
        throw std::system_error(errno, std::generic_category(), "Unable to make the signal pipe");
    }
    // Kept from child processes; a full pipe drops a wake-up rather than
    // blocking a handler.
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
}

// A blocking read would do, but ThreadSanitizer runs a signal's handler at
// once only inside calls it knows to block, such as poll; inside read it
// defers the handler until the thread's next call.
void waitUntilReadable(int descriptor) {
    pollfd readable{descriptor, POLLIN, 0};
    while (::poll(&readable, 1, -1) < 0) {
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "Unable to wait on the signal pipe");
        }
    }
}

void installFor(int signalNumber, SignalWaker::Handler handler) {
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
}

// A write to a console whose reader has gone then fails with EPIPE instead of
// ending the process. A handler of the program's own is left alone.
void ignoreBrokenPipes() {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
        current.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, nullptr);
    }
}
#endif

constexpr int standardOutput = 1;

// ---- The console line ------------------------------------------------------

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
    while (length > 0) {
        const IoResult written = writeSome(standardOutput, text, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // Nothing sensible is left to do inside a handler.
        }
        text += written;
        length -= static_cast<std::size_t>(written);
    }
}

// ---- The queue -------------------------------------------------------------

// A queued byte is a signal's number, or plainWake.
constexpr unsigned char plainWake = 0;
// Wake-ups beyond this many are dropped: the waiter is woken by those queued,
// and the pipe never fills, so no write can block.
constexpr int maxQueued = 256;

// Made once, before `listening` is first set, and never closed.
int pipeEnds[2] = {-1, -1};
std::once_flag pipeMade;

std::atomic<bool> listening{false};
// Bytes a reader may take without blocking: counted after their write, so
// never more than the pipe holds.
std::atomic<int> queuedBytes{0};
// Handlers between their look at `listening` and the end of their write.
std::atomic<int> handlersQueueing{0};

void queueByte(unsigned char byte) noexcept {
    if (queuedBytes.load() >= maxQueued) {
        return;
    }
    IoResult written;
    do {
        written = writeSome(pipeEnds[1], &byte, 1);
    } while (written < 0 && errno == EINTR);
    if (written == 1) {
        queuedBytes.fetch_add(1);
    }
}

[[noreturn]] void throwReadFailure(IoResult result) {
    throw std::system_error(result == 0 ? EPIPE : errno, std::generic_category(), "Unable to read the signal pipe");
}

void collect(const unsigned char* bytes, IoResult count, std::vector<int>& signals) {
    for (IoResult index = 0; index < count; ++index) {
        if (bytes[index] != plainWake) {
            signals.push_back(bytes[index]);
        }
    }
}

// Takes every counted byte; never blocks.
void takeQueued(std::vector<int>& signals) {
    for (int count; (count = queuedBytes.load()) > 0;) {
        unsigned char bytes[64];
        const std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(count), sizeof(bytes));
        const IoResult got = readSome(pipeEnds[0], bytes, wanted);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) {
                continue;
            }
            throwReadFailure(got);
        }
        queuedBytes.fetch_sub(static_cast<int>(got));
        collect(bytes, got, signals);
    }
}

}  // namespace

void SignalWaker::install(Handler handler) {
    installFor(SIGTERM, handler);
    installFor(SIGINT, handler);
    ignoreBrokenPipes();
}

void SignalWaker::startListening() {
    std::call_once(pipeMade, [] { makePipe(pipeEnds); });
    std::vector<int> stale;
    takeQueued(stale);
    listening.store(true);
}

std::vector<int> SignalWaker::wait() {
    waitUntilReadable(pipeEnds[0]);
    unsigned char first = plainWake;
    IoResult got;
    while ((got = readSome(pipeEnds[0], &first, 1)) != 1) {
        if (got < 0 && errno == EINTR) {
            continue;
        }
        throwReadFailure(got);
    }
    // The byte may not be counted yet; the count then dips below zero until
    // its writer catches up.
    queuedBytes.fetch_sub(1);
    std::vector<int> signals;
    collect(&first, 1, signals);
    takeQueued(signals);
    return signals;
}

std::vector<int> SignalWaker::stopListening() {
    if (!listening.exchange(false)) {
        return {};
    }
    // A handler that saw `listening` set is about to queue; its signal
    // belongs to this run. Handlers are short and never block.
    while (handlersQueueing.load() != 0) {
        std::this_thread::yield();
    }
    std::vector<int> signals;
    takeQueued(signals);
    return signals;
}

void SignalWaker::wake() noexcept {
    if (listening.load()) {
        queueByte(plainWake);
    }
}

void SignalWaker::notifyFromHandler(int signalNumber) noexcept {
    const int savedErrno = errno;
    handlersQueueing.fetch_add(1);
    if (listening.load()) {
        queueByte(static_cast<unsigned char>(signalNumber));
        handlersQueueing.fetch_sub(1);
    } else {
        // Not counted while writing: a console that blocks must not hold up
        // stopListening.
        handlersQueueing.fetch_sub(1);
        char line[lineCapacity];
        writeToStandardOutput(line, formatLine(signalNumber, line));
    }
    errno = savedErrno;
}

std::string SignalWaker::lineFor(int signalNumber) {
    char line[lineCapacity];
    return std::string(line, formatLine(signalNumber, line) - 1);
}

}  // namespace detail
}  // namespace connector
