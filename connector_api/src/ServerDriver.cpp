// The logger comes first so that it is constructed before this file's statics
// and destroyed after them.
#include "ConnectorLogger.hpp"

#include "SignalWaker.hpp"

#include <connector/Connector.hpp>
#include <connector/ServerDriver.hpp>
#include <connector/detail/Mutex.hpp>

#include <platform/PluginHost.hpp>

#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkEvent.h>

#include <chrono>
#include <csignal>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace connector {
namespace {

constexpr int shutdownLimitMilliseconds = 200;
constexpr std::chrono::milliseconds frameworkStopLimit{200};

using detail::MutexLock;
using detail::UniqueMutexLock;

// runMain sleeps in SignalWaker::wait(); whoever clears the flag wakes it,
// and a signal it is woken by clears the flag too.
detail::Mutex runMutex;
bool keepRunning CONNECTOR_GUARDED_BY(runMutex) = false;

// The start continuation may run in another thread while runMain writes its
// own lines; this lock keeps each of the console's lines whole. It is never
// held while runMutex is taken.
detail::Mutex consoleMutex;

void printLine(std::ostream& stream, const std::string& text) CONNECTOR_EXCLUDES(consoleMutex) {
    MutexLock lock(consoleMutex);
    stream << text << std::endl;
}

void printSignalLines(const std::vector<int>& signalNumbers) CONNECTOR_EXCLUDES(consoleMutex) {
    for (const int signalNumber : signalNumbers) {
        printLine(std::cout, detail::SignalWaker::lineFor(signalNumber));
    }
}

void requestStop() CONNECTOR_EXCLUDES(runMutex) {
    MutexLock lock(runMutex);
    keepRunning = false;
    detail::SignalWaker::wake();
}

void handleSignal(int signalNumber) {
    if (signalNumber != SIGTERM && signalNumber != SIGINT) {
        return;
    }
    detail::SignalWaker::notifyFromHandler(signalNumber);
}

// Sleeps until keepRunning is false, writing the line of each signal it is
// woken by. runMutex is not held while it sleeps.
void waitForStopRequest() CONNECTOR_EXCLUDES(runMutex) {
    UniqueMutexLock lock(runMutex);
    while (keepRunning) {
        lock.unlock();
        const std::vector<int> signalNumbers = detail::SignalWaker::wait();
        printSignalLines(signalNumbers);
        lock.lock();
        if (!signalNumbers.empty()) {
            keepRunning = false;
        }
    }
}

void shutDownFactory() {
    if (std::shared_ptr<detail::ConnectorFactory> factory = detail::getConnectorFactory()) {
        factory->shutdown(shutdownLimitMilliseconds);
    }
}

void stopFramework() {
    if (std::shared_ptr<cppmicroservices::Framework> framework = platform::PluginHost::sharedFramework()) {
        framework->Stop();
        framework->WaitForStop(frameworkStopLimit);
    }
}

// Chained to the future of start(): reports the running server, or ends
// runMain's wait when starting or getUrl failed. Keeps the connector alive.
class StartContinuation {
public:
    explicit StartContinuation(std::shared_ptr<ConnectorApi> startedConnector)
        : connector(std::move(startedConnector)) {}

    void operator()(Future<void>& started) const CONNECTOR_EXCLUDES(runMutex, consoleMutex) {
        try {
            started.get();
            printLine(std::cout, "The server is running.");
            MutexLock lock(consoleMutex);
            // Flushed so the prefix shows even when getUrl fails.
            std::cout << "URL: " << std::flush;
            const std::string url = connector->getUrl("/");
            std::cout << url << std::endl;
        } catch (...) {
            requestStop();
            throw;
        }
    }

private:
    std::shared_ptr<ConnectorApi> connector;
};

}  // namespace

int runMain(const ServiceFilter& filter, const std::string& profile, int argc, char** argv) {
    return runMain(filter, profile, {}, argc, argv);
}

int runMain(const ServiceFilter& filter, const std::string& profile, const std::map<std::string, std::string>& config,
            int /*argc*/, char** /*argv*/) {
    try {
        {
            MutexLock lock(runMutex);
            keepRunning = true;
            // Stop requests and signals from before this run do not end it.
            detail::SignalWaker::startListening();
        }
        detail::SignalWaker::install(&handleSignal);

        std::shared_ptr<ConnectorApi> connector = getConnector();
        if (!connector) {
            throw std::runtime_error("ConnectorFactory returned no connector.");
        }
        connector->setServiceFilter(filter);
        for (const auto& [key, text] : config) {
            connector->setConfig(key, text);
        }
        connector->setConfig("connectionProfiles", std::vector<std::string>{profile});
        Future<void> running = connector->start().then(StartContinuation(connector));
        printLine(std::cout, "The server is starting.");

        waitForStopRequest();
        // The continuation's failure path takes runMutex, so its result is
        // awaited without holding it: a start that fails after a stop
        // request must reach the error path, not deadlock.
        running.get();
        printSignalLines(detail::SignalWaker::stopListening());

        MutexLock lock(runMutex);
        printLine(std::cout, "Shutting down");
        connector->stop().get();
        shutDownFactory();
        stopFramework();
        printLine(std::cout, "Shut down successfully");
        return 0;
    } catch (const std::exception& error) {
        printLine(std::cerr, error.what());
    } catch (...) {
        printLine(std::cerr, "Caught an exception.");
    }
    printSignalLines(detail::SignalWaker::stopListening());
    shutDownFactory();
    printLine(std::cerr, "Error starting or running.");
    return -1;
}

void stopMain() { requestStop(); }

}  // namespace connector
