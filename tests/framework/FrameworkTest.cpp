// What the CppMicroServices 3 API promises about bundles and the framework's
// life cycle; these run against the embedded framework and the real one alike.
#include "FrameworkFixtures.hpp"
#include "ThrownMessage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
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

using FrameworkTest = fwtest::StartedFramework;

TEST_F(FrameworkTest, InstallsAndStartsABundleThatRegistersAService)
{
  Bundle bundle = InstallOne(FWTEST_GREETER_BUNDLE);
  EXPECT_EQ(bundle.GetSymbolicName(), "fwtest_greeter");
  EXPECT_EQ(bundle.GetLocation(), FWTEST_GREETER_BUNDLE);
  EXPECT_EQ(bundle.GetState(), Bundle::STATE_INSTALLED);
  // Id 0 belongs to the framework itself, which GetBundles lists as well; the check of the ids
  // below relies on this.
  EXPECT_GT(bundle.GetBundleId(), 0);
  EXPECT_FALSE(bundle.GetBundleContext());
  EXPECT_TRUE(context.GetServiceReferences<fwtest::Greeter>().empty()) << "installing must not start the bundle";

  bundle.Start();
  EXPECT_EQ(bundle.GetState(), Bundle::STATE_ACTIVE);
  EXPECT_TRUE(bundle.GetBundleContext());

  auto reference = context.GetServiceReference<fwtest::Greeter>();
  // An assertion that ends the test, because the lines below would otherwise work on an invalid
  // reference.
  ASSERT_TRUE(reference);
  EXPECT_EQ(reference.GetBundle(), bundle);
  // any_cast throws when the property holds another type, so this checks the type as well as the
  // value.
  EXPECT_EQ(cppmicroservices::any_cast<std::string>(reference.GetProperty("Flavour")), "plain");
  auto greeter = context.GetService(reference);
  ASSERT_TRUE(greeter);
  // The bundle's code reaches its own context through GetBundleContext().
  EXPECT_EQ(greeter->Greet(), "fwtest_greeter");

  std::vector<long> ids;
  for (const auto& each : context.GetBundles()) {
    ids.push_back(each.GetBundleId());
  }
  EXPECT_THAT(ids, testing::UnorderedElementsAre(0, bundle.GetBundleId()));
  EXPECT_EQ(context.GetBundle(bundle.GetBundleId()), bundle);
}

TEST_F(FrameworkTest, StoppingABundleUnregistersItsServicesAndInvalidatesItsContext)
{
  Bundle bundle = InstallOne(FWTEST_GREETER_BUNDLE);
  bundle.Start();
  // Taken while the bundle is active and kept across the stop, to show that a context already
  // handed out turns invalid too, not just the one the bundle returns.
  BundleContext bundleContext = bundle.GetBundleContext();
  auto reference = context.GetServiceReference<fwtest::Greeter>();
  ASSERT_TRUE(reference);

  bundle.Stop();
  EXPECT_EQ(bundle.GetState(), Bundle::STATE_RESOLVED);
  EXPECT_TRUE(context.GetServiceReferences<fwtest::Greeter>().empty());
  EXPECT_FALSE(reference) << "the reference of an unregistered service is invalid";
  // An invalid reference on a valid context gives std::invalid_argument; a call on an invalid
  // context gives std::runtime_error, as the life cycle test below checks.
  EXPECT_THROW(context.GetService(reference), std::invalid_argument);
  EXPECT_FALSE(bundleContext);

  // A restart gives a fresh context; the old one and the old reference stay invalid.
  bundle.Start();
  EXPECT_TRUE(bundle.GetBundleContext());
  EXPECT_FALSE(bundleContext);
  EXPECT_EQ(context.GetServiceReferences<fwtest::Greeter>().size(), 1u);
  EXPECT_THROW(context.GetService(reference), std::invalid_argument)
    << "an old reference must not see the new registration";
}

TEST_F(FrameworkTest, AThrowingActivatorLeavesTheBundleNotActiveAndUndoesItsRegistrations)
{
  Bundle bundle = InstallOne(FWTEST_THROWING_BUNDLE);
  const std::string message = test_support::thrownMessage<std::runtime_error>([&] { bundle.Start(); });
  // The message has to carry both the bundle's name and the activator's own text, so that a failed
  // start can be traced to its bundle and its cause.
  EXPECT_THAT(message, HasSubstr("fwtest_throwing"));
  EXPECT_THAT(message, HasSubstr("activator exploded"));
  // The state is resolved rather than installed, the same state an ordinary stop leaves a bundle
  // in. The bundle can therefore be started again, as the second attempt does.
  EXPECT_EQ(bundle.GetState(), Bundle::STATE_RESOLVED);
  EXPECT_FALSE(bundle.GetBundleContext());
  EXPECT_TRUE(context.GetServiceReferences<fwtest::Greeter>().empty());

  // Each attempt runs the activator again.
  EXPECT_THAT(test_support::thrownMessage<std::runtime_error>([&] { bundle.Start(); }),
              HasSubstr("activator exploded"));
}

TEST_F(FrameworkTest, InstallRejectsFilesThatAreNotBundlesNamingTheFile)
{
  const fwtest::ScratchFiles scratch;
  // The last entry is wrapped in std::string because a braced list in a range-for needs elements
  // of one type. The four are a folder, a missing file, a text file with a library's name, and a
  // library that is not a bundle.
  for (const std::string& location :
       { scratch.Folder(), scratch.MissingFile(), scratch.TextFile(), std::string(FWTEST_PLAIN_LIBRARY) }) {
    SCOPED_TRACE(location);
    EXPECT_THAT(test_support::thrownMessage<std::exception>([&] { context.InstallBundles(location); }),
                HasSubstr(location));
  }
  // The one bundle left is the framework itself.
  EXPECT_EQ(context.GetBundles().size(), 1u) << "a rejected file must not be installed";
}

TEST_F(FrameworkTest, ConcurrentStartsAndStopsRunTheActivatorOnceAtATime)
{
  Bundle bundle = InstallOne(FWTEST_GREETER_BUNDLE);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value because the loop changes it while the threads run. An
    // exception leaving this function would end the process, so starting an active bundle or
    // stopping a stopped one must not throw.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // Neighbouring threads do opposite things in the same round: at i = 0 threads 0 and 2
        // start the bundle while 1 and 3 stop it, and at i = 1 they swap. That gives 100 calls in
        // all.
        if ((i + t) % 2 == 0) {
          bundle.Start();
        } else {
          bundle.Stop();
        }
        // The result is not needed; the lookup is there to run while other threads register and
        // unregister the service.
        context.GetServiceReferences<fwtest::Greeter>();
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // In their last round, i = 24, two threads start and two stop, so the state after the joins
  // depends on timing. This start makes the bundle active either way, and the count below must
  // then be exactly one.
  bundle.Start();
  // Overlapping starts must not have registered the service twice.
  EXPECT_EQ(context.GetServiceReferences<fwtest::Greeter>().size(), 1u);
}

TEST(FrameworkLifecycleTest, ContextIsInvalidBeforeInitAndAfterStop)
{
  Framework framework = FrameworkFactory().NewFramework();
  EXPECT_EQ(framework.GetState(), Bundle::STATE_INSTALLED);
  EXPECT_FALSE(framework.GetBundleContext());

  framework.Init();
  // Init alone already gives a usable context but leaves the framework starting; Start then takes
  // it to active.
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
  // The framework itself ends up resolved, but its bundles fall back to installed, one step
  // further than when a bundle is stopped on its own.
  EXPECT_EQ(bundle.GetState(), Bundle::STATE_INSTALLED) << "stopping the framework stops its bundles";
  EXPECT_FALSE(context);
  EXPECT_FALSE(framework.GetBundleContext());
  EXPECT_THROW(context.GetServiceReferences<fwtest::Greeter>(), std::runtime_error);
  EXPECT_THROW(context.InstallBundles(FWTEST_GREETER_BUNDLE), std::runtime_error);
  EXPECT_THROW(bundle.Start(), std::runtime_error) << "bundles cannot start while the framework is stopped";
}

TEST(FrameworkLifecycleTest, WaitForStopTimesOutWhileRunningAndReturnsOnceStopped)
{
  Framework framework = FrameworkFactory().NewFramework();
  framework.Start();
  EXPECT_EQ(framework.WaitForStop(std::chrono::milliseconds(20)).GetType(), FrameworkEvent::FRAMEWORK_WAIT_TIMEDOUT);

  // A time of 0 means waiting without a limit, so this call blocks until the framework stops. It
  // needs its own thread, as the stop comes from this one.
  auto waiter = std::async(std::launch::async, [&] { return framework.WaitForStop(std::chrono::milliseconds(0)); });
  // Still waiting after 20 ms shows that 0 was not taken as a timeout that had already passed.
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  framework.Stop();
  const FrameworkEvent event = waiter.get();
  EXPECT_EQ(event.GetType(), FrameworkEvent::FRAMEWORK_STOPPED);
  EXPECT_EQ(event.GetBundle(), framework);

  // Restartable once stopped.
  framework.Start();
  EXPECT_TRUE(framework.GetBundleContext());
  framework.Stop();
  // Stop may return before the framework has finished stopping, so the test waits here before the
  // framework goes out of scope.
  framework.WaitForStop(std::chrono::milliseconds(0));
}

}
