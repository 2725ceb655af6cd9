/*
 * Drives the registry and the runtime host through simulated frames and checks callbacks, tick
 * counts and exact log texts. Test handlers and registrations are templates over a number, because
 * the registry tells both apart by concrete type. The routines below supply the ways a start can
 * go: succeed, fail, throw or never end. The registry is shared by the whole process, so the
 * fixture resets it before and after each of its tests.
 */
#include "startup/platform_startup_registry.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/code/type_name.h"
#include "host/engine/game_object.h"
#include "host/engine/scene_manager.h"
#include "host/errors.h"
#include "host/tasks/routine.h"
#include "startup/platform_runtime_host.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"

namespace corvane::startup {
namespace {

namespace engine = host::engine;
namespace tasks = host::tasks;
using corvane::testing::RunFor;
using corvane::testing::RunFrames;
using corvane::testing::RunUntil;
using host::log::Level;
using Context = std::shared_ptr<PlatformStartupContext>;

// Each N is a separate concrete type: two handlers with the same N replace each other, while
// different N stand side by side. The public counters record what the host called.
template <int N>
class TestHandler final : public IPlatformStartupHandler {
 public:
  using StartFn = std::function<tasks::Routine(Context)>;
  explicit TestHandler(StartFn start = {}, std::int32_t priority = 0)
      : start_(std::move(start)), priority_(priority) {}
  std::int32_t Priority() const override { return priority_; }
  tasks::Routine Start(Context context) override {
    ++starts;
    // Without a start function the routine is empty, which the host treats as nothing to wait for.
    return start_ ? start_(std::move(context)) : tasks::Routine();
  }
  void Tick() override {
    // Counted before the throw, so a failing tick still shows in the count.
    ++ticks;
    if (throw_on_tick) throw host::InvalidOperationException("tick boom");
  }

  int starts = 0;
  int ticks = 0;
  bool throw_on_tick = false;

 private:
  StartFn start_;
  std::int32_t priority_;
};

// N again makes the type distinct, here for the once-per-type rule of RegisterRegistration.
template <int N>
class TestRegistration final : public IPlatformStartupRegistration {
 public:
  explicit TestRegistration(std::function<void(PlatformStartupRegistry&)> body)
      : body_(std::move(body)) {}
  void Register(PlatformStartupRegistry& registry) override {
    // Counted before the body runs, so a registration that throws counts as a run too.
    ++runs;
    body_(registry);
  }
  int runs = 0;

 private:
  std::function<void(PlatformStartupRegistry&)> body_;
};

// Goes through a registration, as a plug-in would. A second call with the same N has no effect
// until Reset, because TestRegistration<N> is then already known; tests that need two handlers use
// two numbers.
template <int N>
void RegisterHandler(std::shared_ptr<IPlatformStartupHandler> handler) {
  PlatformStartupRegistry::RegisterRegistration(std::make_shared<TestRegistration<N>>(
      [handler](PlatformStartupRegistry& registry) { registry.RegisterHandler(handler); }));
}

// The start-up routines the handlers return.
tasks::Routine NestedSteps(int* steps) {
  co_yield nullptr;
  ++*steps;
  co_yield tasks::WaitForEndOfFrame{};
  ++*steps;
}

// Raises the counter five times in all: once before the one-second wait, once after it, twice in
// NestedSteps and once at the end. The counter therefore tells how far the routine got.
tasks::Routine SucceedsAfterASecond(int* steps) {
  co_yield nullptr;
  ++*steps;
  co_yield tasks::WaitForSecondsRealtime(1);
  ++*steps;
  co_yield NestedSteps(steps);
  ++*steps;
}

// Both parameters are taken by value, so the coroutine frame owns them; a reference to the
// caller's string could dangle once the routine has been suspended.
tasks::Routine FailsWith(Context context, std::string reason) {
  co_yield nullptr;
  context->Fail(reason);
}

tasks::Routine Throws() {
  co_yield nullptr;
  throw host::InvalidOperationException("step boom");
}

// The error is raised one level down, so it has to pass through the outer routine before the host
// can report it.
tasks::Routine ThrowsInNestedRoutine() {
  co_yield nullptr;
  co_yield Throws();
}

// Here the wait condition throws, not the routine's own body, which takes a different path through
// whatever evaluates the wait.
tasks::Routine ConditionThrows() {
  co_yield tasks::WaitUntil([]() -> bool { throw host::InvalidOperationException("cond boom"); });
}

// Never completes or fails, so the host keeps it running until something stops it.
tasks::Routine Forever() {
  for (;;) co_yield nullptr;
}

// Collects what RunStartup reports. Both callbacks capture this object's address, so it must stay
// in place for as long as the host may call them.
struct Outcome {
  int completed = 0;
  std::vector<std::string> failures;

  std::function<void()> Complete() {
    return [this] { ++completed; };
  }
  std::function<void(const std::string&)> Failed() {
    return [this](const std::string& failure) { failures.push_back(failure); };
  }
};

class PlatformStartupRegistryTest : public corvane::testing::EngineTest {
 protected:
  // The base fixture is set up first and torn down last, so both resets of the host happen while
  // the engine fixture is in place.
  void SetUp() override {
    EngineTest::SetUp();
    PlatformStartupRegistry::Reset();
  }
  void TearDown() override {
    PlatformStartupRegistry::Reset();
    EngineTest::TearDown();
  }

  void Run(Outcome& outcome) {
    PlatformStartupRegistry::RunStartup("Test", outcome.Complete(), outcome.Failed());
  }

  // Built with the fixture, before SetUp, so anything logged during SetUp would also show up in
  // the exact comparisons of Texts.
  corvane::testing::LogCapture log_;
};

TEST_F(PlatformStartupRegistryTest, WithoutHandlerContinuesAtOnce) {
  Outcome outcome;
  Run(outcome);
  // No frame has run yet, so the callback was called inside RunStartup.
  EXPECT_EQ(outcome.completed, 1);
  EXPECT_EQ(log_.Texts(), (std::vector<std::string>{"[PlatformStartupRegistry] No startup "
                                                    "handler required. Continue startup."}));
  // With nothing to run, the host object is not even created.
  EXPECT_EQ(engine::GameObject::Find(PlatformRuntimeHost::HostName), nullptr);

  try {
    // The empty callback is rejected before the handlers are counted, so the error appears even
    // though no handler is registered.
    PlatformStartupRegistry::RunStartup("Test", nullptr, outcome.Failed());
    FAIL() << "no error";
  } catch (const host::ArgumentNullException& error) {
    EXPECT_EQ(error.ParamName(), "afterPlatformStarted");
  }
}

// Follows one successful start from the first frame to the ticks after completion.
TEST_F(PlatformStartupRegistryTest, OneHandlerRunsItsRoutineOnThePersistentHostAndKeepsTicking) {
  int steps = 0;
  auto handler =
      std::make_shared<TestHandler<0>>([&steps](Context) { return SucceedsAfterASecond(&steps); });
  RegisterHandler<0>(handler);
  Outcome outcome;
  Run(outcome);

  engine::GameObject* host = engine::GameObject::Find(PlatformRuntimeHost::HostName);
  ASSERT_NE(host, nullptr);
  EXPECT_NE(host->GetComponent<PlatformRuntimeHost>(), nullptr);
  EXPECT_EQ(handler->starts, 1);
  RunFrames(1);
  EXPECT_EQ(steps, 1);
  // Ticks arrive while the routine is still waiting, not only after it has completed.
  EXPECT_GT(handler->ticks, 0);
  // The routine's real-time wait reaches the frame loop.
  RunFor(0.9);
  // After 0.9 seconds the one-second wait is still pending, so the counter has not moved past 1.
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(outcome.completed, 0);
  ASSERT_TRUE(RunUntil([&] { return outcome.completed == 1; }, 20));
  // One step before the wait, one after it, two nested and one at the end make 5, which shows that
  // the nested routine finished before the outer one went on.
  EXPECT_EQ(steps, 5);
  EXPECT_TRUE(outcome.failures.empty());

  // The handler keeps receiving ticks, across scene loads.
  engine::SceneManager::Register("Other", 1, {});
  engine::SceneManager::LoadScene("Other");
  // Read after the scene load, so the three frames that follow must add exactly 3.
  const int ticks = handler->ticks;
  RunFrames(3);
  EXPECT_EQ(handler->ticks, ticks + 3);
  // The same pointer as before the load shows that the object survived and was not created anew.
  EXPECT_EQ(engine::GameObject::Find(PlatformRuntimeHost::HostName), host);
  EXPECT_EQ(outcome.completed, 1);
  EXPECT_EQ(log_.Texts(Level::Error), std::vector<std::string>{});
}

TEST_F(PlatformStartupRegistryTest, AHandlerWithoutRoutineCompletesAtOnce) {
  RegisterHandler<0>(std::make_shared<TestHandler<0>>());
  Outcome outcome;
  Run(outcome);
  // An empty routine completes inside RunStartup, before any frame runs.
  EXPECT_EQ(outcome.completed, 1);

  // The host is called directly here, because the registry never passes it a null handler or
  // context.
  PlatformRuntimeHost& runtime_host = PlatformRuntimeHost::EnsureCreated();
  EXPECT_THROW(
      runtime_host.RunStartup(nullptr, std::make_shared<PlatformStartupContext>("x"), {}, {}),
      host::ArgumentNullException);
  EXPECT_THROW(runtime_host.RunStartup(std::make_shared<TestHandler<0>>(), nullptr, {}, {}),
               host::ArgumentNullException);
}

// Runs each way of failing through the same checks: one failure text, one error line, no
// completion and no further ticks.
TEST_F(PlatformStartupRegistryTest, FailuresReachTheCallerAndStopTheTicks) {
  using H = TestHandler<0>;
  const std::string name = host::code::TypeName<H>();
  // An empty log_line means the log holds the failure text behind the host's prefix. The cases
  // that call Fail need their own line, since the caller gets "no network" while the log says
  // "Platform startup failed. reason=no network".
  struct Case {
    std::string label;
    H::StartFn start;
    std::string failure;
    std::string log_line;
  };
  const std::vector<Case> cases = {
      {"failed without reason", [](Context c) { return FailsWith(c, ""); },
       "Unknown platform startup failure.",
       "[PlatformRuntimeHost] Platform startup failed. reason=Unknown platform startup failure."},
      {"failed with reason", [](Context c) { return FailsWith(c, "no network"); }, "no network",
       "[PlatformRuntimeHost] Platform startup failed. reason=no network"},
      {"Start raised",
       [](Context) -> tasks::Routine { throw host::InvalidOperationException("start boom"); },
       fmt::format("Platform startup create routine failed. handler={}, "
                   "ex=InvalidOperationException: start boom",
                   name),
       ""},
      {"nested step raised", [](Context) { return ThrowsInNestedRoutine(); },
       fmt::format(
           "Platform startup exception. handler={}, ex=InvalidOperationException: step boom", name),
       ""},
      {"wait condition raised", [](Context) { return ConditionThrows(); },
       fmt::format(
           "Platform startup exception. handler={}, ex=InvalidOperationException: cond boom", name),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each pass registers TestRegistration<0> again, which would be skipped without this reset,
    // and the previous handler would stay in the list.
    PlatformStartupRegistry::Reset();
    log_.Clear();
    auto handler = std::make_shared<H>(c.start);
    RegisterHandler<0>(handler);
    Outcome outcome;
    Run(outcome);
    // Covers both timings: a throw from Start can be reported before any frame, the others need
    // the routine to be resumed first.
    ASSERT_TRUE(RunUntil([&] { return !outcome.failures.empty(); }, 5));
    EXPECT_EQ(outcome.failures, std::vector<std::string>{c.failure});
    EXPECT_EQ(log_.Texts(Level::Error),
              std::vector<std::string>{c.log_line.empty() ? "[PlatformRuntimeHost] " + c.failure
                                                          : c.log_line});
    const int ticks = handler->ticks;
    RunFrames(2);
    // An unchanged count over two frames shows that the failure ended the ticks.
    EXPECT_EQ(handler->ticks, ticks);
    EXPECT_EQ(outcome.completed, 0);
  }
}

// The lower priority is registered first, so the order of the names in the failure text comes from
// sorting, not from registration. The null start functions become empty ones.
TEST_F(PlatformStartupRegistryTest, TwoHandlersFailWithoutStartingEither) {
  auto low = std::make_shared<TestHandler<1>>(nullptr, 1);
  auto high = std::make_shared<TestHandler<2>>(nullptr, 7);
  RegisterHandler<1>(low);
  RegisterHandler<2>(high);
  Outcome outcome;
  Run(outcome);

  const std::string failure =
      fmt::format("Multiple platform startup handlers registered: {}, {}",
                  host::code::TypeName<TestHandler<2>>(), host::code::TypeName<TestHandler<1>>());
  EXPECT_EQ(outcome.failures, std::vector<std::string>{failure});
  EXPECT_EQ(log_.Texts(Level::Error),
            std::vector<std::string>{"[PlatformStartupRegistry] " + failure});
  EXPECT_EQ(low->starts + high->starts, 0);
  EXPECT_EQ(outcome.completed, 0);
  // Without a failure callback the failure is only logged.
  PlatformStartupRegistry::RunStartup("Test", outcome.Complete(), nullptr);
  // Still the one failure from the first run, as the second had no callback to report to.
  EXPECT_EQ(outcome.failures.size(), 1u);
}

// All three calls sit in one registration, because a second TestRegistration<0> would be skipped.
// The second handler takes the first one's place, so the start sees one handler and not a
// conflict; the null in between is logged and leaves the list alone.
TEST_F(PlatformStartupRegistryTest, AReplacedHandlerTypeLeavesOneHandler) {
  auto first = std::make_shared<TestHandler<0>>();
  auto second = std::make_shared<TestHandler<0>>();
  PlatformStartupRegistry::RegisterRegistration(
      std::make_shared<TestRegistration<0>>([&](PlatformStartupRegistry& registry) {
        registry.RegisterHandler(first);
        registry.RegisterHandler(nullptr);
        registry.RegisterHandler(second);
      }));
  Outcome outcome;
  Run(outcome);
  EXPECT_EQ(outcome.completed, 1);
  EXPECT_EQ(first->starts, 0);
  EXPECT_EQ(second->starts, 1);
  EXPECT_EQ(log_.Count("[PlatformStartupRegistry] Ignore null handler."), 1u);
}

TEST_F(PlatformStartupRegistryTest, RegistrationsRunOncePerTypeAndAFailedOneMayRetry) {
  auto once = std::make_shared<TestRegistration<0>>([](PlatformStartupRegistry&) {});
  PlatformStartupRegistry::RegisterRegistration(once);
  PlatformStartupRegistry::RegisterRegistration(once);
  PlatformStartupRegistry::RegisterRegistration(
      std::make_shared<TestRegistration<0>>([](PlatformStartupRegistry&) {}));
  // Neither the same object again nor another object of its type ran, since the check goes by
  // type.
  EXPECT_EQ(once->runs, 1);

  bool fail = true;
  auto flaky = std::make_shared<TestRegistration<1>>([&fail](PlatformStartupRegistry&) {
    if (fail) throw host::InvalidOperationException("registration boom");
  });
  PlatformStartupRegistry::RegisterRegistration(flaky);
  fail = false;
  PlatformStartupRegistry::RegisterRegistration(flaky);
  PlatformStartupRegistry::RegisterRegistration(flaky);
  // The first run throws and its type is forgotten, the second succeeds, and the third is skipped,
  // which makes 2.
  EXPECT_EQ(flaky->runs, 2);
  PlatformStartupRegistry::RegisterRegistration(nullptr);
  EXPECT_EQ(log_.Texts(Level::Error),
            (std::vector<std::string>{
                fmt::format("[PlatformStartupRegistry] Execute registration failed. type={}, "
                            "ex=InvalidOperationException: registration boom",
                            host::code::TypeName<TestRegistration<1>>()),
                "[PlatformStartupRegistry] Ignore null registration.",
            }));
}

TEST_F(PlatformStartupRegistryTest, AFailingTickIsLoggedAndTriedAgainNextFrame) {
  auto handler = std::make_shared<TestHandler<0>>();
  handler->throw_on_tick = true;
  RegisterHandler<0>(handler);
  Outcome outcome;
  Run(outcome);
  RunFrames(3);
  // The handler has no routine, so the start is already complete; three frames give three ticks
  // although each one throws.
  EXPECT_EQ(handler->ticks, 3);
  EXPECT_EQ(log_.Count(fmt::format("[PlatformRuntimeHost] Startup handler tick failed. handler={}, "
                                   "ex=InvalidOperationException: tick boom",
                                   host::code::TypeName<TestHandler<0>>())),
            3u);
}

// Has both a start-up routine and a separately managed one in flight when Reset is called.
TEST_F(PlatformStartupRegistryTest, ResetStopsTheHostsRoutinesAndForgetsTheHandlers) {
  auto handler = std::make_shared<TestHandler<0>>([](Context) { return Forever(); });
  RegisterHandler<0>(handler);
  Outcome outcome;
  Run(outcome);
  int managed_steps = 0;
  PlatformRuntimeHost::EnsureCreated().RunManagedCoroutine(SucceedsAfterASecond(&managed_steps));
  PlatformRuntimeHost::EnsureCreated().RunManagedCoroutine(tasks::Routine());
  RunFrames(2);
  // After two frames the managed routine has made its first step and sits in its one-second wait.
  EXPECT_EQ(managed_steps, 1);

  PlatformStartupRegistry::Reset();
  const int ticks = handler->ticks;
  // Two seconds outlast that wait, so a routine that had survived Reset would have raised the
  // counter.
  RunFor(2);
  EXPECT_EQ(handler->ticks, ticks);
  EXPECT_EQ(managed_steps, 1);
  EXPECT_EQ(PlatformRuntimeHost::EnsureCreated().RunningCoroutines(), 0u);

  // The handler is gone too: the next start needs none.
  Run(outcome);
  // This completion comes from the second run, taken with no handler; the first never completes
  // because of Forever.
  EXPECT_EQ(outcome.completed, 1);
  EXPECT_EQ(handler->starts, 1);
}

TEST_F(PlatformStartupRegistryTest, ClearStartupHandlerOnlyStopsTheTicks) {
  auto handler = std::make_shared<TestHandler<0>>([](Context) { return Forever(); });
  RegisterHandler<0>(handler);
  Outcome outcome;
  Run(outcome);
  RunFrames(1);
  PlatformRuntimeHost::ClearStartupHandler();
  const int ticks = handler->ticks;
  RunFrames(2);
  EXPECT_EQ(handler->ticks, ticks);
  // The start-up routine is still counted as running, which is the difference from Reset.
  EXPECT_EQ(PlatformRuntimeHost::EnsureCreated().RunningCoroutines(), 1u);
}

// Needs no engine fixture, since the context only holds values.
TEST(PlatformStartupContextTest, SourceAndFailureTexts) {
  PlatformStartupContext unknown("");
  EXPECT_EQ(unknown.Source(), "Unknown");
  EXPECT_FALSE(unknown.IsFailed());
  unknown.Fail("");
  EXPECT_TRUE(unknown.IsFailed());
  EXPECT_EQ(unknown.FailureReason(), "Unknown platform startup failure.");
  PlatformStartupContext named("Launch");
  named.Fail("kit refused");
  EXPECT_EQ(named.Source(), "Launch");
  EXPECT_EQ(named.FailureReason(), "kit refused");
}

}  // namespace
}  // namespace corvane::startup
