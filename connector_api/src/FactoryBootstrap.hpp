// The boot of the connector factory from the bootstrap bundles.
#pragma once

namespace connector::detail {

// Has the plug-in host start the bundles of bin/<platform>/
// connector_bootstrap_plugins, looks up the first ConnectorFactory service
// they registered and installs it with setConnectorFactory. Otherwise logs and
// throws std::runtime_error "Unable to initialize Connector: <reason>". Keeps
// nothing between runs; concurrent runs each install their own find. Call it
// without the registry's lock.
void loadAndInitConnectorFactory();

}  // namespace connector::detail
