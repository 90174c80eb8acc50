// A connector for process-level tests of the server driver. The environment
// variable PROBE_CONNECTOR picks how it misbehaves (see Mode); every call the
// driver makes is recorded through probe::appendEvent.
//
// start() stays pending until setConfigValue("probe.start", "ok" | "fail"),
// so a test decides when, and from which thread, the start resolves.
#include "ConfigValueText.hpp"
#include "EventLog.hpp"
#include "StubConnector.hpp"

#include <connector/ConnectorFactory.hpp>

#include <cppmicroservices/BundleActivator.h>
#include <cppmicroservices/BundleContext.h>

#include <boost/variant/get.hpp>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

// Registers a connector factory when the bundle starts and hands the driver one connector that
// behaves or fails as a single mode says. The mode is read once, while the factory is constructed,
// and passed on to the connector, so later changes to the environment do not affect them. On the
// gated path start() parks a promise under the connector's mutex, and setConfigValue() takes it
// out and resolves it in the calling thread. The factory has a mutex of its own for the flag that
// shutdown() changes. Recorded calls log their event before they throw or wait, so failing calls
// show up too.
enum class Mode {
    gated,              // start resolves on "probe.start"
    ready,              // start returns a future that has already succeeded
    startThrowsInt,     // start throws an int
    invalidFuture,      // start returns a future without state
    urlThrows,          // getUrl throws std::runtime_error
    urlWaits,           // getUrl returns once the event log holds "getUrl released"
    stopFails,          // the future of stop fails
    shutdownFailsOnce,  // the first shutdown throws
    noConnector,        // getConnectorApi returns an empty pointer
};

Mode modeFromEnvironment() {
    static const std::map<std::string, Mode> modes{
        {"gated", Mode::gated},
        {"ready", Mode::ready},
        {"start-throws-int", Mode::startThrowsInt},
        {"invalid-future", Mode::invalidFuture},
        {"url-throws", Mode::urlThrows},
        {"url-waits", Mode::urlWaits},
        {"stop-fails", Mode::stopFails},
        {"shutdown-fails-once", Mode::shutdownFailsOnce},
        {"no-connector", Mode::noConnector},
    };
    const char* name = std::getenv("PROBE_CONNECTOR");
    const auto found = modes.find(name == nullptr ? "gated" : name);
    if (found == modes.end()) {
        // An unset variable was looked up as "gated", which is in the map, so name is not null
        // here and can be appended.
        throw std::invalid_argument(std::string("unknown PROBE_CONNECTOR mode ") + name);
    }
    return found->second;
}

std::string describe(const connector::ConfigValue& value) {
    if (const auto* list = boost::get<std::vector<std::u16string>>(&value)) {
        std::string text = "[";
        for (const std::u16string& item : *list) {
            // A size above 1 means something already follows the bracket, so commas go between
            // items: a and b give "[a,b]".
            text += (text.size() > 1 ? "," : "") + test_support::printableAscii(item);
        }
        return text + "]";
    }
    if (const auto* text = boost::get<std::u16string>(&value)) {
        return test_support::printableAscii(*text);
    }
    return "(other)";
}

class ProbeConnector final : public test_support::StubConnector {
public:
    explicit ProbeConnector(Mode connectorMode) : StubConnector("probe"), mode(connectorMode) {}
    ~ProbeConnector() override = default;

    connector::Future<void> start() override {
        probe::appendEvent("start");
        switch (mode) {
        case Mode::ready:
            return connector::makeReadyFuture();
        case Mode::startThrowsInt:
            throw 42;
        case Mode::invalidFuture:
            return connector::Future<void>();
        default:
            break;
        }
        std::lock_guard<std::mutex> lock(mutex);
        // Each gated start needs a fresh promise, because resolving the previous one moved it out.
        pendingStart = connector::Promise<void>();
        return pendingStart.getFuture();
    }

    std::string getUrl(const std::string& path) override {
        probe::appendEvent("getUrl " + path);
        if (mode == Mode::urlThrows) {
            throw std::runtime_error("probe getUrl failed");
        }
        if (mode == Mode::urlWaits) {
            // The call is logged by now, so a test can see that the driver is inside getUrl()
            // before it lets it return.
            probe::waitForEvent("getUrl released");
        }
        return "http://probe.test" + path;
    }

    void setConfigValue(const std::string& key, connector::ConfigValue value) override {
        if (key == "probe.start") {
            // Only the text "ok" succeeds; any other value, even a list that prints as "[ok]",
            // fails the start.
            resolveStart(describe(value) == "ok");
            return;
        }
        probe::appendEvent("config " + key + "=" + describe(value));
    }

    void setServiceFilter(const connector::ServiceFilter& filter) override {
        // Sorting by key makes the event text independent of the filter's own order: b=(x, false)
        // and a=(y, true) give "filter a=y:on b=x:off".
        const std::map<std::string, std::pair<std::string, bool>> sorted(filter.begin(), filter.end());
        std::string text = "filter";
        for (const auto& [key, entry] : sorted) {
            text += " " + key + "=" + entry.first + (entry.second ? ":on" : ":off");
        }
        probe::appendEvent(text);
    }

    connector::Future<void> stop() override {
        probe::appendEvent("stop");
        if (mode == Mode::stopFails) {
            return connector::makeExceptionalFuture(std::runtime_error("probe stop failed"));
        }
        return connector::makeReadyFuture();
    }

private:
    // Resolves outside the lock: the driver's continuation runs inline here.
    void resolveStart(bool succeed) {
        connector::Promise<void> resolving;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // With the promise moved to a local, a continuation that calls start() again can take
            // the mutex and store a new promise.
            resolving = std::move(pendingStart);
        }
        // Logged before resolving, so events written by inline continuations come after this one.
        probe::appendEvent(succeed ? "start succeeds" : "start fails");
        if (succeed) {
            resolving.setValue();
        } else {
            resolving.setException(std::make_exception_ptr(std::runtime_error("probe start failed")));
        }
    }

    const Mode mode;
    std::mutex mutex;
    connector::Promise<void> pendingStart;
};

class ProbeFactory final : public connector::detail::ConnectorFactory {
public:
    // The connector is built from the member mode, so mode must stay declared before connector. An
    // unknown mode throws here.
    ProbeFactory() : mode(modeFromEnvironment()), connector(std::make_shared<ProbeConnector>(mode)) {}
    ~ProbeFactory() override = default;

    std::shared_ptr<connector::ConnectorApi> getConnectorApi() override {
        return mode == Mode::noConnector ? nullptr : connector;
    }

    bool isShutDown() const override { return false; }

    void shutdown(int limitMilliseconds) override {
        probe::appendEvent("shutdown " + std::to_string(limitMilliseconds));
        std::lock_guard<std::mutex> lock(mutex);
        if (mode == Mode::shutdownFailsOnce && !shutdownFailed) {
            // Set before the throw, so the next shutdown() returns normally; unwinding releases
            // the mutex.
            shutdownFailed = true;
            throw std::runtime_error("probe shutdown failed");
        }
    }

    void resetAfterShutdown() override {}
    std::string getName() const override { return "probe"; }

private:
    const Mode mode;
    std::shared_ptr<connector::ConnectorApi> connector;
    std::mutex mutex;
    bool shutdownFailed = false;
};

class ProbeActivator final : public cppmicroservices::BundleActivator {
public:
    void Start(cppmicroservices::BundleContext context) override {
        // The factory is built first: if its mode is unknown, the exception leaves Start() and
        // nothing is registered.
        context.RegisterService<connector::detail::ConnectorFactory>(std::make_shared<ProbeFactory>());
    }

    void Stop(cppmicroservices::BundleContext) override { probe::appendEvent("bundle stopped"); }
};

}  // namespace

CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR(ProbeActivator)
