/*
 * Gives ConnectorApi its basic behaviour and turns the setConfig overloads into calls of
 * setConfigValue. Starting or stopping a profile reports failure through the returned future
 * instead of throwing, while flush succeeds at once. Text is taken as UTF-8 and stored as UTF-16.
 */
#include <connector/ConnectorApi.hpp>

#include <platform/TextConverter.hpp>

#include <stdexcept>

namespace connector {
namespace {

platform::TextConverter utf8Converter() { return platform::TextConverter("UTF-8", true); }

}  // namespace

ConnectorApi::ConnectorApi() = default;
ConnectorApi::ConnectorApi(const ConnectorApi&) = default;
ConnectorApi& ConnectorApi::operator=(const ConnectorApi&) = default;
ConnectorApi::~ConnectorApi() = default;

Future<void> ConnectorApi::startConnectionProfile(const std::string&) {
    return makeExceptionalFuture(std::runtime_error("Not implemented"));
}

Future<void> ConnectorApi::stopConnectionProfile(const std::string&) {
    return makeExceptionalFuture(std::runtime_error("Not implemented"));
}

bool ConnectorApi::isConnectionProfileRunning(const std::string&) { return false; }

void ConnectorApi::setServiceFilter(const ServiceFilter&) {}

Future<void> ConnectorApi::flush() { return makeReadyFuture(); }

void ConnectorApi::setConfig(const std::string& key, const std::string& text) {
    const auto converter = utf8Converter();
    setConfigValue(key, ConfigValue(converter.toUtf16(text)));
}

void ConnectorApi::setConfig(const std::string& key, const std::vector<std::string>& texts) {
    const auto converter = utf8Converter();
    std::vector<std::u16string> converted;
    if (!texts.empty()) {
        converted.reserve(texts.size());
    }
    for (const auto& text : texts) {
        converted.push_back(converter.toUtf16(text));
    }
    // Reached once, after the whole list is converted: a conversion that throws stores nothing.
    // Order and duplicates are kept, and an empty list is still passed on.
    setConfigValue(key, ConfigValue(converted));
}

// Without this overload a string literal would pick the bool one, since pointer to bool beats a
// conversion to std::string. Null must be handled first, as std::string cannot be built from it.
void ConnectorApi::setConfig(const std::string& key, const char* text) {
    if (text == nullptr) {
        setConfigValue(key, ConfigValue(NullConfigValue{}));
        return;
    }
    const auto converter = utf8Converter();
    setConfigValue(key, ConfigValue(converter.toUtf16(std::string(text))));
}

void ConnectorApi::setConfig(const std::string& key, bool flag) { setConfigValue(key, ConfigValue(flag)); }

}  // namespace connector
