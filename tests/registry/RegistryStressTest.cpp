/*
 * Hammers the registry from many threads with a pseudo-random mix of serving, reading, replacing
 * and shutting down, then balances counters kept on both sides. Factories count the calls they
 * serve and their own lifetime, while the threads count connectors received and boots that failed.
 * The totals are compared after all threads are joined, when nothing changes them any more.
 */
#include "RegistryFixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <stdexcept>
#include <thread>

namespace registry_test {
namespace {

using connector::detail::getConnectorFactory;
using connector::detail::setConnectorFactory;

using RegistryStress = RegistryFixture;

// Fifteen threads mix every entry point while factories call back into the
// registry from their operations and destructors. Invariants: nothing
// deadlocks, every failure is one the registry defines, each connector handed
// out was asked of a factory exactly once, each failed boot was logged, and
// every replaced factory is released once nobody uses it.
TEST_F(RegistryStress, MixedEntryPointsFromManyThreadsWithReentrantFactories) {
    constexpr int threadCount = 15;
    constexpr int rounds = 4000;
    const std::string bootFailed = bootFailure(noBundleReason);
    // No boot can find a bundle now, so getConnector on an empty registry fails with a known
    // message instead of installing a factory.
    countBundleStarts();
    // Joins also write trace and info records. With errors alone enabled, the records left on
    // "connector" can be matched one to one with failed boots.
    platform::DiagnosticLogger::setEnabledLevels(DiagnosticSeverity::error);

    std::atomic<int> connectorsServed{0};
    std::atomic<int> factoriesAlive{0};
    // The hooks refer to the two counters above, so the factories must be gone before these leave
    // scope.
    const auto makeFactory = [&connectorsServed, &factoriesAlive](const std::string& name) {
        auto factory = std::make_shared<RecordingFactory>(name);
        ++factoriesAlive;
        factory->onGetConnectorApi = [&connectorsServed] {
            ++connectorsServed;
            getConnectorFactory();
        };
        // Reading and setting are two separate steps, so another thread may install a factory in
        // between and see it replaced by the earlier one.
        factory->onShutdown = [] { setConnectorFactory(getConnectorFactory()); };
        factory->onDestroy = [&factoriesAlive] {
            getConnectorFactory();
            --factoriesAlive;
        };
        return factory;
    };
    std::array<std::shared_ptr<RecordingFactory>, 4> pool;
    for (std::size_t index = 0; index < pool.size(); ++index) {
        pool[index] = makeFactory("pooled " + std::to_string(index));
    }

    std::atomic<int> connectorsReceived{0};
    std::atomic<int> failedBoots{0};
    std::atomic<int> unexpectedFailures{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < threadCount; ++thread) {
        threads.emplace_back([&, thread] {
            // Each thread has its own fixed seed and so repeats its sequence of choices in every
            // run; just the interleaving differs. Unsigned arithmetic wraps by definition.
            unsigned state = 2654435761u * static_cast<unsigned>(thread + 1);
            for (int round = 0; round < rounds; ++round) {
                state = state * 1664525u + 1013904223u;
                // With a 32-bit unsigned this keeps the top eight bits, 0 to 255, which vary
                // better than the low bits of such a generator.
                const unsigned choice = state >> 24;
                try {
                    switch (choice % 4) {
                    case 0:
                        if (connector::getConnector()) {
                            ++connectorsReceived;
                        }
                        break;
                    case 1:
                        getConnectorFactory();
                        break;
                    case 2:
                        // Of the remainders 2, 6, 10 and 14 that reach this case, 2 empties the
                        // registry, 6 installs a factory the pool does not hold, and the other two
                        // take a pooled one.
                        if (choice % 16 == 2) {
                            setConnectorFactory(nullptr);
                        } else if (choice % 16 == 6) {
                            setConnectorFactory(makeFactory("transient"));
                        } else {
                            setConnectorFactory(pool[(choice / 4) % pool.size()]);
                        }
                        break;
                    default:
                        connector::joinShutdownOrLeak();
                        break;
                    }
                } catch (const std::runtime_error& error) {
                    const std::string message = error.what();
                    if (message == bootFailed) {
                        ++failedBoots;
                    } else if (message != "ConnectorFactory is not initialized.") {
                        ++unexpectedFailures;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    EXPECT_EQ(unexpectedFailures.load(), 0);
    EXPECT_EQ(connectorsReceived.load(), connectorsServed.load());
    EXPECT_GT(connectorsReceived.load(), 0);
    EXPECT_GT(failedBoots.load(), 0) << "the mix never booted";
    EXPECT_EQ(static_cast<int>(records.on("connector").size()), failedBoots.load());
    for (const auto& factory : pool) {
        for (const int limit : factory->shutdownLimits()) {
            ASSERT_EQ(limit, 20000);
        }
    }
    const auto installed = getConnectorFactory();
    // A transient factory may be the last one installed. It is then rightly alive beside the four
    // pooled ones, making five.
    const bool transientInstalled = installed && std::find(pool.begin(), pool.end(), installed) == pool.end();
    EXPECT_EQ(factoriesAlive.load(), static_cast<int>(pool.size()) + (transientInstalled ? 1 : 0))
        << "a replaced factory was never released";
    setConnectorFactory(nullptr);  // its destructor counts on factoriesAlive
}

}  // namespace
}  // namespace registry_test
