// Runs runMain on whatever connector the bootstrap bundles provide (the probe
// connector in the tests) and takes commands on standard input, one a line:
//   stop          calls stopMain()
//   resolve ok    lets the probe connector's pending start succeed
//   resolve fail  makes it fail
//   next          starts the next run (with --runs N)
// Options: --stop-first calls stopMain() before the first run; --runs N runs
// runMain N times. Each return of runMain is recorded as an event.
#include "EventLog.hpp"

#include <connector/Connector.hpp>
#include <connector/ServerDriver.hpp>

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

class NextRunGate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(mutex);
        ++openings;
        condition.notify_all();
    }

    // Waits for one opening; false when input ended first.
    bool pass() {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [this] { return openings > 0 || inputEnded; });
        if (openings == 0) {
            return false;
        }
        --openings;
        return true;
    }

    void endInput() {
        std::lock_guard<std::mutex> lock(mutex);
        inputEnded = true;
        condition.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    int openings = 0;
    bool inputEnded = false;
};

void readCommands(NextRunGate& gate) {
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "stop") {
            probe::appendEvent("stopMain");
            connector::stopMain();
        } else if (command == "resolve ok" || command == "resolve fail") {
            connector::getConnector()->setConfig("probe.start", command == "resolve ok" ? "ok" : "fail");
        } else if (command == "next") {
            gate.open();
        } else {
            std::cerr << "driver_probe: unknown command '" << command << "'" << std::endl;
        }
    }
    gate.endInput();
}

}  // namespace

int main(int argc, char** argv) {
    bool stopFirst = false;
    int runs = 1;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "--stop-first") {
            stopFirst = true;
        } else if (argument == "--runs" && index + 1 < argc) {
            runs = std::stoi(argv[++index]);
        } else {
            std::cerr << "usage: driver_probe [--stop-first] [--runs N]" << std::endl;
            return 2;
        }
    }

    if (stopFirst) {
        probe::appendEvent("early stopMain");
        connector::stopMain();
    }
    NextRunGate gate;
    std::thread commands(readCommands, std::ref(gate));
    int result = 0;
    for (int run = 0; run < runs; ++run) {
        if (run > 0 && !gate.pass()) {
            break;
        }
        result = connector::runMain({}, "probe-profile", argc, argv);
        probe::appendEvent("runMain returned " + std::to_string(result));
    }
    commands.join();
    return result;
}
