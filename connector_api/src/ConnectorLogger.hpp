// The library's logger, on the channel "connector".
//
// Include this header before any other header of the library in every source
// that logs or defines a static object: each including file gets an
// initializer object (the nifty-counter idiom, as the standard streams use),
// so the logger is constructed before the first static object of any such
// file and destroyed after the last, whatever the link order.
#pragma once

#include <platform/DiagnosticLogger.hpp>
#include <platform/ScopeTracer.hpp>

namespace connector::detail {

// Valid from the library's load to its unload; not exported.
extern platform::DiagnosticLogger& connectorLogger;

// Constructs connectorLogger when the first initializer is constructed and
// destroys it when the last one is destroyed.
class ConnectorLoggerInitializer {
public:
    ConnectorLoggerInitializer();
    ~ConnectorLoggerInitializer();
    ConnectorLoggerInitializer(const ConnectorLoggerInitializer&) = delete;
    ConnectorLoggerInitializer& operator=(const ConnectorLoggerInitializer&) = delete;
};

static const ConnectorLoggerInitializer connectorLoggerInitializer;

}  // namespace connector::detail
