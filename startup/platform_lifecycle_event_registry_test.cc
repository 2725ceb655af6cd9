/*
 * Tests the lifecycle registry through a small plug-in assembly registered by the tests
 * themselves. Publishing an event makes the registry scan that assembly, run its registration
 * types and call the handlers they add. The handlers write log lines, and the registrations count
 * their runs in a shared script, so the tests judge order, replacement and failure handling from
 * the captured log and those counters. The fixture resets the registry and the script around each
 * test, because both outlive a single test.
 */
#include "startup/platform_lifecycle_event_registry.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/code/registration.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "startup/testdata/listed_assemblies.h"
#include "startup/testdata/plugin_image.h"
#include "testing/log_capture.h"

namespace corvane::startup {
namespace {

using Event = PlatformLifecycleEventType;
using host::log::Level;

// What the handlers do in the current test.
struct Script {
  // When set, MarkingHandler marks a LoginDestroy event as handled; other events stay unmarked.
  bool mark_login_destroy_handled = false;
  int failing_registration_runs = 0;
  int hidden_registration_runs = 0;
};
// Global because the scan creates the registration objects itself, which leaves the tests no
// instance to configure or inspect.
Script script;

// Writes "[Lifecycle] <label> <event> source=<source> handled=<True|False>".
class LabelHandler : public IPlatformLifecycleEventHandler {
 public:
  LabelHandler(std::int32_t priority, std::string label)
      : priority_(priority), label_(std::move(label)) {}
  std::int32_t Priority() const override { return priority_; }
  void Handle(PlatformLifecycleEventContext& context) override {
    host::log::Info(fmt::format("[Lifecycle] {} {} source={} handled={}", label_,
                                MemberName(context.EventType()), context.Source(),
                                context.IsHandled() ? "True" : "False"));
  }

 private:
  std::int32_t priority_;
  std::string label_;
};

// The number only makes each instantiation a separate concrete type. The registry keeps one
// handler per concrete type, so plain LabelHandler objects would replace one another.
template <int N>
class Handler final : public LabelHandler {
 public:
  using LabelHandler::LabelHandler;
};

class MarkingHandler final : public LabelHandler {
 public:
  MarkingHandler() : LabelHandler(5, "p5") {}
  void Handle(PlatformLifecycleEventContext& context) override {
    // Logs before marking, so its own line still says handled=False and only the handlers after it
    // report True.
    LabelHandler::Handle(context);
    if (script.mark_login_destroy_handled && context.EventType() == Event::LoginDestroy) {
      context.MarkHandled("claimed by p5");
    }
  }
};

// Priority 4 puts the exception between p5 and p3, so the lines of p3 and p1 prove that the
// dispatch goes on after a failure. It writes no "[Lifecycle]" line itself.
class ThrowingHandler final : public IPlatformLifecycleEventHandler {
 public:
  std::int32_t Priority() const override { return 4; }
  void Handle(PlatformLifecycleEventContext&) override {
    throw host::InvalidOperationException("handler boom");
  }
};

class OrderRegistration final : public IPlatformLifecycleEventRegistration {
 public:
  // Registers out of priority order, so the expected sequence depends on the registry's sorting.
  // The six calls leave four handlers: the null is ignored and the second Handler<3> replaces
  // "p3-replaced". They run as p5, the throwing one, p3 and p1, which gives three "[Lifecycle]"
  // lines per publish.
  void Register(PlatformLifecycleEventRegistry& registry) override {
    registry.RegisterHandler(std::make_shared<Handler<1>>(1, "p1"));
    registry.RegisterHandler(std::make_shared<Handler<3>>(3, "p3-replaced"));
    registry.RegisterHandler(std::make_shared<MarkingHandler>());
    registry.RegisterHandler(nullptr);
    registry.RegisterHandler(std::make_shared<Handler<3>>(3, "p3"));
    registry.RegisterHandler(std::make_shared<ThrowingHandler>());
  }
};

// Only reachable through its private constructor, which the scan accepts.
class HiddenRegistration final : public IPlatformLifecycleEventRegistration {
 public:
  void Register(PlatformLifecycleEventRegistry&) override { ++script.hidden_registration_runs; }

 private:
  // Lets the host's factory code reach the private constructor; NonPublicFactory in the assembly
  // registration goes with it.
  friend class corvane::host::code::Access;
  HiddenRegistration() = default;
};

class FailingRegistration final : public IPlatformLifecycleEventRegistration {
 public:
  void Register(PlatformLifecycleEventRegistry&) override {
    // Counted before the throw, so the counter shows attempts rather than successes.
    ++script.failing_registration_runs;
    throw host::InvalidOperationException("registration boom");
  }
};

// Extra stays pure, so no object of this type can exist although it implements the registration
// interface. It gives the scan a candidate that cannot be created.
class AbstractRegistration : public IPlatformLifecycleEventRegistration {
 public:
  virtual void Extra() = 0;
};

// Implements an interface no assembly registers, so listing its assembly fails for it.
class IUnregistered {
 public:
  virtual ~IUnregistered() = default;
};
class Orphan final : public IUnregistered {};

void RegisterPluginAssembly() {
  // The initializer of a function-local static runs once per process, so calling this from each
  // SetUp registers the assembly a single time.
  static const bool registered = [] {
    host::code::RegisterTypes("Platform.LifecycleTest", [](host::code::AssemblyBuilder& assembly) {
      // Interface and NonPublicFactory apply to the Type named just before them, so the order of
      // this chain matters.
      assembly.Type<Orphan>("LifecycleTest.Orphan")
          .Interface<IUnregistered>()
          .Type<AbstractRegistration>("LifecycleTest.AbstractRegistration")
          .Interface<IPlatformLifecycleEventRegistration>()
          .Type<OrderRegistration>("LifecycleTest.OrderRegistration")
          .Interface<IPlatformLifecycleEventRegistration>()
          .Type<HiddenRegistration>("LifecycleTest.HiddenRegistration")
          .Interface<IPlatformLifecycleEventRegistration>()
          .NonPublicFactory()
          .Type<FailingRegistration>("LifecycleTest.FailingRegistration")
          .Interface<IPlatformLifecycleEventRegistration>();
    });
    return true;
  }();
  (void)registered;
}

class PlatformLifecycleEventRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterPluginAssembly();
    // Forgets the registration types that have run, so each test's first publish runs them again
    // and its counts do not depend on test order.
    PlatformLifecycleEventRegistry::Reset();
    script = {};
  }
  void TearDown() override {
    // Leaves no handlers behind for other tests in the same process.
    PlatformLifecycleEventRegistry::Reset();
    script = {};
  }

  // Keeps only the lines written by LabelHandler, in the order logged; registry errors and
  // "[ImageLifecycle]" lines are left out.
  std::vector<std::string> HandlerLines() const {
    std::vector<std::string> lines;
    for (const auto& text : log_.Texts(Level::Info))
      if (text.starts_with("[Lifecycle] ")) lines.push_back(text);
    return lines;
  }

  testdata::ListedAssemblies assemblies_{"Platform.LifecycleTest",
                                         "Corvane.ChannelStartup.TestImage"};
  // GoogleTest builds a new fixture object for each test, so each one has its own capture, in
  // place before SetUp and until after TearDown.
  corvane::testing::LogCapture log_;
};

TEST_F(PlatformLifecycleEventRegistryTest, RunsEveryHandlerByPriorityAfterOneMarkedTheEvent) {
  script.mark_login_destroy_handled = true;
  const PlatformLifecycleEventContext context =
      PlatformLifecycleEventRegistry::Publish(Event::LoginDestroy, "LoginPanel");

  // p5 logs False and then marks the event, the throwing handler adds no line, and p3 and p1 log
  // True. The missing "p3-replaced" shows the replacement worked.
  EXPECT_EQ(HandlerLines(), (std::vector<std::string>{
                                "[Lifecycle] p5 LoginDestroy source=LoginPanel handled=False",
                                "[Lifecycle] p3 LoginDestroy source=LoginPanel handled=True",
                                "[Lifecycle] p1 LoginDestroy source=LoginPanel handled=True",
                            }));
  EXPECT_EQ(context.EventType(), Event::LoginDestroy);
  EXPECT_EQ(context.Source(), "LoginPanel");
  EXPECT_TRUE(context.IsHandled());
  EXPECT_EQ(context.HandledReason(), "claimed by p5");
  EXPECT_TRUE(log_.Contains(fmt::format(
      "[PlatformLifecycleEventRegistry] Handler failed. handler={}, event=LoginDestroy, "
      "ex=InvalidOperationException: handler boom",
      host::code::TypeName<ThrowingHandler>())));
  EXPECT_EQ(log_.Count("[PlatformLifecycleEventRegistry] Ignore null handler."), 1u);
  // Orphan makes the listing fail in part, yet the handler lines above show that the other types
  // of the same assembly were still used.
  EXPECT_EQ(log_.Count("[PlatformLifecycleEventRegistry] Scan partial failed. "
                       "assembly=Platform.LifecycleTest, ex=ReflectionTypeLoadException: "),
            1u);
}

TEST_F(PlatformLifecycleEventRegistryTest, RunsEachRegistrationTypeOnceAndAFailingOneNeverAgain) {
  PlatformLifecycleEventRegistry::Publish(Event::ExitGame, "a");
  PlatformLifecycleEventRegistry::Publish(Event::AppClearBegin, "b");

  EXPECT_EQ(script.hidden_registration_runs, 1);
  EXPECT_EQ(script.failing_registration_runs, 1);
  EXPECT_EQ(log_.Count("[PlatformLifecycleEventRegistry] Execute registration failed. "
                       "type=LifecycleTest.FailingRegistration, "
                       "ex=InvalidOperationException: registration boom"),
            1u);
  // Still one after two publishes, because OrderRegistration, which passes the null, ran only
  // during the first.
  EXPECT_EQ(log_.Count("[PlatformLifecycleEventRegistry] Ignore null handler."), 1u);
  // Two publishes with three logging handlers each.
  EXPECT_EQ(HandlerLines().size(), 6u);

  // Reset forgets the handlers and the registrations run, so the next publish runs them again.
  PlatformLifecycleEventRegistry::Reset();
  PlatformLifecycleEventRegistry::Publish(Event::ExitGame, "c");
  // Reset does not touch the script, so these counters are totals: one run before the reset and
  // one after. The third publish likewise raises the handler lines from 6 to 9.
  EXPECT_EQ(script.hidden_registration_runs, 2);
  EXPECT_EQ(script.failing_registration_runs, 2);
  EXPECT_EQ(HandlerLines().size(), 9u);
}

TEST_F(PlatformLifecycleEventRegistryTest, AnEmptySourceIsUnknownAndNothingIsHandled) {
  const auto context = PlatformLifecycleEventRegistry::Publish(Event::AppQuit, "");
  EXPECT_EQ(context.Source(), "Unknown");
  // p5 did run, but the script flag is off, so the context keeps its initial unhandled state and
  // empty reason.
  EXPECT_FALSE(context.IsHandled());
  EXPECT_EQ(context.HandledReason(), "");
  EXPECT_EQ(HandlerLines().front(), "[Lifecycle] p5 AppQuit source=Unknown handled=False");
}

TEST_F(PlatformLifecycleEventRegistryTest, ScansAssembliesLoadedFromCodeImages) {
  // Loaded before the publish, since the scan inside Publish is what finds the image's
  // registration.
  testdata::LoadPluginImage();
  PlatformLifecycleEventRegistry::Publish(Event::AppRestartBegin, "Game");
  EXPECT_EQ(log_.Count("[ImageLifecycle] AppRestartBegin source=Game"), 1u);
  // Priority 2 puts the image's handler between p3 and p1.
  const auto lines = log_.Texts(Level::Info);
  // Returns the index of the first line with the prefix, or lines.size() when there is none, so a
  // missing p3 or image line also fails the comparisons below.
  const auto at = [&lines](std::string_view prefix) {
    return std::find_if(lines.begin(), lines.end(),
                        [prefix](const std::string& l) { return l.starts_with(prefix); }) -
           lines.begin();
  };
  EXPECT_LT(at("[Lifecycle] p3 "), at("[ImageLifecycle] "));
  EXPECT_LT(at("[ImageLifecycle] "), at("[Lifecycle] p1 "));
}

TEST(PlatformLifecycleEventTypeTest, NamesMembersAndNumbersOthers) {
  EXPECT_EQ(MemberName(Event::AppBeforeRestartReload), "AppBeforeRestartReload");
  // 0 and 200 both fit the enum's 8-bit underlying type, so the casts are well defined although no
  // member has these values.
  EXPECT_EQ(MemberName(static_cast<Event>(0)), "0");
  EXPECT_EQ(MemberName(static_cast<Event>(200)), "200");
}

}  // namespace
}  // namespace corvane::startup
