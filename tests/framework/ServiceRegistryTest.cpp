// What the CppMicroServices 3 API promises about services; these run against
// the embedded framework and the real one alike.
#include "FrameworkFixtures.hpp"
#include "ThrownMessage.hpp"

#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Constants.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkFactory.h>
#include <cppmicroservices/ServiceInterface.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using cppmicroservices::any_cast;
using cppmicroservices::BundleContext;
using cppmicroservices::Framework;
using cppmicroservices::FrameworkFactory;
using cppmicroservices::ServiceProperties;
using cppmicroservices::ServiceReference;
using testing::ElementsAre;
using testing::HasSubstr;

namespace fwtest::detail {
// The id test needs this nested namespace, since it expects both qualifiers in the name.
// GreetingCounter lists it as its second base, so its address differs from that of the Greeter
// base.
struct Counter
{
  virtual ~Counter() = default;
  virtual int Count() const = 0;
};
}

namespace {

using fwtest::NamedGreeter;

// Implements two interfaces, so each interface view sits at its own address.
class GreetingCounter
  : public fwtest::Greeter
  , public fwtest::detail::Counter
{
public:
  std::string Greet() const override { return "counted"; }
  int Count() const override { return 7; }
};

using ServiceRegistryTest = fwtest::StartedFramework;

TEST(ServiceInterfaceTest, DefaultInterfaceIdIsTheQualifiedTypeName)
{
  // The id is compared character by character: fully qualified, with no leading colons and no
  // "struct" keyword.
  EXPECT_EQ(us_service_interface_iid<fwtest::Greeter>(), "fwtest::Greeter");
  EXPECT_EQ(us_service_interface_iid<fwtest::detail::Counter>(), "fwtest::detail::Counter");
}

TEST_F(ServiceRegistryTest, ReferencesComeInDecreasingRankingThenRegistrationOrder)
{
  Register("a");
  Register("b", 10);
  Register("c", 0);
  Register("d", -1);
  Register("e", 10);
  // Ranking 10 comes first, with b before e because b was registered earlier. Then a, registered
  // without a ranking argument, ties with c at 0 and is older, and d at -1 comes last.
  EXPECT_THAT(Names(), ElementsAre("b", "e", "a", "c", "d"));
  // Asking for a single reference must pick the head of the same order: highest ranking first,
  // then the oldest.
  EXPECT_EQ(context.GetService(context.GetServiceReference<fwtest::Greeter>())->Greet(), "b");

  // Position 0 holds b and position 1 holds e, both with ranking 10. The reference operator must
  // agree with the list, so a later entry compares as less than an earlier one, by age here and by
  // ranking for d against b.
  auto references = context.GetServiceReferences<fwtest::Greeter>();
  EXPECT_TRUE(references[1] < references[0]) << "equal ranking: the older service is the greater";
  EXPECT_TRUE(references.back() < references.front());
}

TEST_F(ServiceRegistryTest, SetPropertiesChangesRankingButKeepsFrameworkProperties)
{
  Register("first");
  auto registration = context.RegisterService<fwtest::Greeter>(std::make_shared<NamedGreeter>("second"));
  // Before this call "first" leads because it is older. Ranking 3 must reorder the lookup at once,
  // without a new registration.
  registration.SetProperties({ { cppmicroservices::Constants::SERVICE_RANKING, 3 } });
  EXPECT_THAT(Names(), ElementsAre("second", "first"));

  // The map given to SetProperties names neither the object class nor the service id, yet both
  // must still be there afterwards.
  auto reference = registration.GetReference();
  EXPECT_THAT(any_cast<std::vector<std::string>>(reference.GetProperty(cppmicroservices::Constants::OBJECTCLASS)),
              ElementsAre("fwtest::Greeter"));
  // The type is compared exactly, so an id stored as int or long long fails even when its value is
  // right.
  EXPECT_TRUE(reference.GetProperty(cppmicroservices::Constants::SERVICE_ID).Type() == typeid(long));
}

TEST_F(ServiceRegistryTest, FiltersSelectByProperties)
{
  // Only this service has beta and ratio, so the presence filter and its negation each select one
  // service. Neither service sets a ranking, which makes registration order, en before de, the
  // expected order below.
  context.RegisterService<fwtest::Greeter>(std::make_shared<NamedGreeter>("en"),
                                           { { "lang", std::string("en") },
                                             { "level", 2 },
                                             { "beta", true },
                                             { "ratio", 0.1f },
                                             { "motto", std::string("Hello World") } });
  context.RegisterService<fwtest::Greeter>(
    std::make_shared<NamedGreeter>("de"),
    { { "lang", std::string("de") }, { "level", 3 }, { "motto", std::string("Hallo Welt") } });

  struct Case
  {
    std::string filter;
    std::vector<std::string> expected;
  };
  // Attribute names match without regard to case and surrounding blanks. Ordering on strings is
  // lexicographic: "en" is not less than "e", while "de" is. The approximate operator ignores case
  // and blanks, so "helloworld" finds "Hello World". The pattern *l*W*d must end in d, which drops
  // "Hallo Welt". In the last case the filter text holds a backslash before the star, so it asks
  // for a literal star and finds nothing.
  const Case cases[] = {
    { "(lang=en)", { "en" } },
    { "( LANG=de)", { "de" } },
    { "(level=3)", { "de" } },
    { "(beta=TRUE)", { "en" } },
    { "(beta=*)", { "en" } },
    { "(!(beta=*))", { "de" } },
    { "(|(lang=de)(level=2))", { "en", "de" } },
    { "(&(lang=en)(level=3))", {} },
    { "(objectclass=fwtest::Greeter)", { "en", "de" } },
    { "(lang=fr)", {} },
    { "(ratio=0.1)", { "en" } },
    { "(ratio=0.2)", {} },
    { "(level>=3)", { "de" } },
    { "(level<=3)", { "en", "de" } },
    { "(level<=1)", {} },
    { "(lang>=e)", { "en" } },
    { "(motto~=helloworld)", { "en" } },
    { "(motto~= HALLO  welt )", { "de" } },
    { "(lang=e*)", { "en" } },
    { "(motto=H*o W*)", { "en", "de" } },
    { "(motto=*Welt)", { "de" } },
    { "(motto=*l*W*d)", { "en" } },
    { "(motto=Hello\\*)", {} },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(Names(c.filter), c.expected);
  }

  // Malformed filters must throw, unlike a well-formed one such as (lang=fr), which gives an empty
  // list. The three lack the closing bracket, both brackets, and any content.
  for (const std::string filter : { "(lang=en", "lang=en", "()" }) {
    SCOPED_TRACE(filter);
    EXPECT_THROW(context.GetServiceReferences<fwtest::Greeter>(filter), std::invalid_argument);
  }
}

TEST_F(ServiceRegistryTest, OneServiceUnderTwoInterfacesGivesTheRightViewOfEach)
{
  // One object is registered once, but each lookup must return the pointer adjusted to its own
  // interface. Handing the Greeter address to a Counter caller would dispatch the virtual call
  // through the wrong table.
  auto registration = context.RegisterService<fwtest::Greeter, fwtest::detail::Counter>(
    std::make_shared<GreetingCounter>());
  auto counter = context.GetService(context.GetServiceReference<fwtest::detail::Counter>());
  auto greeter = context.GetService(context.GetServiceReference<fwtest::Greeter>());
  ASSERT_TRUE(counter);
  ASSERT_TRUE(greeter);
  EXPECT_EQ(counter->Count(), 7);
  EXPECT_EQ(greeter->Greet(), "counted");

  // A reference obtained for one interface converts to another that the same registration covers,
  // and the service it yields must again be the Counter view.
  ServiceReference<fwtest::detail::Counter> converted(registration.GetReference<fwtest::Greeter>());
  ASSERT_TRUE(converted);
  EXPECT_EQ(context.GetService(converted)->Count(), 7);
}

TEST_F(ServiceRegistryTest, UnregisteredServicesAreGoneAndInvalidReferencesAreRejected)
{
  auto registration = context.RegisterService<fwtest::Greeter>(std::make_shared<NamedGreeter>("x"));
  auto reference = registration.GetReference();
  // Held weakly, because a shared pointer kept here would itself keep the object alive and defeat
  // the expiry check after Unregister.
  std::weak_ptr<fwtest::Greeter> object = context.GetService(reference);
  registration.Unregister();
  EXPECT_TRUE(object.expired()) << "the framework must release the service object";
  EXPECT_THROW(context.GetService(reference), std::invalid_argument);
  EXPECT_TRUE(Names().empty());
  // The handle outlives the service; using it a second time is a logic error, not a silent no-op.
  EXPECT_THROW(registration.Unregister(), std::logic_error);

  // A default-constructed reference is refused with an exception, whereas looking up an interface
  // that nobody registered just gives a reference that tests false.
  EXPECT_THROW(context.GetService(ServiceReference<fwtest::Greeter>()), std::invalid_argument);
  EXPECT_FALSE(context.GetServiceReference<fwtest::detail::Counter>());
  EXPECT_THROW(context.RegisterService(cppmicroservices::InterfaceMapConstPtr()), std::invalid_argument);
}

TEST_F(ServiceRegistryTest, ConcurrentRegistrationAndLookup)
{
  constexpr int kThreads = 6;
  constexpr int kPerThread = 40;
  std::atomic<int> failures{ 0 };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The loop variable t is captured by value because it changes while the threads run. The rest
    // is captured by reference, which holds because every thread is joined before the test body
    // ends.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string name = std::to_string(t) + ":" + std::to_string(i);
        // Rankings repeat across threads, so inserts with equal and with different rankings race.
        // The name, such as "3:17", is unique.
        auto registration = context.RegisterService<fwtest::Greeter>(
          std::make_shared<NamedGreeter>(name),
          { { "name", name }, { cppmicroservices::Constants::SERVICE_RANKING, i } });
        auto mine = context.GetServiceReferences<fwtest::Greeter>("(name=" + name + ")");
        // No other thread unregisters this service, so exactly one match is required even while
        // the others add and remove theirs. Misses are counted and checked after the join.
        if (mine.size() != 1 || context.GetService(mine[0])->Greet() != name) {
          ++failures;
        }
        // Another thread may unregister a service between lookup and use:
        // the reference is then rejected, or (in CppMicroServices 3, when
        // the race is lost inside GetService) answered with no service.
        for (const auto& reference : context.GetServiceReferences<fwtest::Greeter>()) {
          // Only the rejection of a stale reference is tolerated. Any other exception would leave
          // the thread function and terminate the test program.
          try {
            if (auto service = context.GetService(reference)) {
              service->Greet();
            }
          } catch (const std::invalid_argument&) {
          }
        }
        // Even values of i, 0 to 38, are unregistered: 20 of each thread's 40. The odd ones must
        // survive the end of their registration handle's scope, since destroying a handle does not
        // unregister the service.
        if (i % 2 == 0) {
          registration.Unregister();
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures.load(), 0);
  // 6 threads times 40 services, halved, leaves 120.
  EXPECT_EQ(context.GetServiceReferences<fwtest::Greeter>().size(), std::size_t(kThreads * kPerThread / 2));
}

}
