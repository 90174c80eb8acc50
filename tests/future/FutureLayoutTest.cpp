// The future state and the future handle are shared with separately built
// plug-ins, so their field order, widths and status numbers must not change.
#include "FutureTestSupport.hpp"

#include <connector/Future.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>

#include <gtest/gtest.h>

namespace connector::testing {
namespace {

TEST(FutureLayoutTest, StatusNumbersAndWidthAreFixed) {
    // The underlying type is pinned as well as the numbers, since it sets how many bytes the
    // status takes in the state.
    static_assert(std::is_same_v<std::underlying_type_t<Status>, std::int32_t>);
    EXPECT_EQ(0, static_cast<std::int32_t>(Status::Pending));
    EXPECT_EQ(1, static_cast<std::int32_t>(Status::ValueSet));
    EXPECT_EQ(2, static_cast<std::int32_t>(Status::ExceptionSet));
    EXPECT_EQ(3, static_cast<std::int32_t>(Status::Cancelled));
}

// Rounds up to the next multiple by integer division: offset 12 with alignment 8 gives 19 / 8 = 2,
// hence 16, while 16 stays 16. The alignment must not be zero.
std::size_t alignUp(std::size_t offset, std::size_t alignment) {
    return (offset + alignment - 1) / alignment * alignment;
}

// Measures the byte distance from the start of the state, so field must be a reference to a member
// of that same object; a copy would give a meaningless number.
template <typename Field>
std::size_t offsetIn(const State& state, const Field& field) {
    return static_cast<std::size_t>(reinterpret_cast<const char*>(&field) - reinterpret_cast<const char*>(&state));
}

// Each field must directly follow the previous one, padded only as far as its
// own alignment requires.
TEST(FutureLayoutTest, StateFieldsFollowTheBaseInTheirFixedOrder) {
    State state;
    detail::MutexLock lock(state.mutex);
    // These checks back the literal sizes in the table below: 4 for the status, 1 for each flag
    // and one pointer each for the exception and the continuation.
    static_assert(sizeof(state.status) == 4 && alignof(decltype(state.status)) == 4);
    static_assert(decltype(state.status)::is_always_lock_free);
    static_assert(sizeof(state.futureRetrieved) == 1 && sizeof(state.valueRetrieved) == 1);
    static_assert(sizeof(state.exception) == sizeof(void*) && sizeof(state.continuation) == sizeof(void*));

    struct Expected {
        const char* name;
        std::size_t offset;
        std::size_t size;
        std::size_t alignment;
    };
    // The entries stand in the required memory order. Offsets are measured, while sizes and
    // alignments are the expected ones.
    const Expected fields[] = {
        {"mutex", offsetIn(state, state.mutex), sizeof(std::mutex), alignof(std::mutex)},
        {"condition", offsetIn(state, state.condition), sizeof(std::condition_variable),
         alignof(std::condition_variable)},
        {"exception", offsetIn(state, state.exception), sizeof(void*), alignof(void*)},
        {"continuation", offsetIn(state, state.continuation), sizeof(void*), alignof(void*)},
        {"status", offsetIn(state, state.status), 4, 4},
        {"futureRetrieved", offsetIn(state, state.futureRetrieved), 1, 1},
        {"valueRetrieved", offsetIn(state, state.valueRetrieved), 1, 1},
    };

    // The base class subobject comes first, so the mutex is expected at the first suitably aligned
    // offset after it.
    std::size_t end = sizeof(std::enable_shared_from_this<State>);
    for (const auto& field : fields) {
        EXPECT_EQ(alignUp(end, field.alignment), field.offset) << field.name;
        // Continues from the measured offset, so one misplaced field does not make every later one
        // fail too.
        end = field.offset + field.size;
    }
    // Only tail padding may follow the last flag. With 8-byte pointers, if the continuation ends
    // at offset E, the status takes E to E+4 and the flags the next two bytes, and E+6 rounds up
    // to E+8. A new last field that outgrows this padding fails here.
    EXPECT_EQ(alignUp(end, alignof(State)), sizeof(State));
}

TEST(FutureLayoutTest, NewStateStartsPendingWithNothingAttached) {
    State state;
    detail::MutexLock lock(state.mutex);
    EXPECT_EQ(Status::Pending, state.status.load());
    EXPECT_EQ(nullptr, state.continuation);
    EXPECT_FALSE(state.futureRetrieved);
    EXPECT_FALSE(state.valueRetrieved);
}

// The handle is the shared reference followed by the atomic validity flag.
TEST(FutureLayoutTest, FutureIsTheSharedReferenceFollowedByTheValidFlag) {
    // A model of the expected handle. Equal size and alignment do not prove the order of the
    // members, so the raw bytes are read below as well.
    struct Reference {
        std::shared_ptr<State> state;
        std::atomic<bool> valid;
    };
    static_assert(sizeof(Future<void>) == sizeof(Reference));
    static_assert(alignof(Future<void>) == alignof(Reference));

    auto state = std::make_shared<State>();
    Future<void> future = state->getFuture();
    const auto* bytes = reinterpret_cast<const unsigned char*>(&future);
    // The shared pointer is read at offset 0 and the flag straight after it. Both names refer to
    // the live bytes of the future, so the checks after then see what it changed.
    const auto& sharedReference = *static_cast<const std::shared_ptr<State>*>(static_cast<const void*>(bytes));
    const auto& validFlag =
        *static_cast<const std::atomic<bool>*>(static_cast<const void*>(bytes + sizeof(std::shared_ptr<State>)));

    EXPECT_EQ(state, sharedReference);
    // The two owners are the local pointer and the future.
    EXPECT_EQ(2, state.use_count());
    EXPECT_TRUE(validFlag.load());

    // Attaching a continuation uses up the future: the flag goes false even though the state has
    // not been resolved.
    future.then([](Future<void>&) {});
    EXPECT_FALSE(validFlag.load());
    EXPECT_EQ(state, sharedReference);  // an invalidated future keeps its reference
}

}  // namespace
}  // namespace connector::testing
