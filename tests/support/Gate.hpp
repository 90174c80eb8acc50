// A one-shot gate that threads wait on until it is opened.
//
// Thread-safe: open and wait may be called from any thread; open only once.
#pragma once

#include <future>

namespace test_support {

class Gate {
public:
    void open() { promise.set_value(); }
    void wait() { opened.wait(); }

private:
    std::promise<void> promise;
    std::shared_future<void> opened = promise.get_future().share();
};

}  // namespace test_support
