// A server executable of one's own: runMain starts the connector, prints its
// URL and waits for Ctrl-C (SIGINT), SIGTERM or stopMain() before shutting down.
#include <connector/ServerDriver.hpp>

int main(int argc, char** argv) {
    connector::ServiceFilter filter;
    filter["echo"] = {"enabled for this example", true};
    return connector::runMain(filter, "default", argc, argv) == 0 ? 0 : 1;
}
