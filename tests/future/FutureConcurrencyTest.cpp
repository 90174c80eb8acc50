// Races resolution against then and get from several threads, round after
// round, and checks every round that each continuation ran exactly once and
// every waiter saw the outcome the producer chose.
#include "FutureTestSupport.hpp"

#include <connector/Future.hpp>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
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

// One thread per role. Each round runs every role once, all at the same
// time, on the state given to run(), which returns when all of them are done.
template <typename State>
class LockstepRoles {
public:
    explicit LockstepRoles(std::vector<std::function<void(State&)>> roleList)
        : roles(std::move(roleList)), barrier(static_cast<int>(roles.size()) + 1) {
        for (const auto& role : roles) {
            threads.emplace_back([this, &role] {
                for (;;) {
                    barrier.arriveAndWait();
                    if (finished.load()) {
                        return;
                    }
                    role(*current);
                    barrier.arriveAndWait();
                }
            });
        }
    }
    LockstepRoles(const LockstepRoles&) = delete;
    LockstepRoles& operator=(const LockstepRoles&) = delete;

    ~LockstepRoles() {
        finished = true;
        barrier.arriveAndWait();
        for (auto& thread : threads) {
            thread.join();
        }
    }

    void run(State& state) {
        current = &state;
        barrier.arriveAndWait();
        barrier.arriveAndWait();
    }

private:
    const std::vector<std::function<void(State&)>> roles;
    RoundBarrier barrier;
    State* current = nullptr;
    std::atomic<bool> finished{false};
    std::vector<std::thread> threads;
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

    Promise<void> dropped;  // its continuation's future is chained, then dropped
    Future<void> droppedChain;
    std::atomic<int> droppedRuns{0};
    Outcome droppedResultSeen = Outcome::None;

    Promise<void> raced;  // resolved by two threads at once, with no future out
    Outcome racedSeen[2] = {Outcome::None, Outcome::None};

    Promise<void> contested;  // two threads call then on the same future object
    Future<void> contestedFuture;
    std::atomic<int> contestedRuns{0};
    Outcome contestedThenSeen[2] = {Outcome::None, Outcome::None};

    explicit Round(bool failing)
        : fail(failing),
          chainedFuture(chained.getFuture()),
          waitedFuture(waited.getFuture()),
          droppedChain(dropped.getFuture().then([](Future<void>& source) { source.get(); })),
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
    round.contestedThenSeen[slot] =
        outcomeOf([&round] { round.contestedFuture.then([&round](Future<void>&) { ++round.contestedRuns; }).get(); });
}

TEST(FutureConcurrencyTest, ResolutionRacesThenAndGet) {
#if defined(__SANITIZE_THREAD__)
    constexpr int kRounds = 300;
#else
    constexpr int kRounds = 3000;
#endif
    std::unique_ptr<Round> round;
    LockstepRoles<Round> workers({
        [](Round& r) {
            r.racedSeen[0] = outcomeOf([&r] { r.raced.setValue(); });
            resolve(r.chained, r.fail);
            resolve(r.waited, r.fail);
            resolve(r.dropped, r.fail);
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
        [](Round& r) {
            // Once this thread lets go of that future, the continuation's
            // promise may be its state's only owner while it resolves it.
            Future<void> result = Future<void>(std::move(r.droppedChain)).then([&r](Future<void>& source) {
                ++r.droppedRuns;
                source.get();
            });
            r.waitedSeen = outcomeOf([&r] { r.waitedFuture.get(); });
            r.droppedResultSeen = outcomeOf([&result] { result.get(); });
        },
        [](Round& r) {
            r.racedSeen[1] = outcomeOf([&r] { resolve(r.raced, true); });
            contest(r, 1);
        },
    });

    for (int index = 0; index < kRounds; ++index) {
        round = std::make_unique<Round>(index % 2 == 1);
        workers.run(*round);

        const Outcome expected = round->fail ? Outcome::Failure : Outcome::Value;
        EXPECT_EQ(1, round->chainedRuns.load()) << "round " << index;
        EXPECT_EQ(expected, round->chainedSourceSeen) << "round " << index;
        EXPECT_EQ(expected, round->chainedResultSeen) << "round " << index;
        EXPECT_EQ(expected, round->waitedSeen) << "round " << index;
        EXPECT_EQ(1, round->droppedRuns.load()) << "round " << index;
        EXPECT_EQ(expected, round->droppedResultSeen) << "round " << index;
        // Exactly one resolution succeeds, and its outcome is the state's.
        const bool valueWon = round->racedSeen[0] == Outcome::Value;
        const bool failureWon = round->racedSeen[1] == Outcome::Value;
        EXPECT_NE(valueWon, failureWon) << "round " << index;
        if (valueWon != failureWon) {
            EXPECT_EQ(valueWon ? Outcome::Value : Outcome::Failure, outcomeOf([&] { round->raced.getFuture().get(); }))
                << "round " << index;
        }
        EXPECT_EQ(1, round->contestedRuns.load()) << "round " << index;
        const Outcome first = round->contestedThenSeen[0];
        const Outcome second = round->contestedThenSeen[1];
        EXPECT_TRUE((first == Outcome::Value && second == Outcome::Invalid) ||
                    (first == Outcome::Invalid && second == Outcome::Value))
            << "round " << index;
        if (HasFailure()) {
            break;  // one failing round says enough; the workers stop cleanly
        }
    }
}

enum class MoveKind { Construction, Assignment };

// One thread calls then on `source` while another moves it away.
struct MoveContest {
    explicit MoveContest(MoveKind how) : kind(how) { promise.setValue(); }

    Future<void>& moved() { return kind == MoveKind::Construction ? *constructed : assigned; }

    MoveKind kind;
    Promise<void> promise;
    Future<void> source = promise.getFuture();
    std::optional<Future<void>> constructed;
    Future<void> assigned;
    std::atomic<int> callableRuns{0};
    Outcome thenSeen = Outcome::None;
};

// Why a finished contest broke the rule that exactly one of then and the move
// proceeds; empty when it kept it.
std::string brokenRuleOf(MoveContest& contest) {
    const bool thenWon = contest.thenSeen == Outcome::Value;
    const bool moveWon = contest.moved().isValid();
    if (thenWon == moveWon) {
        return thenWon ? "then and the move both proceeded" : "neither then nor the move proceeded";
    }
    if (thenWon) {
        if (contest.callableRuns.load() != 1) {
            return "the callable of the winning then ran " + std::to_string(contest.callableRuns.load()) + " times";
        }
        if (stateOf(contest.source) == nullptr || stateOf(contest.moved()) != nullptr) {
            return "the losing move took the state that then was using";
        }
        return {};
    }
    if (contest.thenSeen != Outcome::Invalid) {
        return "the losing then was not told the future is invalid";
    }
    if (contest.callableRuns.load() != 0) {
        return "the callable of the losing then ran";
    }
    if (outcomeOf([&contest] { contest.moved().get(); }) != Outcome::Value) {
        return "the future that won the move cannot be waited on";
    }
    return {};
}

// Runs the contest round after round; the exit status of a child process
// that reports the first broken round on standard error.
int contestThenAgainstMove(MoveKind kind) {
#if defined(__SANITIZE_THREAD__)
    constexpr int kRounds = 2000;
#else
    constexpr int kRounds = 20000;
#endif
    std::unique_ptr<MoveContest> contest;
    LockstepRoles<MoveContest> contenders({
        [](MoveContest& c) {
            c.thenSeen = outcomeOf([&c] { c.source.then([&c](Future<void>&) { ++c.callableRuns; }).get(); });
        },
        [](MoveContest& c) {
            if (c.kind == MoveKind::Construction) {
                c.constructed.emplace(std::move(c.source));
            } else {
                c.assigned = std::move(c.source);
            }
        },
    });
    int status = 0;
    for (int round = 0; round < kRounds && status == 0; ++round) {
        contest = std::make_unique<MoveContest>(kind);
        contenders.run(*contest);
        const std::string broken = brokenRuleOf(*contest);
        if (!broken.empty()) {
            std::cerr << "round " << round << ": " << broken << std::endl;
            status = 1;
        }
    }
    return status;
}

// In a child process, because the fault this guards against is a crash.
TEST(FutureConcurrencyTest, ThenRacingAMoveOfTheSameFutureHasExactlyOneWinner) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        MoveKind kind;
    } cases[] = {{"move construction", MoveKind::Construction}, {"move assignment", MoveKind::Assignment}};
    for (const auto& moveCase : cases) {
        SCOPED_TRACE(moveCase.name);
        EXPECT_EXIT(std::exit(contestThenAgainstMove(moveCase.kind)), ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace connector::testing
