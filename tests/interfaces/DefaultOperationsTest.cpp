/*
 * Calls the operations that MockConnector leaves to ConnectorApi, so that the inherited bodies
 * run, and checks their outcome: failed futures from the profile operations, a ready one from
 * flush, and no mocked call from the service filter.
 */
#include "MockConnector.hpp"
#include "ThrownMessage.hpp"

#include <connector/ConnectorApi.hpp>

#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace connector::testing {
namespace {

using ::testing::StrictMock;

// None of the defaults may call an operation of the implementation, so a
// strict mock with no expectations stands in for it.
TEST(DefaultOperationsTest, ConnectionProfilesReportNotImplementedThroughTheFuture) {
    StrictMock<MockConnector> connector;
    for (const std::string name : {"", "main", "other profile"}) {
        Future<void> started;
        Future<void> stopped;
        ASSERT_NO_THROW(started = connector.startConnectionProfile(name));
        ASSERT_NO_THROW(stopped = connector.stopConnectionProfile(name));
        for (Future<void>* result : {&started, &stopped}) {
            // The failure has to travel in the future, since the calls above may not throw
            // themselves; get() rethrows the stored exception here. Both assertions above leave
            // the test if a call throws, so no unassigned future is read.
            EXPECT_EQ(test_support::thrownMessage<std::runtime_error>([result] { result->get(); }), "Not implemented")
                << name;
        }
        EXPECT_FALSE(connector.isConnectionProfileRunning(name));
    }
}

TEST(DefaultOperationsTest, FlushIsReadyAndServiceFilterIsIgnored) {
    StrictMock<MockConnector> connector;
    EXPECT_NO_THROW(connector.flush().get());
    connector.setServiceFilter(ServiceFilter{{"http", {"localhost", true}}, {"", {"", false}}});
    connector.setServiceFilter(ServiceFilter());
}

}  // namespace
}  // namespace connector::testing
