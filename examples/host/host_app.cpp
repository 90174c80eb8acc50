// A host application: obtains the process's connector, starts it, prints the
// URL of its status page and stops it again, then does the same with
// continuations.
#include <connector/Connector.hpp>

#include <exception>
#include <iostream>

namespace {

void runWithContinuations(const std::shared_ptr<connector::ConnectorApi>& connector) {
    // The same start with a continuation, which runs in the thread that completes the start.
    connector::Future<void> running = connector->start().then([](connector::Future<void>& started) {
        started.get();  // rethrows a failed start into the returned future
    });
    running.get();
    connector->stop().get();

    // A continuation may call back into the connector, here to stop it; whenStopped() then
    // resolves once the connector has stopped.
    connector->start()
        .then([&connector](connector::Future<void>& started) {
            started.get();
            connector->stop();
        })
        .get();
    connector->whenStopped().get();
}

}  // namespace

int main() {
    try {
        std::shared_ptr<connector::ConnectorApi> connector = connector::getConnector();  // boots on first call
        connector->setConfig("connectionProfiles", std::vector<std::string>{"default"});
        connector->start().get();  // blocks until the connector runs; rethrows its failure
        std::cout << "Connector '" << connector->getName() << "' serves " << connector->getUrl("/") << std::endl;
        connector->stop().get();
        runWithContinuations(connector);
        connector::joinShutdownOrLeak();  // before leaving: gives the connector up to 20 s to shut down
        return 0;
    } catch (const std::exception& error) {
        // A failed boot: "Unable to initialize Connector: <reason>"; the next getConnector boots again.
        std::cerr << error.what() << std::endl;
        return 1;
    }
}
