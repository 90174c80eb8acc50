// The connector interfaces are implemented by separately built plug-ins: the
// virtual slot of every operation the library calls, and the alternatives of
// ConfigValue, must stay where they are.
#include <connector/ConnectorApi.hpp>
#include <connector/ConnectorFactory.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace connector {
namespace {

#if defined(__GXX_ABI_VERSION) && (defined(__x86_64__) || defined(__i386__))

// Under the Itanium C++ ABI on x86 a pointer to a virtual member function
// holds 1 + the byte offset of its slot in the virtual table.
template <typename Member>
std::ptrdiff_t vtableSlotOf(Member member) {
    struct Representation {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    };
    static_assert(sizeof(Member) == sizeof(Representation));
    Representation representation;
    std::memcpy(&representation, &member, sizeof representation);
    if ((representation.pointer & 1U) == 0) {
        return -1;  // not virtual
    }
    return static_cast<std::ptrdiff_t>((representation.pointer - 1) / sizeof(void*));
}

// Positions count from 1 in declaration order, the destructor first. The
// Itanium ABI gives a virtual destructor two slots (complete and deleting), so
// the operation at position p > 1 lives in slot p (counted from 0).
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
        EXPECT_EQ(entry.position, entry.slot) << entry.operation;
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
        EXPECT_EQ(entry.position, entry.slot) << entry.operation;
    }
}

#else

TEST(InterfaceLayoutTest, VirtualSlotsNeedTheItaniumAbiOnX86) {
    GTEST_SKIP() << "pointer-to-member layout is only known for the Itanium C++ ABI on x86";
}

#endif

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
