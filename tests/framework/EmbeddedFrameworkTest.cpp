// Choices of the embedded framework that CppMicroServices 3 makes otherwise
// or leaves open: its messages, its synchronous stop, the states it leaves
// bundles in, and a sound answer where the real framework crashes. Built only
// with the embedded framework.
#include "FrameworkFixtures.hpp"
#include "ThrownMessage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using cppmicroservices::Bundle;
using cppmicroservices::BundleContext;
using cppmicroservices::Framework;
using cppmicroservices::FrameworkFactory;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

using EmbeddedFrameworkTest = fwtest::StartedFramework;

// The real framework compares locations as texts.
TEST_F(EmbeddedFrameworkTest, InstallingTheSameFileSpelledOtherwiseGivesTheInstalledBundle)
{
  Bundle first = InstallOne(FWTEST_GREETER_BUNDLE);
  const auto sameFileOtherSpelling = std::filesystem::path(FWTEST_BUNDLE_DIR) / "." /
                                     std::filesystem::path(FWTEST_GREETER_BUNDLE).filename();
  Bundle second = InstallOne(sameFileOtherSpelling.string());
  EXPECT_EQ(first, second);
  EXPECT_EQ(context.GetBundles().size(), 2u);
}

// The real framework compares locations as texts. Here a hard link is the
// file the loader would load once, and a file put in place of an installed
// one is another bundle.
TEST_F(EmbeddedFrameworkTest, InstallKnowsABundleByItsFileNotByItsPath)
{
  const fwtest::ScratchFiles scratch;
  const std::filesystem::path folder(scratch.Folder());
  std::filesystem::copy_file(FWTEST_GREETER_BUNDLE, folder / "libgreeter.so");
  std::filesystem::create_hard_link(folder / "libgreeter.so", folder / "liblinked.so");
  EXPECT_EQ(InstallOne((folder / "liblinked.so").string()), InstallOne((folder / "libgreeter.so").string()));

  const Bundle replaced = InstallOne((folder / "libgreeter.so").string());
  std::filesystem::remove(folder / "libgreeter.so");
  std::filesystem::remove(folder / "liblinked.so");
  std::filesystem::copy_file(FWTEST_THROWING_BUNDLE, folder / "libgreeter.so");
  const Bundle replacement = InstallOne((folder / "libgreeter.so").string());
  EXPECT_NE(replacement, replaced);
  EXPECT_EQ(replacement.GetSymbolicName(), InstallOne(FWTEST_THROWING_BUNDLE).GetSymbolicName());
}

// The real framework stops asynchronously and leaves such a bundle active.
TEST_F(EmbeddedFrameworkTest, AnActivatorThatStopsTheFrameworkLeavesItsBundleStopped)
{
  for (const bool restart : { false, true }) {
    SCOPED_TRACE(restart ? "the activator stops and restarts the framework" : "the activator stops the framework");
    framework.Start();
    context = framework.GetBundleContext();
    BundleContext startContext;
    auto hooks = std::make_shared<fwtest::Hooks>();
    hooks->onStart = [&](BundleContext bundleContext) {
      startContext = bundleContext;
      Bundle frameworkBundle = bundleContext.GetBundle(0);
      frameworkBundle.Stop();
      if (restart) {
        frameworkBundle.Start();
      }
    };
    context.RegisterService<fwtest::ActivatorHooks>(hooks);
    Bundle bundle = InstallOne(FWTEST_HOOKED_BUNDLE);

    EXPECT_THAT(test_support::thrownMessage<std::runtime_error>([&] { bundle.Start(); }),
                HasSubstr("the framework stopped while it was starting"));
    EXPECT_EQ(bundle.GetState(), restart ? Bundle::STATE_RESOLVED : Bundle::STATE_INSTALLED);
    EXPECT_FALSE(startContext) << "the bundle's context must not outlive the framework it started in";
    EXPECT_FALSE(bundle.GetBundleContext());
    EXPECT_EQ(framework.GetState(), restart ? Bundle::STATE_ACTIVE : Bundle::STATE_RESOLVED);
  }
}

// Message texts are each framework's own.
TEST_F(EmbeddedFrameworkTest, InstallNamesTheCauseOfARejectedFile)
{
  const fwtest::ScratchFiles scratch;
  struct Case
  {
    std::string location;
    std::string cause;
  };
  const Case cases[] = {
    { scratch.Folder(), "directory" },
    { scratch.MissingFile(), "no such file" },
    { scratch.TextFile(), "not a shared library" },
    { FWTEST_PLAIN_LIBRARY, "not a bundle" },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    const std::string message = test_support::thrownMessage<std::runtime_error>(
      [&] { context.InstallBundles(c.location); });
    EXPECT_THAT(message, HasSubstr("'" + c.location + "'"));
    EXPECT_THAT(message, HasSubstr(c.cause));
  }
}

// Message texts are each framework's own.
TEST_F(EmbeddedFrameworkTest, AStoppedFrameworksContextSaysItIsInvalid)
{
  StopAndWait();
  EXPECT_THAT(test_support::thrownMessage<std::runtime_error>([&] { context.GetServiceReferences<fwtest::Greeter>(); }),
              HasSubstr("invalid"));
}

// The real framework's Stop returns before the activators' Stop ran.
TEST(EmbeddedFrameworkLifecycleTest, AnActivatorCannotInitOrStartTheFrameworkThatIsStoppingIt)
{
  Framework framework = FrameworkFactory().NewFramework();
  framework.Start();
  std::vector<std::string> messages;
  auto hooks = std::make_shared<fwtest::Hooks>();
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

// The real framework leaves a negative time open.
TEST_F(EmbeddedFrameworkTest, WaitForStopRejectsANegativeTime)
{
  EXPECT_THROW(framework.WaitForStop(std::chrono::milliseconds(-1)), std::invalid_argument);
}

// The real framework crashes inside its own comparison on such a ranking.
TEST_F(EmbeddedFrameworkTest, ARankingThatIsNotAnIntCountsAsZero)
{
  Register("a", 1);
  Register("b", 100L);
  Register("c", std::string("5"));
  Register("d", -1);
  EXPECT_THAT(Names(), ElementsAre("a", "b", "c", "d"));
}

// The real framework reads the filter's number as a signed one: "-1" matches
// the largest unsigned value and its own digits do not.
TEST_F(EmbeddedFrameworkTest, FiltersMatchTheLargestUnsignedValueByItsDigits)
{
  context.RegisterService<fwtest::Greeter>(std::make_shared<fwtest::NamedGreeter>("max"),
                                           { { "capacity", std::numeric_limits<unsigned long long>::max() } });
  EXPECT_THAT(Names("(capacity=18446744073709551615)"), ElementsAre("max"));
  EXPECT_TRUE(Names("(capacity=-1)").empty());
  EXPECT_TRUE(Names("(capacity= -1)").empty());
}

// A NUL would cut the message short and a line break would forge a log line.
TEST_F(EmbeddedFrameworkTest, ARefusedFilterShowsItsControlCharactersEscaped)
{
  const std::string filter("(a=\0\n", 5);
  EXPECT_EQ(
    test_support::thrownMessage<std::invalid_argument>([&] { context.GetServiceReferences<fwtest::Greeter>(filter); }),
    "invalid service filter '(a=\\x00\\x0a': expected ')' at position 5");
}

}
