// runMain and stopMain seen from outside the process. driver_probe runs
// runMain on the probe connector; each case picks how the connector behaves,
// scripts when the start resolves and how the stop request comes, and checks
// standard output byte for byte, standard error line by line, the calls the
// connector received (in order) and the exit status.
#include "ChildProcess.hpp"
#include "FileLines.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

namespace {

using test_support::ChildProcess;
using test_support::linesOf;
using testing::ElementsAreArray;
using testing::Matcher;
using testing::StartsWith;

// Applies to each waiting step separately and again to the final exit, so a long script may take
// longer than this in total.
constexpr std::chrono::seconds stepTimeout{30};

// These texts carry no line feed because waitForOutputLine compares lines without it; text() adds
// it for the comparison of the full output.
const std::string starting = "The server is starting.";
const std::string running = "The server is running.";
const std::string url = "URL: http://probe.test/";
const std::string shuttingDown = "Shutting down";
const std::string shutDown = "Shut down successfully";
// Goes to standard error, unlike the lines above, and ends the expected errors of each case with
// status 255.
const std::string failed = "Error starting or running.";

// The last line gets its line feed too, and an empty list gives an empty string: {"a", "b"}
// becomes "a\nb\n". A case whose output stops in the middle of a line appends that rest itself.
std::string text(const std::vector<std::string>& lines) {
    std::string result;
    for (const std::string& line : lines) {
        result += line + "\n";
    }
    return result;
}

// Joins event lists as well as scripts, in the order given. T is deduced from the arguments that
// already are vectors, and a braced list beside them takes the same type, so a call needs at least
// one real vector.
template <typename T>
std::vector<T> concat(std::initializer_list<std::vector<T>> parts) {
    std::vector<T> result;
    for (const auto& part : parts) {
        result.insert(result.end(), part.begin(), part.end());
    }
    return result;
}

// What runMain always does first, and a clean stop after a stop request.
const std::vector<std::string> configured = {"filter", "config connectionProfiles=[probe-profile]", "start"};
// The last entry is written by driver_probe itself, after runMain has returned; the others are
// recorded while it is still running.
const std::vector<std::string> cleanStop = {"stop", "shutdown 200", "bundle stopped", "runMain returned 0"};

// One action of a script. `text` is the awaited line, the command or the event, depending on
// `kind`; `signalNumber` counts only for `signal`.
struct Step {
    enum Kind { waitLine, send, signal, waitEvent, note } kind;
    std::string text;
    int signalNumber = 0;
};

Step waitFor(const std::string& line) { return {Step::waitLine, line}; }
// The line is read by readCommands in driver_probe, so it must be one of the commands known there,
// such as "stop", "resolve ok" or "next".
Step command(const std::string& line) { return {Step::send, line}; }
Step deliver(int signalNumber) { return {Step::signal, {}, signalNumber}; }
Step waitForEvent(const std::string& event) { return {Step::waitEvent, event}; }
// Appends `event` to the event log after a pause that lets a signal sent just
// before reach its handler.
Step note(const std::string& event) { return {Step::note, event}; }

// The usual script: the start succeeds, then `stop` ends the run.
std::vector<Step> startThen(Step stop) { return {waitFor(starting), command("resolve ok"), waitFor(url), stop}; }

// The cases are filled in by position, so a new field belongs at the end with a default, as `root`
// shows, or each case has to change.
struct DriverCase {
    // Becomes part of the test name and of the event file's name, so it must be unique and made of
    // letters and digits.
    std::string name;
    std::string mode;  // PROBE_CONNECTOR
    std::vector<std::string> arguments;
    std::vector<Step> script;
    std::string output;
    // Matchers, because one message is only known by its beginning; plain strings convert to an
    // equality match.
    std::vector<Matcher<std::string>> errors;
    std::vector<std::string> events;  // up to the last return of runMain
    int status;
    std::string root = PROBE_ROOT;
};

void PrintTo(const DriverCase& driverCase, std::ostream* stream) { *stream << driverCase.name; }

// Rereads the whole file on each pass and accepts the line anywhere in it. An event that has
// already occurred is therefore found at once, so this cannot wait for a second occurrence.
bool waitForEventLine(const std::string& path, const std::string& event) {
    const auto deadline = std::chrono::steady_clock::now() + stepTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<std::string> events = linesOf(path);
        if (std::find(events.begin(), events.end(), event) != events.end()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class ServerDriverProcess : public testing::TestWithParam<DriverCase> {};

TEST_P(ServerDriverProcess, WritesTheExpectedLinesAndCallsAndExitsWithItsStatus) {
    const DriverCase& driverCase = GetParam();
    // Each case has its own file, so cases run in parallel do not mix their events.
    const std::string eventsPath = std::string(EVENTS_DIR) + "server_driver_" + driverCase.name + ".events";
    // An old file would do more than spoil the final comparison: its lines could satisfy a
    // waitEvent step before the child has done anything.
    std::remove(eventsPath.c_str());

    ChildProcess child(DRIVER_PROBE, driverCase.arguments,
                       {{"CONNECTOR_ROOT", driverCase.root},
                        {"CONNECTOR_LOG", "none"},
                        {"PROBE_CONNECTOR", driverCase.mode},
                        {"PROBE_EVENTS", eventsPath}});
    for (const Step& step : driverCase.script) {
        // Stays true for the steps that only act; just the two waiting kinds can fail.
        bool done = true;
        switch (step.kind) {
        case Step::waitLine:
            done = child.waitForOutputLine(step.text, stepTimeout);
            break;
        case Step::send:
            child.send(step.text);
            break;
        case Step::signal:
            child.signalWhenWaiting(step.signalNumber);
            break;
        case Step::waitEvent:
            done = waitForEventLine(eventsPath, step.text);
            break;
        case Step::note:
            // Gives the signal delivered before this step time to be handled while the connector
            // is still held up; the line written next may let it go on.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // The temporary stream is flushed and closed at the end of the statement, so the probe
            // can see the line immediately. Append mode keeps the events the child has written.
            std::ofstream(eventsPath, std::ios::app) << step.text << "\n";
            break;
        }
        if (!done) {
            // Not fatal, so the script is abandoned but the child is still collected and its
            // output compared, which shows how far it got.
            ADD_FAILURE() << "gave up waiting for '" << step.text << "'";
            break;
        }
    }
    // Closing the input is part of what ends the child: driver_probe joins its command thread
    // before it returns, and that thread reads until the input ends.
    const std::optional<int> status = child.waitForExit(stepTimeout);

    ASSERT_TRUE(status.has_value()) << "driver_probe did not exit; output:\n" << child.output() << child.errors();
    EXPECT_EQ(child.output(), driverCase.output);
    EXPECT_THAT(ChildProcess::lines(child.errors()), ElementsAreArray(driverCase.errors));
    std::vector<std::string> events = linesOf(eventsPath);
    // What follows the last return (the library's unload) is not the driver's.
    const auto lastReturn = std::find_if(events.rbegin(), events.rend(), [](const std::string& event) {
        // A search backwards limited to position 0 matches only at the start, so this tests for a
        // prefix whatever the returned number is.
        return event.rfind("runMain returned", 0) == 0;
    });
    // base() refers to the element after the one found, so the return itself is kept: of {"stop",
    // "runMain returned 0", "x"} only "x" goes. Without any return it equals begin(), the list
    // becomes empty and the comparison below fails.
    events.erase(lastReturn.base(), events.end());
    EXPECT_THAT(events, ElementsAreArray(driverCase.events));
    // An exit status keeps only the low eight bits, so a runMain result of -1 is seen here as 255.
    EXPECT_EQ(*status, driverCase.status);
}

std::vector<DriverCase> driverCases() {
    // The order for a start that is still pending when runMain begins to wait. A start that has
    // already resolved puts the starting line third, as StartAlreadySucceeded spells out.
    const std::string normalRun = text({starting, running, url, shuttingDown, shutDown});
    const auto signalled = [&](int number) {
        return text({starting, running, url, "Signal received: " + std::to_string(number), shuttingDown, shutDown});
    };
    // What the connector has seen once the URL was asked for; the cases that get this far add
    // their own ending.
    const std::vector<std::string> started = concat({configured, {"start succeeds", "getUrl /"}});
    // A stop request during a pending start does not cancel it: the start is awaited, and its
    // result decides between a normal stop and status 255. After a failed start there is no "stop"
    // event, only the factory's shutdown. GetUrlThrows ends its output with an unfinished "URL: ",
    // since the prefix is written before the call that throws. SignalBetweenRuns writes out its
    // last stop instead of using cleanStop, because it expects no "bundle stopped" before that
    // return.
    return {
        {"StoppedByStopMain",
         "gated",
         {},
         startThen(command("stop")),
         normalRun,
         {},
         concat({started, {"stopMain"}, cleanStop}),
         0},
        {"StoppedBySigint", "gated", {}, startThen(deliver(SIGINT)), signalled(2), {}, concat({started, cleanStop}), 0},
        {"StoppedBySigterm",
         "gated",
         {},
         startThen(deliver(SIGTERM)),
         signalled(15),
         {},
         concat({started, cleanStop}),
         0},
        // The signal comes while "URL: " waits for getUrl; its line follows the URL's.
        {"SignalWhileGetUrlRuns",
         "url-waits",
         {},
         {waitFor(starting), command("resolve ok"), waitForEvent("getUrl /"), deliver(SIGTERM),
          note("getUrl released")},
         signalled(15),
         {},
         concat({started, {"getUrl released"}, cleanStop}),
         0},
        {"StartFails",
         "gated",
         {},
         {waitFor(starting), command("resolve fail")},
         text({starting}),
         {"probe start failed", failed},
         concat({configured, {"start fails", "shutdown 200", "runMain returned -1"}}),
         255},
        {"StartAlreadySucceeded",
         "ready",
         {},
         {waitFor(url), command("stop")},
         text({running, url, starting, shuttingDown, shutDown}),
         {},
         concat({configured, {"getUrl /", "stopMain"}, cleanStop}),
         0},
        {"StopWhileStartPendingThenSuccess",
         "gated",
         {},
         {waitFor(starting), command("stop"), command("resolve ok")},
         normalRun,
         {},
         concat({configured, {"stopMain", "start succeeds", "getUrl /"}, cleanStop}),
         0},
        {"StopWhileStartPendingThenFailure",
         "gated",
         {},
         {waitFor(starting), command("stop"), command("resolve fail")},
         text({starting}),
         {"probe start failed", failed},
         concat({configured, {"stopMain", "start fails", "shutdown 200", "runMain returned -1"}}),
         255},
        {"GetUrlThrows",
         "url-throws",
         {},
         {waitFor(starting), command("resolve ok")},
         text({starting, running}) + "URL: ",
         {"probe getUrl failed", failed},
         concat({started, {"shutdown 200", "runMain returned -1"}}),
         255},
        {"NonStandardException",
         "start-throws-int",
         {},
         {},
         "",
         {"Caught an exception.", failed},
         concat({configured, {"shutdown 200", "runMain returned -1"}}),
         255},
        {"InvalidStartFuture",
         "invalid-future",
         {},
         {},
         "",
         {"Future state isn't valid!", failed},
         concat({configured, {"shutdown 200", "runMain returned -1"}}),
         255},
        {"StopFails",
         "stop-fails",
         {},
         startThen(command("stop")),
         text({starting, running, url, shuttingDown}),
         {"probe stop failed", failed},
         concat({started, {"stopMain", "stop", "shutdown 200", "runMain returned -1"}}),
         255},
        {"FactoryShutdownFails",
         "shutdown-fails-once",
         {},
         startThen(command("stop")),
         text({starting, running, url, shuttingDown}),
         {"probe shutdown failed", failed},
         concat({started, {"stopMain", "stop", "shutdown 200", "shutdown 200", "runMain returned -1"}}),
         255},
        {"NoConnector",
         "no-connector",
         {},
         {},
         "",
         {"ConnectorFactory returned no connector.", failed},
         {"shutdown 200", "runMain returned -1"},
         255},
        {"NoBootstrapBundle",
         "gated",
         {},
         {},
         "",
         {StartsWith("Unable to initialize Connector: "), failed},
         {"runMain returned -1"},
         255,
         EMPTY_ROOT},
        {"StopMainBeforeRunMainIsForgotten",
         "gated",
         {"--stop-first"},
         startThen(command("stop")),
         normalRun,
         {},
         concat({{"early stopMain"}, started, {"stopMain"}, cleanStop}),
         0},
        // A signal after the return is still handled, and does not end the next run.
        {"SignalBetweenRuns",
         "gated",
         {"--runs", "2"},
         concat({startThen(command("stop")),
                 {waitForEvent("runMain returned 0"), deliver(SIGINT), waitFor("Signal received: 2"), command("next")},
                 startThen(command("stop"))}),
         normalRun + text({"Signal received: 2"}) + normalRun,
         {},
         concat(
             {started, {"stopMain"}, cleanStop, started, {"stopMain", "stop", "shutdown 200", "runMain returned 0"}}),
         0},
    };
}

// The generator replaces the default numbering, so a failure or a test filter names the case
// directly.
INSTANTIATE_TEST_SUITE_P(Cases, ServerDriverProcess, testing::ValuesIn(driverCases()),
                         [](const testing::TestParamInfo<DriverCase>& param) { return param.param.name; });

}  // namespace
