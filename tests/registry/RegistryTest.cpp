/*
 * Pins down the registry's rules one at a time: who serves a connector, when a boot happens, when
 * a replaced factory is released and what the lifecycle calls log. The hooks of RecordingFactory
 * run test code inside a factory's operations and destructor, which makes the moments between two
 * registry steps observable. Weak pointers watch lifetimes without extending them. Several tests
 * would hang rather than fail if the registry held its lock while calling or releasing a factory.
 */
#include "RegistryFixture.hpp"

#include <gmock/gmock.h>

#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

namespace registry_test {
namespace {

using connector::detail::getConnectorFactory;
using connector::detail::setConnectorFactory;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Registry = RegistryFixture;

TEST_F(Registry, GetConnectorFactoryOnAnEmptyRegistryBootsAndLogsNothing) {
    // With the counting starter in place, a boot would show as a count above zero instead of
    // touching real bundles.
    countBundleStarts();

    EXPECT_EQ(getConnectorFactory(), nullptr);

    EXPECT_EQ(bundleStarts.load(), 0);
    EXPECT_THAT(records.all(), IsEmpty());
}

TEST_F(Registry, InstalledFactoryServesEveryGetConnectorWithoutBooting) {
    countBundleStarts();
    const auto factory = std::make_shared<RecordingFactory>("installed");
    setConnectorFactory(factory);

    const auto first = connector::getConnector();
    EXPECT_EQ(factory->connectorCalls(), 1);
    // A join shuts the factory down but leaves it installed, so the next getConnector asks the
    // same factory again and needs no boot.
    connector::joinShutdownOrLeak();
    const auto afterShutdown = connector::getConnector();

    EXPECT_EQ(factory->connectorCalls(), 2);
    EXPECT_EQ(first, afterShutdown);
    EXPECT_EQ(first->getName(), "installed");
    EXPECT_EQ(bundleStarts.load(), 0);
    EXPECT_EQ(getConnectorFactory(), factory);
}

TEST_F(Registry, ReplacingClearingAndReinstallingTheFactory) {
    countBundleStarts();
    auto replacement = std::make_shared<RecordingFactory>("replacement");
    std::shared_ptr<connector::detail::ConnectorFactory> seenWhileDestroyed;
    // The inner block ends the test's own strong reference, which leaves the registry as the last
    // owner of the old factory.
    std::weak_ptr<RecordingFactory> watchOld;
    {
        auto old = std::make_shared<RecordingFactory>("old");
        // Calling the registry from the destructor deadlocks if the old
        // factory were released under the registry's lock.
        old->onDestroy = [&seenWhileDestroyed] { seenWhileDestroyed = getConnectorFactory(); };
        watchOld = old;
        setConnectorFactory(old);
        EXPECT_EQ(old->totalCalls(), 0);
    }

    // The old factory is destroyed within this call, after the new one is in place, which is why
    // its destructor already sees the replacement.
    setConnectorFactory(replacement);
    EXPECT_TRUE(watchOld.expired()) << "the registry kept the replaced factory";
    EXPECT_EQ(seenWhileDestroyed, replacement);
    EXPECT_EQ(replacement->totalCalls(), 0);

    setConnectorFactory(nullptr);
    EXPECT_EQ(getConnectorFactory(), nullptr);
    // With the registry empty, getConnector boots once, finds no bundle and throws.
    EXPECT_EQ(thrownMessage([] { connector::getConnector(); }), bootFailure(noBundleReason));
    EXPECT_EQ(bundleStarts.load(), 1);

    // A failed boot leaves nothing behind that blocks a later install: the count stays at 1 and
    // the replacement serves.
    setConnectorFactory(replacement);
    EXPECT_EQ(connector::getConnector()->getName(), "replacement");
    EXPECT_EQ(bundleStarts.load(), 1);
    EXPECT_THAT(replacement->shutdownLimits(), IsEmpty()) << "a replaced or installed factory was shut down";
}

TEST_F(Registry, FactoryReplacedDuringItsGetConnectorApiLivesUntilThatCallReturns) {
    // The two promises hold the reader inside the old factory: "entered" tells the test that the
    // call is running, and "mayReturn" lets it finish. The replacement falls exactly between them.
    std::promise<void> entered;
    std::promise<void> mayReturn;
    std::shared_future<void> released = mayReturn.get_future().share();
    std::thread::id destroyedOn;
    std::shared_ptr<connector::detail::ConnectorFactory> seenWhileDestroyed;
    std::weak_ptr<RecordingFactory> watchOld;
    {
        auto old = std::make_shared<RecordingFactory>("old");
        old->onGetConnectorApi = [&entered, released] {
            // A promise takes a value once, so this factory can serve a single call; a second one
            // would throw here.
            entered.set_value();
            released.wait();
        };
        old->onDestroy = [&] {
            destroyedOn = std::this_thread::get_id();
            seenWhileDestroyed = getConnectorFactory();
        };
        watchOld = old;
        setConnectorFactory(old);
    }
    const auto replacement = std::make_shared<RecordingFactory>("replacement");

    std::shared_ptr<connector::ConnectorApi> served;
    std::thread::id readerId;
    std::thread reader([&served, &readerId] {
        readerId = std::this_thread::get_id();
        served = connector::getConnector();
    });
    entered.get_future().wait();
    setConnectorFactory(replacement);
    // Both observations are taken while the reader is still blocked. Once it may return, the old
    // factory can vanish at any moment.
    const bool aliveDuringCall = !watchOld.expired();
    const auto installedDuringCall = getConnectorFactory();
    mayReturn.set_value();
    // The join also makes the reader's plain writes to served, readerId, destroyedOn and
    // seenWhileDestroyed visible here without a lock.
    reader.join();

    EXPECT_TRUE(aliveDuringCall) << "the factory was released while it was still serving a call";
    EXPECT_EQ(installedDuringCall, replacement);
    EXPECT_EQ(served->getName(), "old");
    EXPECT_TRUE(watchOld.expired()) << "the replaced factory outlived the last call into it";
    // The running call held the last reference, so the destructor runs on the reader's thread and
    // not on the one that replaced the factory.
    EXPECT_EQ(destroyedOn, readerId);
    EXPECT_EQ(seenWhileDestroyed, replacement);
}

TEST_F(Registry, GetConnectorNestedInGetConnectorApiServesTheFactoryInstalledMeanwhile) {
    const auto inner = std::make_shared<RecordingFactory>("inner");
    std::shared_ptr<connector::ConnectorApi> nested;
    bool outerAliveInside = false;
    std::weak_ptr<RecordingFactory> watchOuter;
    {
        auto outer = std::make_shared<RecordingFactory>("outer");
        watchOuter = outer;
        // The hook replaces its own factory in the middle of the call. The nested getConnector is
        // served by "inner", while the outer call still returns what "outer" made.
        outer->onGetConnectorApi = [&] {
            setConnectorFactory(inner);
            nested = connector::getConnector();
            outerAliveInside = !watchOuter.expired();
        };
        setConnectorFactory(outer);
    }

    const auto served = connector::getConnector();

    EXPECT_EQ(served->getName(), "outer");
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->getName(), "inner");
    EXPECT_TRUE(outerAliveInside);
    EXPECT_TRUE(watchOuter.expired()) << "the replaced factory outlived the call it served";
    // One call, the nested one: the outer getConnector did not turn to the new factory after its
    // own had been replaced.
    EXPECT_EQ(inner->connectorCalls(), 1);
}

// One lifecycle call with its expected effects. Without a factory installed, the limits and the
// reset count must stay empty and zero, as the test's factory must not be reached.
struct LifecycleCase {
    const char* name;
    void (*call)();
    // Points at one of the fixture's signature strings, whose spelling depends on the compiler.
    const std::string* signature;
    bool withFactory;
    std::vector<int> shutdownLimits;
    int resetCalls;
};

TEST_F(Registry, JoinShutdownAndResetCallTheFactoryAndTraceThemselves) {
    const LifecycleCase cases[] = {
        {"join without factory", connector::joinShutdownOrLeak, &joinSignature, false, {}, 0},
        {"join with factory", connector::joinShutdownOrLeak, &joinSignature, true, {20000}, 0},
        {"reset without factory", connector::resetAfterShutdownForTesting, &resetSignature, false, {}, 0},
        {"reset with factory", connector::resetAfterShutdownForTesting, &resetSignature, true, {}, 1},
    };
    for (const auto& lifecycle : cases) {
        SCOPED_TRACE(lifecycle.name);
        const auto factory = std::make_shared<RecordingFactory>("lifecycle");
        setConnectorFactory(lifecycle.withFactory ? factory : nullptr);
        // Built anew for each case and after the factory is set, so it holds the records of this
        // one call.
        CapturedRecords captured({"connector"});

        lifecycle.call();

        EXPECT_EQ(factory->shutdownLimits(), lifecycle.shutdownLimits);
        EXPECT_EQ(factory->resetCalls(), lifecycle.resetCalls);
        EXPECT_EQ(factory->connectorCalls(), 0);
        // With a factory three records are expected, enter at depth 0, info at depth 1 and exit at
        // depth 0; without one, just enter and exit. Reset logs the same info text as join.
        std::vector<Record> expected{connectorRecord(DiagnosticSeverity::traceEnter, *lifecycle.signature, 0)};
        if (lifecycle.withFactory) {
            expected.push_back(connectorRecord(DiagnosticSeverity::info, "Shutting down ConnectorFactory", 1));
        }
        expected.push_back(connectorRecord(DiagnosticSeverity::traceExit, *lifecycle.signature, 0));
        const auto logged = captured.all();
        EXPECT_EQ(logged, expected);
        // EXPECT_EQ lets the test go on after a mismatch, so the size is checked before indexing.
        if (lifecycle.withFactory && logged.size() == 3) {
            EXPECT_EQ(logged[1].depth, logged[0].depth + 1);
        }
        EXPECT_EQ(getConnectorFactory(), lifecycle.withFactory ? factory : nullptr) << "the registry changed";
    }
}

TEST_F(Registry, RepeatedJoinsShutDownEachTime) {
    const auto factory = std::make_shared<RecordingFactory>("joined");
    setConnectorFactory(factory);

    connector::joinShutdownOrLeak();
    connector::joinShutdownOrLeak();

    // The registry does not remember an earlier join: the second passes the same limit on to the
    // factory again.
    EXPECT_THAT(factory->shutdownLimits(), ElementsAre(20000, 20000));
}

TEST_F(Registry, FactoryCallingBackIntoTheRegistryFromEveryOperationDoesNotDeadlock) {
    auto factory = std::make_shared<RecordingFactory>("reentrant");
    // Reads and then writes the registry, so it would block if the operation calling it ran under
    // the registry's lock.
    const auto reinstallSelf = [] { setConnectorFactory(getConnectorFactory()); };
    factory->onGetConnectorApi = reinstallSelf;
    factory->onShutdown = reinstallSelf;
    factory->onReset = reinstallSelf;
    bool destroyedWithRegistryReachable = false;
    factory->onDestroy = [&destroyedWithRegistryReachable] {
        setConnectorFactory(getConnectorFactory());
        destroyedWithRegistryReachable = true;
    };
    setConnectorFactory(factory);

    connector::getConnector();
    connector::joinShutdownOrLeak();
    connector::resetAfterShutdownForTesting();
    EXPECT_EQ(getConnectorFactory(), factory);
    // Gives up the test's reference, so that installing "next" releases the last one and runs the
    // destructor hook inside that call.
    factory.reset();
    setConnectorFactory(std::make_shared<RecordingFactory>("next"));

    EXPECT_TRUE(destroyedWithRegistryReachable);
    // The destructor hook reinstalled whatever it found; the name shows that this was already the
    // new factory.
    EXPECT_EQ(getConnectorFactory()->getName(), "next");
}

TEST_F(Registry, FactoryExceptionsReachTheCallerAndLeaveTheFactoryInstalled) {
    const auto factory = std::make_shared<RecordingFactory>("failing");
    // The hooks throw out of the factory's operations. The exact messages checked below show that
    // the registry passes them on without wrapping them as a boot failure.
    factory->onGetConnectorApi = [] { throw std::runtime_error("no connector today"); };
    factory->onShutdown = [] { throw std::runtime_error("cannot stop"); };
    setConnectorFactory(factory);

    EXPECT_EQ(thrownMessage([] { connector::getConnector(); }), "no connector today");
    EXPECT_EQ(thrownMessage([] { connector::joinShutdownOrLeak(); }), "cannot stop");

    EXPECT_EQ(getConnectorFactory(), factory);
    const auto logged = records.on("connector");
    ASSERT_FALSE(logged.empty());
    // The trace closes even while the exception passes through: the exit record carries the "
    // [throw]" mark and is back at depth 0.
    EXPECT_EQ(logged.back(), connectorRecord(DiagnosticSeverity::traceExit, joinSignature + " [throw]", 0));
}

}  // namespace
}  // namespace registry_test
