// Carries SIGINT and SIGTERM from an asynchronous signal handler, and stop
// requests from other threads, to the one thread that waits in runMain.
//
// A signal handler may interrupt any thread, even one that holds a lock the
// waiter needs or is in the middle of a console line, so the handler side does
// only async-signal-safe things. While a waiter listens, the handler queues
// the signal's number in a self-pipe and the waiter prints the signal's line
// itself, between whole lines of its own; otherwise the handler writes the line
// in one unbuffered write. The waiter sleeps until that pipe is readable:
// it wakes only when there is something to do, no thread is started and no
// timer runs.
//
// Thread-safety: notifyFromHandler may run in a signal handler on any thread;
// wake and lineFor from any thread; startListening, wait and stopListening from
// one waiting thread at a time. The pipe, once made, lives as long as the
// process, since a handler may use it at any moment.
//
// The platform's signal, pipe and console primitives are used only in
// SignalWaker.cpp.
#pragma once

#include <string>
#include <vector>

namespace connector {
namespace detail {

class SignalWaker {
public:
    using Handler = void (*)(int);

    // Installs `handler` for SIGTERM, then for SIGINT, replacing whatever was
    // installed. Where the platform allows it, the handler stays installed
    // after it ran and interrupted system calls are restarted. Where there is
    // SIGPIPE and its action is the default one, it is ignored instead, so a
    // program whose console reader has gone keeps running. Throws
    // std::system_error when the platform refuses.
    static void install(Handler handler);

    // Makes the pipe on first use, discards the wake-ups queued before, and
    // has the handler queue signals from now on. Throws std::system_error
    // when the pipe cannot be made.
    static void startListening();

    // Blocks until at least one wake-up is queued and takes what is queued.
    // Returns the numbers of the signals among them, in the order they came;
    // empty when only wake() was called.
    static std::vector<int> wait();

    // Ends the listening: the handler writes its lines itself again. Returns
    // the numbers of the signals queued and not yet taken by wait(), once no
    // handler is still queueing. Nothing when not listening.
    static std::vector<int> stopListening();

    // Wakes the waiter without a signal. Not for signal handlers.
    static void wake() noexcept;

    // Async-signal-safe. While listening, queues `signalNumber`; otherwise
    // writes lineFor(signalNumber) and a line feed to standard output in one
    // unbuffered write. Leaves errno as it found it.
    static void notifyFromHandler(int signalNumber) noexcept;

    // "Signal received: " followed by `signalNumber` in decimal.
    static std::string lineFor(int signalNumber);
};

}  // namespace detail
}  // namespace connector
