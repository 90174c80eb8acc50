// Carries SIGINT and SIGTERM from an asynchronous signal handler to a thread
// that waits on a condition variable.
//
// A signal handler may interrupt any thread, even one that holds the waiter's
// mutex, so it must not lock, notify or touch iostreams. The handler side
// therefore does only async-signal-safe things: one unbuffered write of its
// console line and a store to a lock-free flag. The waiting side waits on its
// condition variable for at most `pollPeriod` at a time and takes the flag
// after every wake-up: no thread is started, nothing spins, and a signal takes
// effect within one period.
//
// The platform's signal and console primitives are used only in
// SignalWaker.cpp.
#pragma once

#include <chrono>

namespace connector {
namespace detail {

class SignalWaker {
public:
    using Handler = void (*)(int);

    // The longest a waiter may wait before it takes the flag again.
    static constexpr std::chrono::milliseconds pollPeriod{20};

    // Installs `handler` for SIGTERM, then for SIGINT, replacing whatever was
    // installed. Where the platform allows it, the handler stays installed
    // after it ran and interrupted system calls are restarted. Where there is
    // SIGPIPE and its action is the default one, it is ignored instead, so a
    // program whose console reader has gone keeps running. Throws
    // std::system_error when the platform refuses.
    static void install(Handler handler);

    // Async-signal-safe. Writes "Signal received: " with `signalNumber` in
    // decimal and a line feed to standard output in one unbuffered write, then
    // marks a signal as pending. Leaves errno as it found it.
    static void notifyFromHandler(int signalNumber) noexcept;

    // Clears the pending mark; returns whether it was set. Any thread.
    static bool takePending() noexcept;
};

}  // namespace detail
}  // namespace connector
