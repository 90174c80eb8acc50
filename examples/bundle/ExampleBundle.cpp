// A minimal plug-in bundle: an in-memory connector whose start() completes on
// a worker thread, its factory, and the activator that registers the factory.
#include <connector/ConnectorFactory.hpp>

#include <cppmicroservices/BundleActivator.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Constants.h>
#include <cppmicroservices/ServiceProperties.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace example {

using connector::ConfigValue;
using connector::Future;
using connector::Promise;

// Keeps its state, settings and stop promises behind one mutex, while a worker thread carries each
// start to completion. start() launches the worker, which sets the state to "running" and then
// resolves the returned future; stop() first finishes with that worker, then sets "stopped" and
// resolves the futures handed out by whenStopped(). The factory below creates one such connector
// on demand and shares it, and the activator registers that factory with the framework.
class ExampleConnector final : public connector::ConnectorApi {
public:
    // A std::thread that is still joinable when destroyed ends the process, so the worker is
    // joined or detached first.
    ~ExampleConnector() override { joinWorker(); }

    Future<void> start() override {
        auto promise = std::make_shared<Promise<void>>();
        Future<void> started = promise->getFuture();
        // Assigning to a joinable std::thread terminates the process, so a worker left from an
        // earlier start is dealt with before the new one is stored.
        joinWorker();
        // Resolve from a worker thread: continuations chained by the caller run there.
        worker = std::thread([this, promise] {
            // The state changes before the promise resolves, so a continuation that calls getUrl
            // finds the connector running.
            setState("running");
            promise->setValue();
        });
        return started;
    }

    Future<void> stop() override {
        // Joining comes before the state change; otherwise a worker still starting could overwrite
        // "stopped" with "running".
        joinWorker();
        setState("stopped");
        resolveStopped();
        return connector::makeReadyFuture();
    }

    std::string getUrl(const std::string& path) override {
        if (!isRunning()) {
            throw std::runtime_error("example connector is not running");
        }
        return "memory://example" + path;
    }

    void setConfigValue(const std::string& key, ConfigValue value) override {
        std::lock_guard<std::mutex> lock(mutex);
        config[key] = std::move(value);
    }

    std::string getName() const override { return "example"; }
    std::string getVersion() const override { return "1.0"; }
    bool isRunning() const override { return getState() == "running"; }
    std::string getState() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return state;
    }
    std::string getHost() const override { return isRunning() ? "memory" : ""; }
    int getPort() const override { return 0; }
    // The state check and the append share one lock. A concurrent stop() therefore either is seen
    // here as "stopped" or finds the new promise in the list afterwards. Before the first start
    // the state is already "stopped", so the future is ready at once.
    Future<void> whenStopped() override {
        std::lock_guard<std::mutex> lock(mutex);
        if (state == "stopped") {
            return connector::makeReadyFuture();
        }
        stopWatchers.emplace_back();
        return stopWatchers.back().getFuture();
    }
    std::uint64_t getRequestCount() const override { return 0; }
    bool hasConfigValue(const std::string& key) const override {
        std::lock_guard<std::mutex> lock(mutex);
        return config.count(key) != 0;
    }
    ConfigValue getConfigValue(const std::string& key) const override {
        std::lock_guard<std::mutex> lock(mutex);
        // Throws std::out_of_range for an unknown key; hasConfigValue tells beforehand.
        return config.at(key);
    }
    std::vector<std::string> getConfigKeys() const override {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> keys;
        for (const auto& entry : config) {
            keys.push_back(entry.first);
        }
        return keys;
    }
    void removeConfigValue(const std::string& key) override {
        std::lock_guard<std::mutex> lock(mutex);
        config.erase(key);
    }
    connector::ServiceFilter getServiceFilter() const override { return {}; }
    std::vector<std::string> getConnectionProfiles() const override { return {}; }
    std::vector<std::string> getRunningConnectionProfiles() const override { return {}; }
    std::string getLastError() const override { return {}; }
    std::string getStatusText() const override { return "example connector: " + getState(); }

private:
    void setState(const std::string& next) {
        std::lock_guard<std::mutex> lock(mutex);
        state = next;
    }

    // Promises are resolved outside the lock: their continuations run inline.
    void resolveStopped() {
        std::vector<Promise<void>> watchers;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Swapping empties the member list, so a repeated stop() cannot resolve the same
            // promise twice.
            watchers.swap(stopWatchers);
        }
        for (auto& watcher : watchers) {
            watcher.setValue();
        }
    }

    // A continuation of start() runs on the worker and may call stop() or drop the
    // last reference; the worker cannot join itself, and it touches nothing of
    // this object after resolving its promise.
    void joinWorker() {
        if (!worker.joinable()) {
            return;
        }
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();
        } else {
            worker.join();
        }
    }

    // Not recursive: isRunning and getState lock it themselves, so they must not be called with it
    // held.
    mutable std::mutex mutex;
    std::string state = "stopped";
    std::map<std::string, ConfigValue> config;
    std::vector<Promise<void>> stopWatchers;
    std::thread worker;
};

class ExampleFactory final : public connector::detail::ConnectorFactory {
public:
    // Created on the first call; later calls return the same connector until resetAfterShutdown
    // drops it.
    std::shared_ptr<connector::ConnectorApi> getConnectorApi() override {
        std::lock_guard<std::mutex> lock(mutex);
        if (!connectorApi) {
            connectorApi = std::make_shared<ExampleConnector>();
        }
        return connectorApi;
    }
    bool isShutDown() const override {
        std::lock_guard<std::mutex> lock(mutex);
        return shutDown;
    }
    void shutdown(int) override {
        std::shared_ptr<connector::ConnectorApi> running;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Copied under the lock but stopped after it is released, because stop() runs
            // continuations inline and these may call back into this factory. With no connector
            // created yet, only the flag is set.
            running = connectorApi;
            shutDown = true;
        }
        if (running) {
            running->stop().get();
        }
    }
    void resetAfterShutdown() override {
        std::lock_guard<std::mutex> lock(mutex);
        connectorApi.reset();
        shutDown = false;
    }
    std::string getName() const override { return "example factory"; }

private:
    mutable std::mutex mutex;
    std::shared_ptr<connector::ConnectorApi> connectorApi;
    bool shutDown = false;
};

class ExampleActivator final : public cppmicroservices::BundleActivator {
public:
    void Start(cppmicroservices::BundleContext context) override {
        // The highest ranking wins when several bundles register a factory; it must be an int.
        cppmicroservices::ServiceProperties properties;
        properties[cppmicroservices::Constants::SERVICE_RANKING] = 10;
        context.RegisterService<connector::detail::ConnectorFactory>(std::make_shared<ExampleFactory>(), properties);
    }
    // Nothing to undo: the framework unregisters a bundle's services when the bundle stops.
    void Stop(cppmicroservices::BundleContext) override {}
};

}  // namespace example

// Exports the functions through which the framework creates and destroys the activator; it stands
// outside the namespace, hence the qualified name.
CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR(example::ExampleActivator)
