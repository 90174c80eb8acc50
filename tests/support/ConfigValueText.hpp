// Configuration values as text, for test messages and event logs.
#pragma once

#include <connector/ConnectorApi.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace test_support {

// Printable ASCII as it is, every other UTF-16 code unit as '?'.
inline std::string printableAscii(const std::u16string& text) {
    std::string shown;
    for (const char16_t unit : text) {
        shown += (unit >= 0x20 && unit < 0x7f) ? static_cast<char>(unit) : '?';
    }
    return shown;
}

}  // namespace test_support

namespace connector {

// Readable failure messages for configuration values: texts print as ASCII
// and as their UTF-16 code units, which tell one non-ASCII text from another.
inline void PrintTo(const ConfigValue& value, std::ostream* out) {
    struct Printer : boost::static_visitor<void> {
        std::ostream* out;
        explicit Printer(std::ostream* stream) : out(stream) {}
        void operator()(bool flag) const { *out << "flag " << (flag ? "true" : "false"); }
        void operator()(NullConfigValue) const { *out << "null"; }
        void operator()(const std::u16string& text) const {
            *out << "text \"" << test_support::printableAscii(text) << "\" {";
            for (char16_t unit : text) {
                *out << ' ' << static_cast<unsigned>(unit);
            }
            *out << " }";
        }
        void operator()(const std::vector<std::u16string>& texts) const {
            *out << "list [";
            for (const auto& text : texts) {
                *out << ' ';
                (*this)(text);
            }
            *out << " ]";
        }
    };
    boost::apply_visitor(Printer(out), value);
}

}  // namespace connector
