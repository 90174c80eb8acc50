// The registry: the first getConnector of a process (framework start, bundles
// installed and started, service lookup) and getConnector with a factory
// installed, against a model of its steps and a bare mutex-plus-shared_ptr-copy
// baseline.
#include <connector/Connector.hpp>

#include <boost/dll/runtime_symbol_info.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
FILE* openPipe(const std::string& command) { return _popen(command.c_str(), "r"); }
int closePipe(FILE* pipe) { return _pclose(pipe); }
#else
FILE* openPipe(const std::string& command) { return popen(command.c_str(), "r"); }
int closePipe(FILE* pipe) { return pclose(pipe); }
#endif

// Runs `command` and returns its standard output; empty when it failed.
std::string runAndRead(const std::string& command) {
    FILE* pipe = openPipe(command);
    if (pipe == nullptr) {
        return {};
    }
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    return closePipe(pipe) == 0 ? output : std::string();
}

std::string quoted(const fs::path& path) { return "\"" + path.u8string() + "\""; }

// A fresh process per sample: the probe program (built with the registry
// tests, next to this binary) boots from a root laid out with `bundles`
// bundle files and prints how long its first getConnector took.
void FirstGetConnectorInFreshProcess(benchmark::State& state) {
    const fs::path probe = boost::dll::program_location().parent_path() / "registry_boot_probe";
    if (!fs::exists(probe)) {
        state.SkipWithError("registry_boot_probe is not built: build that target too");
        return;
    }
    const fs::path root = fs::temp_directory_path() / ("connector-bench-" + std::to_string(std::random_device()()));
    const std::string layout = quoted(probe) + " --layout " + quoted(root) + " " + std::to_string(state.range(0));
    if (std::system(layout.c_str()) != 0) {
        state.SkipWithError("cannot lay out the bootstrap directory");
        return;
    }
    const std::string boot = quoted(probe) + " " + quoted(root) + " --time";
    for (auto _ : state) {
        const std::string output = runAndRead(boot);
        if (output.empty()) {
            state.SkipWithError("the probe failed to boot");
            break;
        }
        state.SetIterationTime(std::stod(output) / 1e6);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
BENCHMARK(FirstGetConnectorInFreshProcess)
    ->Arg(1)
    ->Arg(10)
    ->Arg(50)
    ->ArgName("bundles")
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMicrosecond);

// Hands out copies of one shared pointer, as a real factory hands out its
// connector; what the pointer owns does not matter for the measurement.
class CopyingFactory : public connector::detail::ConnectorFactory {
public:
    std::shared_ptr<connector::ConnectorApi> getConnectorApi() override { return connectorApi; }
    bool isShutDown() const override { return false; }
    void shutdown(int) override {}
    void resetAfterShutdown() override {}
    std::string getName() const override { return "bench"; }

private:
    std::shared_ptr<connector::ConnectorApi> connectorApi{std::make_shared<int>(0), nullptr};
};

void GetConnectorWithFactoryInstalled(benchmark::State& state) {
    static const std::shared_ptr<connector::detail::ConnectorFactory> factory = std::make_shared<CopyingFactory>();
    if (state.thread_index() == 0) {
        connector::detail::setConnectorFactory(factory);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(connector::getConnector());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(GetConnectorWithFactoryInstalled)->ThreadRange(1, 8)->Threads(15)->UseRealTime();

// What getConnector does with a factory installed, written out here: lock,
// copy the factory, unlock, ask the copy for its connector, drop the copy,
// hand the connector to the caller.
std::shared_ptr<connector::ConnectorApi> connectorOfModelRegistry() {
    static std::mutex mutex;
    static const std::shared_ptr<connector::detail::ConnectorFactory> factory = std::make_shared<CopyingFactory>();
    std::shared_ptr<connector::detail::ConnectorFactory> copy;
    {
        std::lock_guard<std::mutex> lock(mutex);
        copy = factory;
    }
    return copy->getConnectorApi();
}

// Called through a pointer the optimizer cannot see through, as getConnector
// is called across the library boundary: the model is not inlined into the
// loop, so the two rows differ only in what the functions do.
void LockCopyCallModel(benchmark::State& state) {
    auto* model = &connectorOfModelRegistry;
    benchmark::DoNotOptimize(model);
    for (auto _ : state) {
        benchmark::DoNotOptimize(model());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LockCopyCallModel)->ThreadRange(1, 8)->Threads(15)->UseRealTime();

// The bare mutex-plus-shared_ptr-copy baseline: the least a registry that
// locks must do (lock, copy a shared pointer, unlock).
void MutexAndSharedPtrCopyBaseline(benchmark::State& state) {
    static std::mutex mutex;
    static const std::shared_ptr<int> shared = std::make_shared<int>(0);
    for (auto _ : state) {
        std::shared_ptr<int> copy;
        {
            std::lock_guard<std::mutex> lock(mutex);
            copy = shared;
        }
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MutexAndSharedPtrCopyBaseline)->ThreadRange(1, 8)->Threads(15)->UseRealTime();

}  // namespace
