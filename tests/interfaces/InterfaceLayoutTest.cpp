// The connector interfaces are implemented by separately built plug-ins: the
// virtual slot of every operation the library calls, and the alternatives of
// ConfigValue, must stay where they are.
#include <connector/ConnectorApi.hpp>
#include <connector/ConnectorFactory.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace connector {
namespace {

// Where each operation's call lands is read by calling it on a stand-in object
// whose virtual table is a row of probes: the probe in slot k throws k. That
// needs no knowledge of how a compiler represents a pointer to a virtual member
// (an offset under the Itanium ABI, a thunk under the Microsoft ABI).
struct SlotReached {
    std::ptrdiff_t slot;
};

template <std::size_t Slot>
[[noreturn]] void probe() {
    throw SlotReached{static_cast<std::ptrdiff_t>(Slot)};
}

using Probe = void (*)();
constexpr std::size_t kProbeSlots = 64;

template <std::size_t... Slots>
constexpr std::array<Probe, sizeof...(Slots)> probeRow(std::index_sequence<Slots...>) {
    return {&probe<Slots>...};
}

// A stand-in holds only its virtual table pointer, as the interfaces do.
template <typename Interface>
Interface* probeObject() {
    static constexpr std::array<Probe, kProbeSlots> row = probeRow(std::make_index_sequence<kProbeSlots>());
    static const struct { const Probe* table; } standIn{row.data()};
    return reinterpret_cast<Interface*>(const_cast<void*>(static_cast<const void*>(&standIn)));
}

// The stand-in is no object of the interface's type, which UBSan's check of
// member calls would report; the call only has to reach the table.
#if defined(__GNUC__) || defined(__clang__)
#define LAYOUT_TEST_NO_VPTR_CHECK __attribute__((no_sanitize("vptr")))
#else
#define LAYOUT_TEST_NO_VPTR_CHECK
#endif

template <typename Interface, typename Result, typename... Args>
LAYOUT_TEST_NO_VPTR_CHECK std::ptrdiff_t vtableSlotOf(Result (Interface::*member)(Args...)) {
    try {
        static_cast<void>((probeObject<Interface>()->*member)(std::decay_t<Args>{}...));
    } catch (const SlotReached& reached) {
        return reached.slot;
    }
    return -1;
}

// Positions count from 1 in declaration order, the destructor first. The
// Itanium C++ ABI (GCC, Clang, MinGW) gives a virtual destructor two slots
// (complete and deleting), the Microsoft ABI one (the deleting destructor).
#if defined(_MSC_VER)
constexpr std::ptrdiff_t kDestructorSlots = 1;
#else
constexpr std::ptrdiff_t kDestructorSlots = 2;
#endif

// The slot, counted from 0, of the operation at `position` > 1.
constexpr std::ptrdiff_t slotOfPosition(std::ptrdiff_t position) { return position - 2 + kDestructorSlots; }

struct SlotCase {
    const char* operation;
    std::ptrdiff_t slot;
    std::ptrdiff_t position;
};

TEST(InterfaceLayoutTest, ConnectorApiOperationsKeepTheirVirtualSlots) {
    const SlotCase cases[] = {
        {"start", vtableSlotOf(&ConnectorApi::start), 2},
        {"getUrl", vtableSlotOf(&ConnectorApi::getUrl), 11},
        {"setConfigValue", vtableSlotOf(&ConnectorApi::setConfigValue), 17},
        {"startConnectionProfile", vtableSlotOf(&ConnectorApi::startConnectionProfile), 22},
        {"stopConnectionProfile", vtableSlotOf(&ConnectorApi::stopConnectionProfile), 23},
        {"isConnectionProfileRunning", vtableSlotOf(&ConnectorApi::isConnectionProfileRunning), 24},
        {"setServiceFilter", vtableSlotOf(&ConnectorApi::setServiceFilter), 25},
        {"flush", vtableSlotOf(&ConnectorApi::flush), 26},
        {"stop", vtableSlotOf(&ConnectorApi::stop), 27},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(slotOfPosition(entry.position), entry.slot) << entry.operation;
    }
}

TEST(InterfaceLayoutTest, ConnectorFactoryOperationsKeepTheirVirtualSlots) {
    using detail::ConnectorFactory;
    const SlotCase cases[] = {
        {"getConnectorApi", vtableSlotOf(&ConnectorFactory::getConnectorApi), 2},
        {"shutdown", vtableSlotOf(&ConnectorFactory::shutdown), 4},
        {"resetAfterShutdown", vtableSlotOf(&ConnectorFactory::resetAfterShutdown), 5},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(slotOfPosition(entry.position), entry.slot) << entry.operation;
    }
}

TEST(InterfaceLayoutTest, InterfacesHoldNoData) {
    EXPECT_EQ(sizeof(void*), sizeof(ConnectorApi));
    EXPECT_EQ(sizeof(void*), sizeof(detail::ConnectorFactory));
}

TEST(InterfaceLayoutTest, ConfigValueAlternativesKeepTheirOrder) {
    EXPECT_EQ(0, ConfigValue(false).which());
    EXPECT_EQ(1, ConfigValue(NullConfigValue{}).which());
    EXPECT_EQ(2, ConfigValue(std::u16string(u"text")).which());
    EXPECT_EQ(3, ConfigValue(std::vector<std::u16string>{u"a"}).which());

    static_assert(sizeof(NullConfigValue) == 2);
    static_assert(std::is_trivially_destructible_v<NullConfigValue>);
    const NullConfigValue null{};
    unsigned char bytes[2] = {0xFF, 0xFF};
    std::memcpy(bytes, &null, sizeof bytes);
    EXPECT_EQ(0, bytes[0] | bytes[1]);
}

static_assert(std::is_same_v<ServiceFilter, std::unordered_map<std::string, std::pair<std::string, bool>>>,
              "the service filter crosses the plug-in boundary");

}  // namespace
}  // namespace connector
