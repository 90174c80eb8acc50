/*
 * Defaults ConnectorFactory's constructors, copy assignment and destructor out of line, so their
 * code is compiled in this one place.
 */
#include <connector/ConnectorFactory.hpp>

namespace connector {
namespace detail {

ConnectorFactory::ConnectorFactory() = default;
ConnectorFactory::ConnectorFactory(const ConnectorFactory&) = default;
ConnectorFactory& ConnectorFactory::operator=(const ConnectorFactory&) = default;
ConnectorFactory::~ConnectorFactory() = default;

}  // namespace detail
}  // namespace connector
