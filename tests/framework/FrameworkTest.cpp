#include "ActivatorHooks.hpp"
#include "Greeter.hpp"
#include "ThrownMessage.hpp"

#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkFactory.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using cppmicroservices::Bundle;
using cppmicroservices::BundleContext;
using cppmicroservices::Framework;
using cppmicroservices::FrameworkEvent;
using cppmicroservices::FrameworkFactory;
using testing::HasSubstr;

namespace {

// What the fwtest_hooked bundle's activator runs.
class Hooks : public fwtest::ActivatorHooks
{
public:
  void OnStart(BundleContext context) override { onStart(context); }
  void OnStop(BundleContext context) override { onStop(context); }

  std::function<void(BundleContext)> onStart = [](BundleContext) {};
  std::function<void(BundleContext)> onStop = [](BundleContext) {};
};

class FrameworkTest : public testing::Test
{
protected:
  void SetUp() override { framework.Start(); }

  void TearDown() override
  {
    framework.Stop();
    framework.WaitForStop(std::chrono::milliseconds(0));
  }

  BundleContext Context() { return framework.GetBundleContext(); }

  Bundle InstallOne(const std::string& location)
  {
    auto bundles = Context().InstallBundles(location);
    EXPECT_EQ(bundles.size(), 1u);
    return bundles.at(0);
  }

  Framework framework = FrameworkFactory().NewFramework();
};

TEST_F(FrameworkTest, InstallsAndStartsABundleThatRegistersAService)
{
  Bundle bundle = InstallOne(FWTEST_GREETER_BUNDLE);
  EXPECT_EQ(bundle.GetSymbolicName(), "fwtest_greeter");
  EXPECT_EQ(bundle.GetLocation(), FWTEST_GREETER_BUNDLE);
  EXPECT_EQ(bundle.GetState(), Bundle::STATE_INSTALLED);
  EXPECT_GT(bundle.GetBundleId(), 0);
  EXPECT_FALSE(bundle.GetBundleContext());
  EXPECT_TRUE(Context().GetServiceReferences<fwtest::Greeter>().empty()) << "installing must not start the bundle";

  bundle.Start();
  EXPECT_EQ(bundle.GetState(), Bundle::STATE_ACTIVE);
  EXPECT_TRUE(bundle.GetBundleContext());

  auto reference = Context().GetServiceReference<fwtest::Greeter>();
  ASSERT_TRUE(reference);
  EXPECT_EQ(reference.GetBundle(), bundle);
  EXPECT_EQ(cppmicroservices::any_cast<std::string>(reference.GetProperty("Flavour")), "plain");
  auto greeter = Context().GetService(reference);
  ASSERT_TRUE(greeter);
  // The bundle's code reaches its own context through GetBundleContext().
  EXPECT_EQ(greeter->Greet(), "fwtest_greeter");

  auto all = Context().GetBundles();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].GetBundleId(), 0);
  EXPECT_EQ(all[1], bundle);
  EXPECT_EQ(Context().GetBundle(bundle.GetBundleId()), bundle);
}

TEST_F(FrameworkTest, InstallingTheSameFileAgainGivesTheInstalledBundle)
{
  Bundle first = InstallOne(FWTEST_GREETER_BUNDLE);
  const auto sameFileOtherSpelling = std::filesystem::path(FWTEST_BUNDLE_DIR) / "." /
                                     std::filesystem::path(FWTEST_GREETER_BUNDLE).filename();
  Bundle second = InstallOne(sameFileOtherSpelling.string());
  EXPECT_EQ(first, second);
  EXPECT_EQ(Context().GetBundles().size(), 2u);
}

TEST_F(FrameworkTest, StoppingABundleUnregistersItsServicesAndInvalidatesItsContext)
{
  Bundle bundle = InstallOne(FWTEST_GREETER_BUNDLE);
  bundle.Start();
  BundleContext bundleContext = bundle.GetBundleContext();
  auto reference = Context().GetServiceReference<fwtest::Greeter>();
  ASSERT_TRUE(reference);

  bundle.Stop();
  EXPECT_EQ(bundle.GetState(), Bundle::STATE_RESOLVED);
  EXPECT_TRUE(Context().GetServiceReferences<fwtest::Greeter>().empty());
  EXPECT_FALSE(Context().GetService(reference)) << "a stopped bundle's service must not be handed out";
  EXPECT_FALSE(reference.GetBundle());
  EXPECT_FALSE(bundleContext);

  // A restart gives a fresh context; the old one stays invalid.
  bundle.Start();
  EXPECT_TRUE(bundle.GetBundleContext());
  EXPECT_FALSE(bundleContext);
  EXPECT_EQ(Context().GetServiceReferences<fwtest::Greeter>().size(), 1u);
  EXPECT_FALSE(Context().GetService(reference)) << "an old reference must not see the new registration";
}

TEST_F(FrameworkTest, AThrowingActivatorLeavesTheBundleNotActiveAndUndoesItsRegistrations)
{
  Bundle bundle = InstallOne(FWTEST_THROWING_BUNDLE);
  const std::string message = test_support::thrownMessage<std::runtime_error>([&] { bundle.Start(); });
  EXPECT_THAT(message, HasSubstr("fwtest_throwing"));
  EXPECT_THAT(message, HasSubstr("activator exploded"));
  EXPECT_EQ(bundle.GetState(), Bundle::STATE_RESOLVED);
  EXPECT_FALSE(bundle.GetBundleContext());
  EXPECT_TRUE(Context().GetServiceReferences<fwtest::Greeter>().empty());

  // Each attempt runs the activator again.
  EXPECT_THAT(test_support::thrownMessage<std::runtime_error>([&] { bundle.Start(); }), HasSubstr("activator exploded"));
}

TEST_F(FrameworkTest, AnActivatorThatStopsTheFrameworkLeavesItsBundleStopped)
{
  for (const bool restart : { false, true }) {
    SCOPED_TRACE(restart ? "the activator stops and restarts the framework" : "the activator stops the framework");
    framework.Start();
    BundleContext startContext;
    auto hooks = std::make_shared<Hooks>();
    hooks->onStart = [&](BundleContext context) {
      startContext = context;
      Bundle frameworkBundle = context.GetBundle(0);
      frameworkBundle.Stop();
      if (restart) {
        frameworkBundle.Start();
      }
    };
    Context().RegisterService<fwtest::ActivatorHooks>(hooks);
    Bundle bundle = InstallOne(FWTEST_HOOKED_BUNDLE);

    EXPECT_THAT(test_support::thrownMessage<std::runtime_error>([&] { bundle.Start(); }),
                HasSubstr("the framework stopped while it was starting"));
    EXPECT_EQ(bundle.GetState(), Bundle::STATE_RESOLVED);
    EXPECT_FALSE(startContext) << "the bundle's context must not outlive the framework it started in";
    EXPECT_FALSE(bundle.GetBundleContext());
    EXPECT_EQ(framework.GetState(), restart ? Bundle::STATE_ACTIVE : Bundle::STATE_RESOLVED);
  }
}

TEST_F(FrameworkTest, InstallRejectsFilesThatAreNotBundlesNamingFileAndCause)
{
  const auto scratch = std::filesystem::temp_directory_path() /
                       ("fwtest_install_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(scratch);
  const auto textFile = (scratch / "libfake.so").string();
  std::ofstream(textFile) << "this is not a library\n";

  struct Case
  {
    std::string location;
    std::string cause;
  };
  const Case cases[] = {
    { scratch.string(), "directory" },
    { (scratch / "libmissing.so").string(), "no such file" },
    { textFile, "not a shared library" },
    { FWTEST_PLAIN_LIBRARY, "not a bundle" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    const std::string message = test_support::thrownMessage<std::runtime_error>([&] { Context().InstallBundles(c.location); });
    EXPECT_THAT(message, HasSubstr("'" + c.location + "'"));
    EXPECT_THAT(message, HasSubstr(c.cause));
  }
  EXPECT_EQ(Context().GetBundles().size(), 1u) << "a rejected file must not be installed";
  std::filesystem::remove_all(scratch);
}

TEST_F(FrameworkTest, ConcurrentStartsAndStopsRunTheActivatorOnceAtATime)
{
  Bundle bundle = InstallOne(FWTEST_GREETER_BUNDLE);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        if ((i + t) % 2 == 0) {
          bundle.Start();
        } else {
          bundle.Stop();
        }
        Context().GetServiceReferences<fwtest::Greeter>();
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  bundle.Start();
  // Overlapping starts must not have registered the service twice.
  EXPECT_EQ(Context().GetServiceReferences<fwtest::Greeter>().size(), 1u);
}

TEST(FrameworkLifecycleTest, ContextIsInvalidBeforeInitAndAfterStop)
{
  Framework framework = FrameworkFactory().NewFramework();
  EXPECT_EQ(framework.GetState(), Bundle::STATE_INSTALLED);
  EXPECT_FALSE(framework.GetBundleContext());
  EXPECT_THAT(test_support::thrownMessage<std::runtime_error>([&] { framework.GetBundleContext().GetBundles(); }),
              HasSubstr("invalid"));

  framework.Init();
  EXPECT_EQ(framework.GetState(), Bundle::STATE_STARTING);
  BundleContext context = framework.GetBundleContext();
  ASSERT_TRUE(context);
  framework.Start();
  EXPECT_EQ(framework.GetState(), Bundle::STATE_ACTIVE);
  EXPECT_TRUE(context) << "starting an initialised framework keeps its context";
  Bundle bundle = context.InstallBundles(FWTEST_GREETER_BUNDLE).at(0);
  bundle.Start();

  framework.Stop();
  EXPECT_EQ(framework.WaitForStop(std::chrono::milliseconds(1000)).GetType(), FrameworkEvent::FRAMEWORK_STOPPED);
  EXPECT_EQ(framework.GetState(), Bundle::STATE_RESOLVED);
  EXPECT_EQ(bundle.GetState(), Bundle::STATE_RESOLVED) << "stopping the framework stops its bundles";
  EXPECT_FALSE(context);
  EXPECT_FALSE(framework.GetBundleContext());
  EXPECT_THAT(test_support::thrownMessage<std::runtime_error>([&] { context.GetServiceReferences<fwtest::Greeter>(); }),
              HasSubstr("invalid"));
  EXPECT_THROW(context.InstallBundles(FWTEST_GREETER_BUNDLE), std::runtime_error);
  EXPECT_THROW(bundle.Start(), std::runtime_error) << "bundles cannot start while the framework is stopped";
}

TEST(FrameworkLifecycleTest, AnActivatorCannotInitOrStartTheFrameworkThatIsStoppingIt)
{
  Framework framework = FrameworkFactory().NewFramework();
  framework.Start();
  std::vector<std::string> messages;
  auto hooks = std::make_shared<Hooks>();
  hooks->onStop = [&](BundleContext context) {
    Framework own(context.GetBundle(0));
    messages.push_back(test_support::thrownMessage<std::runtime_error>([&] { own.Start(); }));
    messages.push_back(test_support::thrownMessage<std::runtime_error>([&] { own.Init(); }));
  };
  framework.GetBundleContext().RegisterService<fwtest::ActivatorHooks>(hooks);
  framework.GetBundleContext().InstallBundles(FWTEST_HOOKED_BUNDLE).at(0).Start();

  // Stopped on a thread of its own, so that a stop waiting for itself fails
  // the test instead of hanging it; a hung thread is left behind.
  std::packaged_task<void()> stop([framework]() mutable { framework.Stop(); });
  auto stopped = stop.get_future();
  std::thread stopper(std::move(stop));
  if (stopped.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    stopper.detach();
    FAIL() << "stopping the framework hung";
  }
  stopper.join();
  stopped.get();
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_THAT(messages, testing::Each(HasSubstr("it is being stopped by this thread")));
  EXPECT_EQ(framework.GetState(), Bundle::STATE_RESOLVED);
}

TEST(FrameworkLifecycleTest, WaitForStopTimesOutWhileRunningAndReturnsOnceStopped)
{
  Framework framework = FrameworkFactory().NewFramework();
  framework.Start();
  EXPECT_EQ(framework.WaitForStop(std::chrono::milliseconds(20)).GetType(), FrameworkEvent::FRAMEWORK_WAIT_TIMEDOUT);
  EXPECT_THROW(framework.WaitForStop(std::chrono::milliseconds(-1)), std::invalid_argument);

  auto waiter = std::async(std::launch::async, [&] { return framework.WaitForStop(std::chrono::milliseconds(0)); });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  framework.Stop();
  const FrameworkEvent event = waiter.get();
  EXPECT_EQ(event.GetType(), FrameworkEvent::FRAMEWORK_STOPPED);
  EXPECT_EQ(event.GetBundle(), framework);

  // Restartable, like the real framework.
  framework.Start();
  EXPECT_TRUE(framework.GetBundleContext());
  framework.Stop();
}

}
