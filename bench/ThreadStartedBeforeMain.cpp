// libstdc++ counts shared_ptr references without atomic instructions until the
// process starts its first thread. Hosts of the connector have threads, so one
// is started and joined before main: every figure in this binary, ours and the
// ones they are compared with, is taken in a process that has started a
// thread, whichever benchmark runs first.
#include <thread>

namespace {

const struct ThreadStartedBeforeMain {
    ThreadStartedBeforeMain() {
        std::thread([] {}).join();
    }
} threadStartedBeforeMain;

}  // namespace
