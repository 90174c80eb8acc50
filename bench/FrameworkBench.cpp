#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkFactory.h>
#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/ServiceReference.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct BenchService {
    virtual ~BenchService() = default;
    virtual int Value() const = 0;
};

struct BenchServiceImpl : BenchService {
    int Value() const override { return 1; }
};

// Looking up and getting the preferred service among `range(0)` services
// of one interface, as the factory boot does once per boot: untyped
// references for an interface id derived once, and the service got through
// the first reference's base.
void BM_FrameworkServiceLookup(benchmark::State& state) {
    const std::string id = us_service_interface_iid<BenchService>();
    auto framework = cppmicroservices::FrameworkFactory().NewFramework();
    framework.Start();
    auto context = framework.GetBundleContext();
    for (int i = 0; i < state.range(0); ++i) {
        context.RegisterService<BenchService>(std::make_shared<BenchServiceImpl>(), {{"service.ranking", i % 7}});
    }
    for (auto _ : state) {
        const std::vector<cppmicroservices::ServiceReferenceU> references = context.GetServiceReferences(id, "");
        const std::shared_ptr<BenchService> service = std::static_pointer_cast<BenchService>(
            context.GetService(static_cast<const cppmicroservices::ServiceReferenceBase&>(references.front())));
        benchmark::DoNotOptimize(service->Value());
    }
    framework.Stop();
}
BENCHMARK(BM_FrameworkServiceLookup)->Arg(1)->Arg(16)->Arg(256);

void BM_FrameworkRegisterUnregister(benchmark::State& state) {
    auto framework = cppmicroservices::FrameworkFactory().NewFramework();
    framework.Start();
    auto context = framework.GetBundleContext();
    auto service = std::make_shared<BenchServiceImpl>();
    for (auto _ : state) {
        context.RegisterService<BenchService>(service).Unregister();
    }
    framework.Stop();
}
BENCHMARK(BM_FrameworkRegisterUnregister);

}  // namespace
