#include "ConnectorLogger.hpp"

#include <new>

namespace connector::detail {
namespace {

// Storage for the logger that is constant-initialized (no constructor runs
// before main), so the reference below is valid, and the counter zero, before
// any initializer of any file runs.
union LoggerStorage {
    constexpr LoggerStorage() : unused() {}
    ~LoggerStorage() {}

    char unused;
    platform::DiagnosticLogger logger;
};

LoggerStorage storage;
int initializerCount = 0;

}  // namespace

platform::DiagnosticLogger& connectorLogger = storage.logger;

// Static initialization and destruction run in one thread, so the counter
// needs no synchronisation.
ConnectorLoggerInitializer::ConnectorLoggerInitializer() {
    if (initializerCount++ == 0) {
        new (&storage.logger) platform::DiagnosticLogger("connector");
    }
}

ConnectorLoggerInitializer::~ConnectorLoggerInitializer() {
    if (--initializerCount == 0) {
        storage.logger.~DiagnosticLogger();
    }
}

}  // namespace connector::detail
