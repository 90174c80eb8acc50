/*
 * Drives a loopback HTTP server through four states: stopped, starting, running and stopping.
 * start() creates the server and hands it callbacks; onListening() turns starting into running,
 * and endRun(), reached through onFailed() or onStopped(), returns to stopped. One mutex guards
 * the state, the configuration, the profiles and the pending promises. The server callbacks take
 * promises out under that lock and settle them after releasing it, because a continuation may call
 * straight back into the connector. Status requests work on a copy made under the lock.
 */
#include "ReferenceConnector.hpp"

#include <utf8.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace reference {
namespace {

using connector::ConfigValue;
using connector::Future;
using connector::Promise;

// These two keys have a meaning here: the port is read by start(), the profile list by
// setConfigValue(). Other keys are only stored and given back.
const char* const portKey = "port";
const char* const profilesKey = "connectionProfiles";

// Throws a utf8::exception on an unpaired surrogate. profileNames() turns that into an error
// naming the key; configuredPort() passes nothing but digits, so it needs no handler.
std::string toUtf8(const std::u16string& text) {
    std::string result;
    utf8::utf16to8(text.begin(), text.end(), std::back_inserter(result));
    return result;
}

// A configuration text shown in a message: printable ASCII as it is, every
// other code unit as '?', so that no message carries control characters.
std::string printable(const std::u16string& text) {
    std::string shown;
    for (const char16_t unit : text) {
        shown += (unit >= 0x20 && unit < 0x7f) ? static_cast<char>(unit) : '?';
    }
    return shown;
}

// Called before setConfigValue() takes the lock or stores anything, so a throw leaves the old list
// in force. Order and duplicates are kept.
std::vector<std::string> profileNames(const ConfigValue& value) {
    const auto* texts = boost::get<std::vector<std::u16string>>(&value);
    if (texts == nullptr) {
        throw std::invalid_argument(std::string("Configuration value \"") + profilesKey +
                                    "\" must be a list of texts.");
    }
    std::vector<std::string> names;
    names.reserve(texts->size());
    for (const auto& text : *texts) {
        try {
            names.push_back(toUtf8(text));
        } catch (const utf8::exception&) {
            throw std::invalid_argument(std::string("Configuration value \"") + profilesKey +
                                        "\" holds a name that is not valid UTF-16: \"" + printable(text) + "\".");
        }
    }
    return names;
}

// Used by onListening() and onStopped(): whichever of them finds the start promise still pending
// reports the early stop with it.
const char* const stoppedBeforeStarted = "The reference connector was stopped before it finished starting.";

// Operational errors travel in the returned future instead of being thrown, so callers of start()
// and the profile operations have one place to look.
Future<void> failedFuture(const std::string& message) {
    return connector::makeExceptionalFuture(std::runtime_error(message));
}

}  // namespace

// These words are more than display text: the status page uses them as style class names, and its
// health check compares with "running". Renaming one means changing StatusPage.cpp too.
const char* ReferenceConnector::nameOf(State state) {
    switch (state) {
    case State::stopped:
        return "stopped";
    case State::starting:
        return "starting";
    case State::running:
        return "running";
    case State::stopping:
        return "stopping";
    }
    return "unknown";
}

// std::make_shared needs a public constructor; the private token type keeps other code from
// calling it. Shared ownership is required because weak_from_this() would otherwise give the
// server callbacks an empty pointer.
std::shared_ptr<ReferenceConnector> ReferenceConnector::create() {
    return std::make_shared<ReferenceConnector>(CreationToken());
}

ReferenceConnector::ReferenceConnector(CreationToken) {}

ReferenceConnector::~ReferenceConnector() {
    // No server thread can reach this object any more (it holds it weakly),
    // so stopping and joining here cannot wait on a callback into it.
    std::vector<std::unique_ptr<LoopbackHttpServer>> servers = std::move(retiredServers);
    servers.push_back(std::move(server));
    servers.clear();
    // The callbacks find their weak pointer expired and do nothing, so endRun() will not settle
    // what is still pending. It has to happen here, after the servers are gone.
    for (auto& waiter : stopWaiters) {
        waiter.setValue();
    }
    if (startPromise) {
        startPromise->setException(
            std::make_exception_ptr(std::runtime_error("The connector was destroyed before it finished starting.")));
    }
}

Future<void> ReferenceConnector::start() {
    // Servers of finished runs are joined after the lock is released.
    std::vector<std::unique_ptr<LoopbackHttpServer>> finishedServers;
    // Declared after finishedServers on purpose: locals are destroyed in reverse order, so the
    // lock is released before those servers are destroyed.
    connector::detail::MutexLock lock(mutex);
    if (shutDown) {
        return failedFuture("The reference connector has been shut down and cannot start again.");
    }
    // Refuses while stopping as well: a new run can begin only after endRun() has set the state
    // back to stopped.
    if (state != State::stopped) {
        return failedFuture(std::string("The reference connector is already ") + nameOf(state) +
                            "; stop it before starting it again.");
    }
    std::uint16_t requestedPort = 0;
    // A bad port is found before anything changes, so the connector stays stopped and the same
    // call can be repeated once the value is corrected.
    try {
        requestedPort = configuredPort();
    } catch (const std::runtime_error& error) {
        lastError = error.what();
        return connector::makeExceptionalFuture(error);
    }

    // The last run has ended, but its threads may still be running continuations. Assigning over
    // the pointer would destroy that server under the lock, so it is set aside.
    if (server) {
        retiredServers.push_back(std::move(server));
    }
    // Moves busy servers to the front and finished ones to the back: busy A, finished B, busy C
    // becomes A, C, B, with stillBusy at B. The tail then leaves the list and is destroyed on
    // return.
    const auto stillBusy = std::stable_partition(retiredServers.begin(), retiredServers.end(),
                                                 [](const auto& retired) { return !retired->hasFinished(); });
    std::move(stillBusy, retiredServers.end(), std::back_inserter(finishedServers));
    retiredServers.erase(stillBusy, retiredServers.end());

    // The capture must be weak. The connector owns the server and the server is given this
    // handler, so a shared pointer here could keep both alive forever.
    HttpHandler handler = [self = weak_from_this()](const HttpRequest& request) {
        if (const auto connector = self.lock()) {
            return connector->answer(request);
        }
        return textReply(503, "The connector is shutting down.\n");
    };
    // The order matters: onFailed and onConnectionAborted have the same signature, as have
    // onAnswered and onStopped, so swapping either pair would still compile.
    HttpServerEvents events{whileAlive(&ReferenceConnector::onListening), whileAlive(&ReferenceConnector::onFailed),
                            whileAlive(&ReferenceConnector::onAnswered),
                            whileAlive(&ReferenceConnector::onConnectionAborted),
                            whileAlive(&ReferenceConnector::onStopped)};

    // Kept local until the server exists. If its construction throws, neither startPromise nor the
    // state has been touched and the connector is still stopped.
    Promise<void> promise;
    Future<void> started = promise.getFuture();
    try {
        // The new thread may report at once, but its callbacks need the mutex held here. They
        // therefore see startPromise and the starting state already set.
        server = std::make_unique<LoopbackHttpServer>(requestedPort, std::move(handler), std::move(events));
    } catch (const std::exception& error) {
        lastError = std::string("Cannot start the server thread: ") + error.what();
        return failedFuture(lastError);
    }
    startPromise.emplace(std::move(promise));
    state = State::starting;
    requestCount = 0;
    return started;
}

// Decides how a start ends. If stop() came first, the state is already stopping: the port stays 0,
// no profile starts and the start future fails, while onStopped() finishes the run later.
void ReferenceConnector::onListening(std::uint16_t boundPort) {
    std::optional<Promise<void>> promise;
    bool stopRequested = false;
    {
        connector::detail::MutexLock lock(mutex);
        // Swapping with an empty optional leaves startPromise empty, so a later endRun() cannot
        // settle the same promise twice.
        promise.swap(startPromise);
        if (state == State::starting) {
            state = State::running;
            port = boundPort;
            // All configured profiles start here, which is why startConnectionProfile() need not
            // record anything while the connector is starting.
            runningProfiles.insert(profiles.begin(), profiles.end());
        } else {
            stopRequested = true;
        }
    }
    if (!promise) {
        return;
    }
    if (stopRequested) {
        promise->setException(std::make_exception_ptr(std::runtime_error(stoppedBeforeStarted)));
    } else {
        promise->setValue();
    }
}

// After a successful start no promise is pending any more, so the reason then shows up only in
// lastError.
void ReferenceConnector::onFailed(const std::string& reason) { endRun(reason, true); }

void ReferenceConnector::onAnswered() {
    connector::detail::MutexLock lock(mutex);
    ++requestCount;
}

// Concerns a single connection: the state is left alone and the service goes on.
void ReferenceConnector::onConnectionAborted(const std::string& reason) {
    connector::detail::MutexLock lock(mutex);
    lastError = "A connection was closed after an error in its handling: " + reason;
}

// A requested stop is no error, so lastError stays as it is; the text serves only a start that was
// still pending.
void ReferenceConnector::onStopped() { endRun(stoppedBeforeStarted, false); }

// The state becomes stopped before any promise is settled, so a continuation may call start()
// again right away. The server object is left in place, since this can run on one of its own
// threads, which cannot join itself; start() or shutdown() takes it over later.
void ReferenceConnector::endRun(const std::string& startFailure, bool startFailureIsError) {
    std::optional<Promise<void>> promise;
    std::vector<Promise<void>> waiters;
    {
        connector::detail::MutexLock lock(mutex);
        state = State::stopped;
        port = 0;
        runningProfiles.clear();
        if (startFailureIsError) {
            lastError = startFailure;
        }
        promise.swap(startPromise);
        waiters.swap(stopWaiters);
    }
    if (promise) {
        promise->setException(std::make_exception_ptr(std::runtime_error(startFailure)));
    }
    for (auto& waiter : waiters) {
        waiter.setValue();
    }
}

// Only asks the server to stop; the future resolves when endRun() runs. Repeated calls while
// stopping each get their own promise and resolve together.
Future<void> ReferenceConnector::stop() {
    connector::detail::MutexLock lock(mutex);
    switch (state) {
    case State::stopped:
        return connector::makeReadyFuture();
    case State::starting:
    case State::running:
        state = State::stopping;
        // The pointer is set here: start() stores it in the same locked section as the state, and
        // shutdown() takes it away only after its own stop() has left these two states.
        server->requestStop();
        break;
    case State::stopping:
        break;
    }
    stopWaiters.emplace_back();
    return stopWaiters.back().getFuture();
}

// Shares the waiter list with stop() but requests nothing. A start that fails resolves it too, as
// endRun() also serves onFailed().
Future<void> ReferenceConnector::whenStopped() {
    connector::detail::MutexLock lock(mutex);
    if (state == State::stopped) {
        return connector::makeReadyFuture();
    }
    stopWaiters.emplace_back();
    return stopWaiters.back().getFuture();
}

bool ReferenceConnector::shutdown(std::chrono::milliseconds limit) {
    // One deadline for all servers together, not a limit for each: with 500 ms and a first server
    // that takes 300, the second has 200 left. A negative limit counts as 0.
    const auto deadline = std::chrono::steady_clock::now() + std::max(limit, std::chrono::milliseconds(0));
    {
        connector::detail::MutexLock lock(mutex);
        // Must precede stop(); otherwise another thread could start a new run between the stop and
        // the collection of the servers below.
        shutDown = true;
    }
    stop();
    std::vector<std::unique_ptr<LoopbackHttpServer>> servers;
    {
        connector::detail::MutexLock lock(mutex);
        servers = std::move(retiredServers);
        // A moved-from vector has unspecified contents, so it is emptied explicitly.
        retiredServers.clear();
        if (server) {
            servers.push_back(std::move(server));
        }
    }
    bool allFinished = true;
    for (auto& stopping : servers) {
        // Runs without the lock, which the server callbacks need in order to finish. stopAndJoin()
        // stands left of && so that every server is joined even after one has returned false.
        allFinished = stopping->stopAndJoin(deadline) && allFinished;
    }
    return allFinished;
}

// The server of the last run stays until the next start() or shutdown(), so a flush after a stop
// still goes to it.
Future<void> ReferenceConnector::flush() {
    connector::detail::MutexLock lock(mutex);
    if (!server) {
        return connector::makeReadyFuture();
    }
    return server->flush();
}

std::string ReferenceConnector::getName() const { return "Reference connector"; }

std::string ReferenceConnector::getVersion() const { return REFERENCE_CONNECTOR_VERSION; }

bool ReferenceConnector::isRunning() const {
    connector::detail::MutexLock lock(mutex);
    return state == State::running;
}

std::string ReferenceConnector::getState() const {
    connector::detail::MutexLock lock(mutex);
    return nameOf(state);
}

std::string ReferenceConnector::getHost() const {
    connector::detail::MutexLock lock(mutex);
    return state == State::running ? LoopbackHttpServer::host : "";
}

// The port actually bound, as reported to onListening(), not the configured one: with "port" set
// to 0 this gives the free port that was picked.
int ReferenceConnector::getPort() const {
    connector::detail::MutexLock lock(mutex);
    return state == State::running ? port : 0;
}

std::uint64_t ReferenceConnector::getRequestCount() const {
    connector::detail::MutexLock lock(mutex);
    return requestCount;
}

// The path is appended unchanged, without percent-encoding, so the caller has to pass it already
// encoded.
std::string ReferenceConnector::getUrl(const std::string& path) {
    if (path.empty() || path.front() != '/') {
        throw std::invalid_argument("A URL path must begin with '/': \"" + path + "\".");
    }
    connector::detail::MutexLock lock(mutex);
    if (state != State::running) {
        throw std::runtime_error(std::string("The reference connector has no URL while it is ") + nameOf(state) + ".");
    }
    return urlOf(path);
}

bool ReferenceConnector::hasConfigValue(const std::string& key) const {
    connector::detail::MutexLock lock(mutex);
    return config.count(key) != 0;
}

ConfigValue ReferenceConnector::getConfigValue(const std::string& key) const {
    connector::detail::MutexLock lock(mutex);
    const auto found = config.find(key);
    if (found == config.end()) {
        throw std::out_of_range("No configuration value for \"" + key + "\".");
    }
    return found->second;
}

// Sorted by key, as the map keeps them.
std::vector<std::string> ReferenceConnector::getConfigKeys() const {
    connector::detail::MutexLock lock(mutex);
    std::vector<std::string> keys;
    keys.reserve(config.size());
    for (const auto& entry : config) {
        keys.push_back(entry.first);
    }
    return keys;
}

// Goes through setConfigValue() so that removing the profile list also empties it and stops its
// running profiles.
void ReferenceConnector::removeConfigValue(const std::string& key) {
    setConfigValue(key, connector::NullConfigValue{});
}

// Replaces a value and, for the profile list, adjusts what runs. Example while running: the list
// is A, B with B stopped by name, and the new list is B, C. C is added and starts, A stops, and B
// stays stopped because it was configured before.
void ReferenceConnector::setConfigValue(const std::string& key, ConfigValue value) {
    const bool removing = boost::get<connector::NullConfigValue>(&value) != nullptr;
    std::vector<std::string> names;
    // A null value leaves names empty, so removal is handled below as an empty list.
    if (key == profilesKey && !removing) {
        names = profileNames(value);
    }
    connector::detail::MutexLock lock(mutex);
    if (removing) {
        config.erase(key);
    } else {
        // A port is stored unchecked; a wrong one makes the next start() fail, and a running
        // server keeps the port it has.
        config[key] = std::move(value);
    }
    if (key == profilesKey) {
        // Names new to the list start at once while the connector runs.
        std::vector<std::string> added;
        // Must run before profiles is replaced, since isConfiguredProfile() has to look at the old
        // list to tell which names are new.
        if (state == State::running) {
            for (const std::string& name : names) {
                if (!isConfiguredProfile(name)) {
                    added.push_back(name);
                }
            }
        }
        profiles = std::move(names);
        // Now the same check sees the new list. erase() returns the following iterator, so the
        // loop must not advance after a removal.
        for (auto running = runningProfiles.begin(); running != runningProfiles.end();) {
            running = isConfiguredProfile(*running) ? std::next(running) : runningProfiles.erase(running);
        }
        runningProfiles.insert(added.begin(), added.end());
    }
}

std::vector<std::string> ReferenceConnector::getConnectionProfiles() const {
    connector::detail::MutexLock lock(mutex);
    return profiles;
}

// Sorted by name and without duplicates, unlike getConnectionProfiles(), which keeps the
// configured order.
std::vector<std::string> ReferenceConnector::getRunningConnectionProfiles() const {
    connector::detail::MutexLock lock(mutex);
    return {runningProfiles.begin(), runningProfiles.end()};
}

Future<void> ReferenceConnector::startConnectionProfile(const std::string& name) {
    connector::detail::MutexLock lock(mutex);
    if (!isConfiguredProfile(name)) {
        return failedFuture("Cannot start connection profile \"" + name + "\": no such profile is configured.");
    }
    if (state == State::stopped || state == State::stopping) {
        return failedFuture("Cannot start connection profile \"" + name + "\": the reference connector is " +
                            nameOf(state) + "; its profiles run while it runs.");
    }
    // While starting, success is reported without an insert, because onListening() will start
    // every configured profile.
    if (state == State::running) {
        runningProfiles.insert(name);
    }
    return connector::makeReadyFuture();
}

// Lasts for the current run at most: the next start runs all configured profiles again.
Future<void> ReferenceConnector::stopConnectionProfile(const std::string& name) {
    connector::detail::MutexLock lock(mutex);
    if (!isConfiguredProfile(name)) {
        return failedFuture("Cannot stop connection profile \"" + name + "\": no such profile is configured.");
    }
    runningProfiles.erase(name);
    return connector::makeReadyFuture();
}

bool ReferenceConnector::isConnectionProfileRunning(const std::string& name) {
    connector::detail::MutexLock lock(mutex);
    return runningProfiles.count(name) != 0;
}

void ReferenceConnector::setServiceFilter(const connector::ServiceFilter& filter) {
    connector::detail::MutexLock lock(mutex);
    serviceFilter = filter;
}

connector::ServiceFilter ReferenceConnector::getServiceFilter() const {
    connector::detail::MutexLock lock(mutex);
    return serviceFilter;
}

// Keeps the latest error until another replaces it; a later successful start does not clear it.
std::string ReferenceConnector::getLastError() const {
    connector::detail::MutexLock lock(mutex);
    return lastError;
}

// Copies the status under the lock and formats it afterwards, so building the text holds up no
// other caller.
std::string ReferenceConnector::getStatusText() const {
    connector::detail::UniqueMutexLock lock(mutex);
    const ConnectorStatus current = status();
    lock.unlock();
    return statusText(current);
}

// Called from the server's handler; like getStatusText(), it renders without holding the lock.
HttpReply ReferenceConnector::answer(const HttpRequest& request) const {
    connector::detail::UniqueMutexLock lock(mutex);
    const ConnectorStatus current = status();
    lock.unlock();
    return statusReply(request, current);
}

// A missing key means 0, which lets the system pick a port. Errors must be std::runtime_error, the
// one type start() catches around this call.
std::uint16_t ReferenceConnector::configuredPort() const {
    const auto found = config.find(portKey);
    if (found == config.end()) {
        return 0;
    }
    const auto* text = boost::get<std::u16string>(&found->second);
    if (text == nullptr) {
        throw std::runtime_error(std::string("Configuration value \"") + portKey +
                                 "\" must be a text holding a port number from 0 to 65535.");
    }
    // At most five digits keeps std::stoul from overflowing. The empty check is needed because
    // all_of accepts an empty range and std::stoul would then throw std::invalid_argument. "080"
    // gives 80; "+80" and " 80" are refused; "70000" passes here and fails the range check below.
    const bool digitsOnly =
        !text->empty() && text->size() <= 5 &&
        std::all_of(text->begin(), text->end(), [](char16_t unit) { return unit >= u'0' && unit <= u'9'; });
    unsigned long number = 0;
    if (digitsOnly) {
        number = std::stoul(toUtf8(*text));
    }
    if (!digitsOnly || number > 65535) {
        throw std::runtime_error(std::string("Invalid configuration value \"") + portKey + "\": \"" + printable(*text) +
                                 "\" is not a port number from 0 to 65535.");
    }
    return static_cast<std::uint16_t>(number);
}

// The port is 0 outside a run, so callers check for the running state first.
std::string ReferenceConnector::urlOf(const std::string& path) const {
    return std::string("http://") + LoopbackHttpServer::host + ":" + std::to_string(port) + path;
}

bool ReferenceConnector::isConfiguredProfile(const std::string& name) const {
    return std::find(profiles.begin(), profiles.end(), name) != profiles.end();
}

// Runs with the mutex held, so it reads the members directly: getState() or getUrl() would try to
// lock it again.
ConnectorStatus ReferenceConnector::status() const {
    ConnectorStatus current;
    current.name = getName();
    current.version = getVersion();
    current.state = nameOf(state);
    if (state == State::running) {
        current.url = urlOf("/");
    }
    current.requestsAnswered = requestCount;
    for (const auto& profile : profiles) {
        current.profiles.push_back({profile, runningProfiles.count(profile) != 0});
    }
    for (const auto& entry : serviceFilter) {
        current.serviceFilter[entry.first] = {entry.second.first, entry.second.second};
    }
    current.lastError = lastError;
    return current;
}

}  // namespace reference
