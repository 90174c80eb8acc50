/*
 * Calls the setConfig overloads of ConnectorApi on a strict mock and examines what arrives at
 * setConfigValue, where they end. The parameterised cases check the key, the converted value and,
 * where ConverterSpy works, how many text converters were built and how. Further tests cover the
 * bytes of the null value, invalid UTF-8, which must throw before setConfigValue is reached, and
 * an exception from the implementation. The spy's record is shared by the whole process, so the
 * fixture resets it before each case.
 */
#include "ConverterSpy.hpp"
#include "MockConnector.hpp"
#include "ThrownMessage.hpp"

#include <connector/ConnectorApi.hpp>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace connector::testing {
namespace {

using ::testing::_;
using ::testing::Ref;
using ::testing::SaveArg;
using ::testing::StrictMock;
using ::testing::Throw;

// One call and the value that should arrive. `call` takes the key as a parameter so that the test
// can hand over this struct's own `key` object and recognise it later. `name` becomes part of the
// test's name, so it must be unique and consist of letters, digits or underscores.
struct SetConfigCase {
    const char* name;
    std::string key;
    std::function<void(ConnectorApi&, const std::string&)> call;
    ConfigValue expected;
    // 1 for text and for a list of any length, even an empty one; 0 for a flag or a null pointer,
    // which hold no text to convert.
    int convertersExpected;
};

class SetConfigTest : public ::testing::TestWithParam<SetConfigCase> {
protected:
    void SetUp() override { resetConverterUse(); }
};

TEST_P(SetConfigTest, PassesTheKeyItselfAndTheConvertedValueOnce) {
    const auto& param = GetParam();
    StrictMock<MockConnector> connector;
    ConfigValue received;
    // Ref compares addresses, so a copy of the key fails even with equal text. WillOnce fails on a
    // second call, and on a missing one when the mock is destroyed.
    EXPECT_CALL(connector, setConfigValue(Ref(param.key), _)).WillOnce(SaveArg<1>(&received));

    param.call(connector, param.key);

    // A wrong alternative shows up here as a number; the variant's == below needs the same
    // alternative and equal content.
    EXPECT_EQ(param.expected.which(), received.which());
    EXPECT_TRUE(param.expected == received);
    if (converterSpyAvailable()) {
        const ConverterUse use = converterUse();
        EXPECT_EQ(param.convertersExpected, use.constructed);
        // After a reset the recorded encoding is empty and the strict flag false, so both mean
        // something only once a converter was built.
        if (use.constructed > 0) {
            EXPECT_EQ("UTF-8", use.lastEncoding);
            EXPECT_TRUE(use.lastStrict);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Overloads, SetConfigTest,
    ::testing::Values(
        SetConfigCase{"Text", "service.url",
                      [](ConnectorApi& api, const std::string& key) {
                          // C3 A9 is U+00E9 and E2 82 AC is U+20AC, one UTF-16 unit each: 10 bytes
                          // become 7 units.
                          api.setConfig(key, std::string("h\xC3\xA9llo \xE2\x82\xAC"));
                      },
                      ConfigValue(std::u16string(u"h\u00e9llo \u20ac")), 1},
        SetConfigCase{"TextOutsideTheBasicPlane", "k",
                      [](ConnectorApi& api, const std::string& key) {
                          // U+1F600 lies above U+FFFF, so its four bytes must become two units,
                          // the surrogate pair D83D DE00.
                          api.setConfig(key, std::string("\xF0\x9F\x98\x80"));
                      },
                      ConfigValue(std::u16string(u"\U0001F600")), 1},
        SetConfigCase{"EmptyText", "k",
                      [](ConnectorApi& api, const std::string& key) { api.setConfig(key, std::string()); },
                      ConfigValue(std::u16string()), 1},
        SetConfigCase{"EmptyCString", "k", [](ConnectorApi& api, const std::string& key) { api.setConfig(key, ""); },
                      ConfigValue(std::u16string()), 1},
        SetConfigCase{"LiteralTrueIsText", "k",
                      [](ConnectorApi& api, const std::string& key) { api.setConfig(key, "true"); },
                      ConfigValue(std::u16string(u"true")), 1},
        SetConfigCase{"NullCString", "k",
                      [](ConnectorApi& api, const std::string& key) {
                          // A null pointer becomes NullConfigValue, whereas the empty C string
                          // above stays a text of length 0.
                          api.setConfig(key, static_cast<const char*>(nullptr));
                      },
                      ConfigValue(NullConfigValue{}), 0},
        SetConfigCase{"ListOfTwo", "connectionProfiles",
                      [](ConnectorApi& api, const std::string& key) {
                          // One converter serves both elements, hence a count of 1 rather than 2.
                          api.setConfig(key, std::vector<std::string>{"b\xC3\xBCro", "alpha"});
                      },
                      ConfigValue(std::vector<std::u16string>{u"b\u00fcro", u"alpha"}), 1},
        SetConfigCase{"EmptyList", "k",
                      [](ConnectorApi& api, const std::string& key) { api.setConfig(key, std::vector<std::string>()); },
                      ConfigValue(std::vector<std::u16string>()), 1},
        SetConfigCase{"FlagTrue", "k", [](ConnectorApi& api, const std::string& key) { api.setConfig(key, true); },
                      ConfigValue(true), 0},
        SetConfigCase{"FlagFalse", "k", [](ConnectorApi& api, const std::string& key) { api.setConfig(key, false); },
                      ConfigValue(false), 0},
        SetConfigCase{"EmptyKey", "", [](ConnectorApi& api, const std::string& key) { api.setConfig(key, "v"); },
                      ConfigValue(std::u16string(u"v")), 1}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(SetConfigNullTest, NullCStringBecomesTwoZeroBytes) {
    StrictMock<MockConnector> connector;
    // Begins as alternative 0, so finding alternative 1 below proves that a value arrived.
    ConfigValue received(true);
    EXPECT_CALL(connector, setConfigValue(_, _)).WillOnce(SaveArg<1>(&received));
    connector.setConfig("k", static_cast<const char*>(nullptr));

    // Ends the test on a wrong alternative, for which boost::get would throw.
    ASSERT_EQ(1, received.which());
    const NullConfigValue& held = boost::get<NullConfigValue>(received);
    unsigned char bytes[sizeof held];
    std::memcpy(bytes, &held, sizeof held);
    EXPECT_EQ(0, bytes[0]);
    EXPECT_EQ(0, bytes[1]);
}

// A setConfig call with invalid UTF-8 and the full message it must throw. Offsets count bytes from
// 0.
struct InvalidTextCase {
    const char* name;
    std::function<void(ConnectorApi&)> call;
    const char* message;
};

class SetConfigInvalidTextTest : public ::testing::TestWithParam<InvalidTextCase> {};

TEST_P(SetConfigInvalidTextTest, ThrowsWithTheByteOffsetAndPassesNothing) {
    StrictMock<MockConnector> connector;  // any setConfigValue call fails the test
    EXPECT_EQ(test_support::thrownMessage<std::runtime_error>([&] { GetParam().call(connector); }), GetParam().message);
}

// The offset names the start of the bad sequence, not the place where it breaks off: E2 82 lacks
// its third byte and is reported at 0, and the encoded surrogate ED A0 80 after "ok" at 2.
INSTANTIATE_TEST_SUITE_P(
    Overloads, SetConfigInvalidTextTest,
    ::testing::Values(InvalidTextCase{"Text", [](ConnectorApi& api) { api.setConfig("k", std::string("ab\xFF")); },
                                      "Invalid UTF-8 text at byte offset 2"},
                      InvalidTextCase{"CString", [](ConnectorApi& api) { api.setConfig("k", "\xE2\x82"); },
                                      "Invalid UTF-8 text at byte offset 0"},
                      InvalidTextCase{"EncodedSurrogate",
                                      [](ConnectorApi& api) { api.setConfig("k", "ok\xED\xA0\x80"); },
                                      "Invalid UTF-8 text at byte offset 2"},
                      InvalidTextCase{"SecondListElement",
                                      [](ConnectorApi& api) {
                                          // Offsets start anew in each element: C3 follows one
                                          // byte of its own string, which gives 1, not 5 as
                                          // counted across both. The valid first element is not
                                          // passed on either.
                                          api.setConfig("k", std::vector<std::string>{"fine", "x\xC3"});
                                      },
                                      "Invalid UTF-8 text at byte offset 1"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(SetConfigFailureTest, FailureOfTheImplementationReachesTheCaller) {
    StrictMock<MockConnector> connector;
    // A logic_error is no runtime_error, the type used for invalid text, so the test would notice
    // if setConfig replaced the implementation's exception by its own.
    EXPECT_CALL(connector, setConfigValue(_, _)).WillOnce(Throw(std::logic_error("rejected")));
    EXPECT_THROW(connector.setConfig("k", std::string("v")), std::logic_error);
}

}  // namespace
}  // namespace connector::testing
