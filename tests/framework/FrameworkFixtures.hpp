// Fixtures shared by the framework tests: a started framework, the hooks the
// fwtest_hooked bundle's activator runs, and greeter services to register.
#pragma once

#include "ActivatorHooks.hpp"
#include "Greeter.hpp"

#include <cppmicroservices/Any.h>
#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Constants.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkFactory.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fwtest {

// What the fwtest_hooked bundle's activator runs.
class Hooks : public ActivatorHooks
{
public:
  void OnStart(cppmicroservices::BundleContext context) override { onStart(context); }
  void OnStop(cppmicroservices::BundleContext context) override { onStop(context); }

  std::function<void(cppmicroservices::BundleContext)> onStart = [](cppmicroservices::BundleContext) {};
  std::function<void(cppmicroservices::BundleContext)> onStop = [](cppmicroservices::BundleContext) {};
};

class NamedGreeter : public Greeter
{
public:
  explicit NamedGreeter(std::string name)
    : name_(std::move(name))
  {}
  std::string Greet() const override { return name_; }

private:
  std::string name_;
};

// A fresh folder of the test's own under the temporary directory, holding a
// text file named like a library; removed at the end.
class ScratchFiles
{
public:
  ScratchFiles()
    : folder_(std::filesystem::temp_directory_path() /
              ("fwtest_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
  {
    std::filesystem::create_directories(folder_);
    std::ofstream(TextFile()) << "this is not a library\n";
  }
  ~ScratchFiles()
  {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  ScratchFiles(const ScratchFiles&) = delete;
  ScratchFiles& operator=(const ScratchFiles&) = delete;

  std::string Folder() const { return folder_.string(); }
  std::string MissingFile() const { return (folder_ / "libmissing.so").string(); }
  std::string TextFile() const { return (folder_ / "libfake.so").string(); }

private:
  std::filesystem::path folder_;
};

// A started framework, stopped at the end. Stop may finish asynchronously
// (it does in CppMicroServices 3), so the fixture waits for it.
class StartedFramework : public testing::Test
{
protected:
  void SetUp() override
  {
    framework.Start();
    context = framework.GetBundleContext();
  }

  void TearDown() override { StopAndWait(); }

  void StopAndWait()
  {
    framework.Stop();
    framework.WaitForStop(std::chrono::milliseconds(0));
  }

  cppmicroservices::Bundle InstallOne(const std::string& location)
  {
    auto bundles = context.InstallBundles(location);
    EXPECT_EQ(bundles.size(), 1u);
    return bundles.at(0);
  }

  void Register(const std::string& name, const cppmicroservices::Any& ranking = {})
  {
    cppmicroservices::ServiceProperties properties{ { "name", std::string(name) } };
    if (!ranking.Empty()) {
      properties[cppmicroservices::Constants::SERVICE_RANKING] = ranking;
    }
    context.RegisterService<Greeter>(std::make_shared<NamedGreeter>(name), properties);
  }

  // What the greeters found by `filter` say, in the order of their references.
  std::vector<std::string> Names(const std::string& filter = {})
  {
    std::vector<std::string> names;
    for (const auto& reference : context.GetServiceReferences<Greeter>(filter)) {
      names.push_back(context.GetService(reference)->Greet());
    }
    return names;
  }

  cppmicroservices::Framework framework = cppmicroservices::FrameworkFactory().NewFramework();
  cppmicroservices::BundleContext context;
};

}
