/*
 * Checks that the factory ties one shared connector to its own shutdown state. Repeated calls hand
 * out the same connector; after shutdown it is still handed out but refuses to start, until
 * resetAfterShutdown makes way for a new one. failureOf turns the outcome of a future into text,
 * empty for success, so the tests compare messages instead of catching exceptions.
 */
#include "Gate.hpp"
#include "HttpTestClient.hpp"
#include "ReferenceConnectorFactory.hpp"
#include "ThrownMessage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace reference {
namespace {

using connector::Future;
using ::testing::HasSubstr;
using test_support::failureOf;
using test_support::Gate;

TEST(ReferenceConnectorFactoryTest, HandsOutOneConnectorUntilResetAfterShutdown) {
    ReferenceConnectorFactory factory;
    const auto first = factory.getConnectorApi();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(factory.getConnectorApi(), first);

    factory.resetAfterShutdown();
    EXPECT_EQ(factory.getConnectorApi(), first) << "a reset before shutdown must keep the connector";

    EXPECT_FALSE(factory.isShutDown());
    factory.shutdown(1000);
    EXPECT_TRUE(factory.isShutDown());
    EXPECT_EQ(factory.getConnectorApi(), first);

    factory.resetAfterShutdown();
    EXPECT_FALSE(factory.isShutDown());
    const auto second = factory.getConnectorApi();
    EXPECT_NE(second, first);
    EXPECT_EQ(failureOf(second->start()), "");
    factory.shutdown(1000);
}

TEST(ReferenceConnectorFactoryTest, ShutdownStopsTheServiceForGood) {
    ReferenceConnectorFactory factory;
    const auto connector = factory.getConnectorApi();
    const auto port = testing::freePort();
    connector->setConfig("port", std::to_string(port));
    ASSERT_EQ(failureOf(connector->start()), "");
    // Taken while the service runs: on a stopped connector this future resolves too, and would
    // then prove nothing about shutdown.
    Future<void> stopped = connector->whenStopped();

    factory.shutdown(5000);
    EXPECT_EQ(failureOf(std::move(stopped)), "");
    EXPECT_FALSE(connector->isRunning());
    EXPECT_FALSE(testing::canConnect("127.0.0.1", port));
    EXPECT_THAT(failureOf(connector->start()), HasSubstr("shut down"));
    factory.shutdown(5000);
}

TEST(ReferenceConnectorFactoryTest, ShutdownWithoutAConnectorLeavesNoneToStart) {
    ReferenceConnectorFactory factory;
    // No connector exists yet, so there is nothing to wait for, but the state must still bar the
    // one created below.
    factory.shutdown(0);
    EXPECT_TRUE(factory.isShutDown());
    EXPECT_THAT(failureOf(factory.getConnectorApi()->start()), HasSubstr("shut down"));
}

TEST(ReferenceConnectorFactoryTest, ShutdownLeavesABusyThreadBehindAndSaysSo) {
    ReferenceConnectorFactory factory;
    const auto connector = factory.getConnectorApi();
    ASSERT_EQ(failureOf(connector->start()), "");
    // A continuation of whenStopped runs on the server thread and keeps it
    // busy past the limit.
    Gate release;
    Future<void> blocked = connector->whenStopped().then([&](Future<void>&) { release.wait(); });

    ::testing::internal::CaptureStderr();
    factory.shutdown(100);
    const std::string reported = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(reported, HasSubstr("did not finish within 100 ms"));
    EXPECT_TRUE(factory.isShutDown());
    EXPECT_FALSE(connector->isRunning());

    // Opened only after the checks, so the thread stays busy for the whole 100 ms limit. Waiting
    // for `blocked` then keeps `release` alive until the continuation that refers to it has
    // finished.
    release.open();
    EXPECT_EQ(failureOf(std::move(blocked)), "");
}

}  // namespace
}  // namespace reference
