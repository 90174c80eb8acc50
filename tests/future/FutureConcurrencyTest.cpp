// Races resolution against then and get from several threads, round after
// round, and checks every round that each continuation ran exactly once and
// every waiter saw the outcome the producer chose.
#include "FutureTestSupport.hpp"

#include <connector/Future.hpp>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace connector::testing {
namespace {

// Lets a fixed set of threads start each round together.
class RoundBarrier {
public:
    explicit RoundBarrier(int partyCount) : parties(partyCount) {}

    void arriveAndWait() {
        const int current = generation.load(std::memory_order_acquire);
        if (arrived.fetch_add(1, std::memory_order_acq_rel) + 1 == parties) {
            arrived.store(0, std::memory_order_relaxed);
            generation.fetch_add(1, std::memory_order_release);
            return;
        }
        while (generation.load(std::memory_order_acquire) == current) {
            std::this_thread::yield();
        }
    }

private:
    const int parties;
    std::atomic<int> arrived{0};
    std::atomic<int> generation{0};
};

// What happened to a future, seen through get.
enum class Outcome { None, Value, Failure, Invalid, Other };

Outcome outcomeOf(const std::function<void()>& action) {
    try {
        action();
        return Outcome::Value;
    } catch (const std::runtime_error& error) {
        return std::string(error.what()) == kInvalidFuture ? Outcome::Invalid : Outcome::Failure;
    } catch (...) {
        return Outcome::Other;
    }
}

struct Round {
    bool fail = false;

    Promise<void> chained;  // resolved while a continuation is attached to it
    Future<void> chainedFuture;
    std::atomic<int> chainedRuns{0};
    Outcome chainedSourceSeen = Outcome::None;
    Outcome chainedResultSeen = Outcome::None;

    Promise<void> waited;  // resolved while another thread waits in get
    Future<void> waitedFuture;
    Outcome waitedSeen = Outcome::None;

    Promise<void> contested;  // two threads call then on the same future object
    Future<void> contestedFuture;
    std::atomic<int> contestedRuns{0};
    Outcome contestedThenSeen[2] = {Outcome::None, Outcome::None};

    explicit Round(bool failing)
        : fail(failing),
          chainedFuture(chained.getFuture()),
          waitedFuture(waited.getFuture()),
          contestedFuture(contested.getFuture()) {}
};

void resolve(Promise<void>& promise, bool fail) {
    if (fail) {
        promise.setException(std::make_exception_ptr(std::runtime_error("round failed")));
    } else {
        promise.setValue();
    }
}

void contest(Round& round, int slot) {
    round.contestedThenSeen[slot] = outcomeOf([&round] {
        round.contestedFuture.then([&round](Future<void>&) { ++round.contestedRuns; }).get();
    });
}

TEST(FutureConcurrencyTest, ResolutionRacesThenAndGet) {
#if defined(__SANITIZE_THREAD__)
    constexpr int kRounds = 300;
#else
    constexpr int kRounds = 3000;
#endif
    constexpr int kWorkers = 4;
    RoundBarrier barrier(kWorkers + 1);
    std::unique_ptr<Round> round;
    std::atomic<bool> finished{false};

    const std::function<void(Round&)> roles[kWorkers] = {
        [](Round& r) {
            resolve(r.chained, r.fail);
            resolve(r.waited, r.fail);
            resolve(r.contested, r.fail);
        },
        [](Round& r) {
            Future<void> result = r.chainedFuture.then([&r](Future<void>& source) {
                ++r.chainedRuns;
                try {
                    source.get();
                    r.chainedSourceSeen = Outcome::Value;
                } catch (...) {
                    r.chainedSourceSeen = Outcome::Failure;
                    throw;
                }
            });
            r.chainedResultSeen = outcomeOf([&result] { result.get(); });
            contest(r, 0);
        },
        [](Round& r) { r.waitedSeen = outcomeOf([&r] { r.waitedFuture.get(); }); },
        [](Round& r) { contest(r, 1); },
    };

    std::vector<std::thread> workers;
    for (const auto& role : roles) {
        workers.emplace_back([&barrier, &round, &finished, &role] {
            for (;;) {
                barrier.arriveAndWait();
                if (finished.load()) {
                    return;
                }
                role(*round);
                barrier.arriveAndWait();
            }
        });
    }

    for (int index = 0; index < kRounds; ++index) {
        round = std::make_unique<Round>(index % 2 == 1);
        barrier.arriveAndWait();
        barrier.arriveAndWait();

        const Outcome expected = round->fail ? Outcome::Failure : Outcome::Value;
        EXPECT_EQ(1, round->chainedRuns.load()) << "round " << index;
        EXPECT_EQ(expected, round->chainedSourceSeen) << "round " << index;
        EXPECT_EQ(expected, round->chainedResultSeen) << "round " << index;
        EXPECT_EQ(expected, round->waitedSeen) << "round " << index;
        EXPECT_EQ(1, round->contestedRuns.load()) << "round " << index;
        const Outcome first = round->contestedThenSeen[0];
        const Outcome second = round->contestedThenSeen[1];
        EXPECT_TRUE((first == Outcome::Value && second == Outcome::Invalid) ||
                    (first == Outcome::Invalid && second == Outcome::Value))
            << "round " << index;
        if (HasFailure()) {
            break;  // one failing round says enough; stop the workers cleanly
        }
    }

    finished = true;
    barrier.arriveAndWait();
    for (auto& worker : workers) {
        worker.join();
    }
}

}  // namespace
}  // namespace connector::testing
