// A program that calls getConnector where a thread's or the process's own
// clean-up has begun, while other threads call it and replace the factory.
//
//   registry_late_call_probe thread-exit
//     Short-lived threads call getConnector from a thread_local destructor
//     that runs after the library's first call on that thread.
//   registry_late_call_probe process-exit
//     The same, and main returns while the other threads still call; a static
//     destructor then calls getConnector before it stops them.
//
// A factory destroyed while it still serves a call ends the program at once
// with status 3 and says so on standard error; otherwise it exits with 0.
#include <connector/Connector.hpp>
#include <connector/ConnectorFactory.hpp>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int callsPerThread = 300;

// Serves a copy of its own connector pointer, and notices being destroyed
// while a call is still inside it.
class CheckedFactory : public connector::detail::ConnectorFactory {
public:
    ~CheckedFactory() override {
        if (serving.load() != 0) {
            std::cerr << "a factory was destroyed while it served getConnectorApi" << std::endl;
            std::_Exit(3);
        }
    }

    std::shared_ptr<connector::ConnectorApi> getConnectorApi() override {
        ++serving;
        for (int pause = 0; pause < 100; ++pause) {
            serving.load(std::memory_order_relaxed);
        }
        std::shared_ptr<connector::ConnectorApi> served = connectorApi;
        --serving;
        return served;
    }
    bool isShutDown() const override { return false; }
    void shutdown(int) override {}
    void resetAfterShutdown() override {}
    std::string getName() const override { return "checked"; }

private:
    std::atomic<int> serving{0};
    std::shared_ptr<connector::ConnectorApi> connectorApi{std::make_shared<int>(0), nullptr};
};

void callRepeatedly(int calls) {
    for (int call = 0; call < calls; ++call) {
        connector::getConnector();
    }
}

// Calls getConnector from the destructor of a thread_local object that was
// constructed before the thread's first call, so it is destroyed after
// whatever that call set up for the thread.
struct CallsOnThreadExit {
    ~CallsOnThreadExit() { callRepeatedly(callsPerThread); }
};
thread_local CallsOnThreadExit callsOnThreadExit;

// Replaces the factory, calls getConnector from long-lived threads, and keeps
// starting short-lived ones that call again as they exit.
class CallStorm {
public:
    CallStorm() {
        connector::detail::setConnectorFactory(std::make_shared<CheckedFactory>());
        threads.emplace_back([this] {
            while (!stopped.load()) {
                connector::detail::setConnectorFactory(std::make_shared<CheckedFactory>());
            }
        });
        for (int caller = 0; caller < 2; ++caller) {
            threads.emplace_back([this] {
                while (!stopped.load()) {
                    connector::getConnector();
                }
            });
        }
        for (int churner = 0; churner < 2; ++churner) {
            threads.emplace_back([this] { runShortLivedThreads(); });
        }
    }
    CallStorm(const CallStorm&) = delete;
    CallStorm& operator=(const CallStorm&) = delete;
    ~CallStorm() { stop(); }

    void stop() {
        stopped = true;
        for (auto& thread : threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

    // Keeps a few threads alive that call getConnector while they live and
    // again while they exit; a new one starts as soon as an old one is gone,
    // so it may take over what the exiting ones gave back.
    void runShortLivedThreads() {
        std::deque<std::thread> alive;
        while (!stopped.load()) {
            alive.emplace_back([] {
                (void)&callsOnThreadExit;
                callRepeatedly(callsPerThread);
            });
            if (alive.size() > 3) {
                alive.front().join();
                alive.pop_front();
                ++exitedThreads;
            }
        }
        for (auto& thread : alive) {
            thread.join();
        }
    }

    int exited() const { return exitedThreads.load(); }

private:
    std::atomic<bool> stopped{false};
    std::atomic<int> exitedThreads{0};
    std::vector<std::thread> threads;
};

// Calls getConnector from a static destructor, while the storm started by
// main is still going, then ends the storm before the library unloads.
struct CallsAtProcessExit {
    ~CallsAtProcessExit() {
        if (storm) {
            callRepeatedly(callsPerThread * 100);
            storm->stop();
        }
    }
    std::unique_ptr<CallStorm> storm;
} callsAtProcessExit;

void waitForExitedThreads(const CallStorm& storm, int count) {
    while (storm.exited() < count) {
        std::this_thread::yield();
    }
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__SANITIZE_THREAD__)
    constexpr int shortLivedThreads = 200;  // the race is seen without a crash
#else
    constexpr int shortLivedThreads = 2000;
#endif
    if (argc == 2 && std::strcmp(argv[1], "thread-exit") == 0) {
        CallStorm storm;
        waitForExitedThreads(storm, shortLivedThreads);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "process-exit") == 0) {
        callsAtProcessExit.storm = std::make_unique<CallStorm>();
        (void)&callsOnThreadExit;
        connector::getConnector();
        waitForExitedThreads(*callsAtProcessExit.storm, 8);
        return 0;
    }
    std::cerr << "usage: registry_late_call_probe thread-exit|process-exit\n";
    return 2;
}
