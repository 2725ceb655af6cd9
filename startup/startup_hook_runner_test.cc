/*
 * Drives the runner with scripted hooks and compares the recorded order of hook calls and
 * continuation, along with the captured log. A table covers runs that can be told by their events,
 * checked once when Run returns and again after the test has used the callbacks a hook kept.
 * Separate tests cover repeated runs, calls back into a run, lists per request type, refused
 * arguments and the lifetime of the run's state. The registry is process-wide, so the fixture
 * clears it around each test and the table clears it before each case.
 */
#include "startup/startup_hook_runner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/errors.h"
#include "startup/startup_hook_registry.h"
#include "startup/startup_request.h"
#include "testing/log_capture.h"

namespace corvane::startup {
namespace hook_test {

using Context = StartupHookContext<StartupRequest>;

// What a hook does inside BeforeStartup.
enum class Act {
  // Leaves the context as it was handed over, which lets the next hook run in the same call.
  Continue,
  Stop,                     // StopPropagation, decision left at Continue
  Handle,                   // MarkHandled(): keeps the callbacks for later
  HandleNoStop,             // MarkHandled(false)
  HandleAndContinueNow,     // MarkHandled(false), then ContinueNext before returning
  Block,                    // MarkBlocked("maintenance")
  BlockNoReason,            // MarkBlocked()
  Throw,                    // raises InvalidOperationException("boom")
  ContinueStartupTwiceNow,  // ContinueStartup twice, then returns Continue
  RegisterDuringRun,        // registers a hook of type 9, then continues
};

// Shared by the hooks of a test: what ran, and the callbacks a Handled hook kept.
struct Recorder {
  // A hook adds its class number and priority, such as H1@1000; the continuation adds its own
  // entry, so the list shows the order of both.
  std::vector<std::string> events;
  // This and `kept_startup` each hold the state of the run they came from; a test ends that hold
  // by clearing them.
  std::function<void()> kept_next;
  std::function<void()> kept_startup;
};

// The number makes each TestHook<N> a concrete class of its own, which is what the registry
// compares: a second TestHook<1> replaces the first, while a TestHook<2> stands beside it.
template <int N>
class TestHook final : public IStartupHook<StartupRequest> {
 public:
  TestHook(std::int32_t priority, Act act, Recorder& recorder)
      : priority_(priority), act_(act), recorder_(recorder) {}

  std::int32_t Priority() const override { return priority_; }

  void BeforeStartup(Context& context) override {
    recorder_.events.push_back("H" + std::to_string(N) + "@" + std::to_string(priority_));
    // These checks run in each hook of a chain, so they also show that every hook gets a fresh
    // context with nothing left over from the one before.
    EXPECT_EQ(context.Value.Stage(), StartupStage::ColdStart);
    EXPECT_EQ(context.Decision, StartupHookDecision::Continue);
    EXPECT_FALSE(context.StopNextHooks);
    EXPECT_EQ(context.Reason, "");
    switch (act_) {
      case Act::Continue:
        break;
      case Act::Stop:
        context.StopPropagation();
        break;
      case Act::Handle:
        context.MarkHandled();
        Keep(context);
        break;
      case Act::HandleNoStop:
        context.MarkHandled(false);
        Keep(context);
        break;
      case Act::HandleAndContinueNow:
        context.MarkHandled(false);
        // Enters the runner again from inside this call: the remaining hooks and the continuation
        // run before BeforeStartup returns. The Handled decision then makes the outer loop return
        // without going on itself.
        context.ContinueNext();
        break;
      case Act::Block:
        context.MarkBlocked("maintenance");
        break;
      case Act::BlockNoReason:
        context.MarkBlocked();
        break;
      case Act::Throw:
        throw host::InvalidOperationException("boom");
      case Act::ContinueStartupTwiceNow:
        // The first call completes the run and the second does nothing. The decision stays
        // Continue, and the runner's loop then ends because the run is already completed, so no
        // further hook is called.
        context.ContinueStartup();
        context.ContinueStartup();
        break;
      case Act::RegisterDuringRun:
        // Priority 5000 would put this hook ahead of the others. It is missing from the events of
        // the current run because the run works on the list copied at its start.
        StartupHookRegistry::RegisterOrReplace<StartupRequest>(
            std::make_shared<TestHook<9>>(5000, Act::Continue, recorder_));
        break;
    }
  }

 private:
  // Copies the callbacks, since the context is gone once BeforeStartup returns.
  void Keep(const Context& context) {
    recorder_.kept_next = context.ContinueNext;
    recorder_.kept_startup = context.ContinueStartup;
  }

  std::int32_t priority_;
  Act act_;
  // The recorder must outlive the hook. In the fixture it is a member, and TearDown empties the
  // registry before members are destroyed.
  Recorder& recorder_;
};

struct HookSpec {
  int type;  // 1..4: the concrete class TestHook<type>
  std::int32_t priority;
  Act act;
};

// Turns a number known at run time into a class fixed at compile time; a number other than 1 to 3
// gives TestHook<4>.
void Register(const HookSpec& spec, Recorder& recorder) {
  std::shared_ptr<IStartupHook<StartupRequest>> hook;
  switch (spec.type) {
    case 1:
      hook = std::make_shared<TestHook<1>>(spec.priority, spec.act, recorder);
      break;
    case 2:
      hook = std::make_shared<TestHook<2>>(spec.priority, spec.act, recorder);
      break;
    case 3:
      hook = std::make_shared<TestHook<3>>(spec.priority, spec.act, recorder);
      break;
    default:
      hook = std::make_shared<TestHook<4>>(spec.priority, spec.act, recorder);
      break;
  }
  // The variable has the interface type, so the request type is deduced here. A shared_ptr to a
  // concrete hook needs the template argument spelled out, as the other registrations in these
  // tests do.
  StartupHookRegistry::RegisterOrReplace(std::move(hook));
}

// The name as the runner logs it, for example corvane::startup::hook_test::TestHook<1>. Moving or
// renaming the class or its namespace changes the expected error lines.
std::string HookName(int type) {
  return "corvane::startup::hook_test::TestHook<" + std::to_string(type) + ">";
}

// What the test does with the kept callbacks after Run has returned.
enum class Later { Nothing, Next, Startup, StartupThenNext, NextTwice };

struct Case {
  const char* name;
  std::vector<HookSpec> hooks;  // in registration order
  Later later;
  // Compared before any later call, so a hook that holds the run shows as a list without
  // "startup".
  std::vector<std::string> during_run;  // events when Run returns
  std::vector<std::string> at_end;      // events after the later calls
  // The expected error-level lines in order; the test also requires that nothing is logged at
  // another level.
  std::vector<std::string> errors;
};

class StartupHookRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { StartupHookRegistry::ResetForTest(); }
  void TearDown() override { StartupHookRegistry::ResetForTest(); }

  // Runs the ColdStart hooks with a continuation that records "startup".
  void RunColdStart() {
    StartupHookRunner::Run(StartupRequest::CreateColdStart(),
                           [this] { recorder_.events.push_back("startup"); });
  }

  Recorder recorder_;
  corvane::testing::LogCapture log_;
};

TEST_F(StartupHookRunnerTest, Scenarios) {
  using V = std::vector<std::string>;
  // Two cases traced: types 2, 1 and 3 with priorities 900, 1000 and -5 run as H1@1000, H2@900,
  // H3@-5. When type 1 is registered with 1000 and then again with 100, the first entry is
  // removed, so H2@900 leads and H1@100 follows.
  const Case cases[] = {
      {"no hook: continues at once", {}, Later::Nothing, {"startup"}, {"startup"}, {}},
      {"priorities, highest first, whatever the registration order",
       {{2, 900, Act::Continue}, {1, 1000, Act::Continue}, {3, -5, Act::Continue}},
       Later::Nothing,
       {"H1@1000", "H2@900", "H3@-5", "startup"},
       {"H1@1000", "H2@900", "H3@-5", "startup"},
       {}},
      {"equal priorities keep registration order",
       {{3, 7, Act::Continue}, {1, 7, Act::Continue}},
       Later::Nothing,
       {"H3@7", "H1@7", "startup"},
       {"H3@7", "H1@7", "startup"},
       {}},
      {"same concrete class replaces, list re-sorted by the new priority",
       {{1, 1000, Act::Continue}, {2, 900, Act::Continue}, {1, 100, Act::Continue}},
       Later::Nothing,
       {"H2@900", "H1@100", "startup"},
       {"H2@900", "H1@100", "startup"},
       {}},
      {"StopPropagation ends the chain at once",
       {{1, 1000, Act::Stop}, {2, 900, Act::Continue}},
       Later::Nothing,
       {"H1@1000", "startup"},
       {"H1@1000", "startup"},
       {}},
      {"Handled waits for the hook even though StopNextHooks is set; ContinueNext runs the rest",
       {{1, 1000, Act::Handle}, {2, 900, Act::Continue}},
       Later::Next,
       {"H1@1000"},
       {"H1@1000", "H2@900", "startup"},
       {}},
      {"Handled then ContinueStartup skips the remaining hooks",
       {{1, 1000, Act::Handle}, {2, 900, Act::Continue}},
       Later::Startup,
       {"H1@1000"},
       {"H1@1000", "startup"},
       {}},
      {"Handled last hook: ContinueNext continues the startup",
       {{1, 1000, Act::Continue}, {2, 900, Act::HandleNoStop}},
       Later::Next,
       {"H1@1000", "H2@900"},
       {"H1@1000", "H2@900", "startup"},
       {}},
      {"Handled hook that never calls back holds the startup",
       {{1, 1000, Act::Continue}, {2, 900, Act::Handle}, {3, 800, Act::Continue}},
       Later::Nothing,
       {"H1@1000", "H2@900"},
       {"H1@1000", "H2@900"},
       {}},
      {"continuing synchronously inside BeforeStartup runs the rest once",
       {{1, 1000, Act::Continue}, {2, 900, Act::HandleAndContinueNow}, {3, 800, Act::Continue}},
       Later::Nothing,
       {"H1@1000", "H2@900", "H3@800", "startup"},
       {"H1@1000", "H2@900", "H3@800", "startup"},
       {}},
      {"ContinueNext twice, then ContinueStartup: one continuation",
       {{1, 1000, Act::Handle}, {2, 900, Act::Continue}},
       Later::NextTwice,
       {"H1@1000"},
       {"H1@1000", "H2@900", "startup"},
       {}},
      {"ContinueNext after ContinueStartup: no further hook",
       {{1, 1000, Act::Handle}, {2, 900, Act::Continue}},
       Later::StartupThenNext,
       {"H1@1000"},
       {"H1@1000", "startup"},
       {}},
      {"ContinueStartup twice inside BeforeStartup, decision Continue",
       {{1, 1000, Act::ContinueStartupTwiceNow}, {2, 900, Act::Continue}},
       Later::Nothing,
       {"H1@1000", "startup"},
       {"H1@1000", "startup"},
       {}},
      {"Blocked logs its reason and continues the startup without the rest",
       {{1, 1000, Act::Block}, {2, 900, Act::Continue}},
       Later::Nothing,
       {"H1@1000", "startup"},
       {"H1@1000", "startup"},
       {"[StartupShell] Hook blocked next hooks. hook=" + HookName(1) + ", reason=maintenance"}},
      {"Blocked without a reason",
       {{1, 1000, Act::Continue}, {2, 900, Act::BlockNoReason}, {3, 800, Act::Continue}},
       Later::Nothing,
       {"H1@1000", "H2@900", "startup"},
       {"H1@1000", "H2@900", "startup"},
       {"[StartupShell] Hook blocked next hooks. hook=" + HookName(2) + ", reason="}},
      {"a throwing hook is logged and the startup continues without the rest",
       {{1, 1000, Act::Throw}, {2, 900, Act::Continue}},
       Later::Nothing,
       {"H1@1000", "startup"},
       {"H1@1000", "startup"},
       {"[StartupShell] Hook failed. hook=" + HookName(1) +
        ", ex=InvalidOperationException: boom"}},
      {"a hook registered during the run does not run in it",
       {{1, 1000, Act::RegisterDuringRun}, {2, 900, Act::Continue}},
       Later::Nothing,
       {"H1@1000", "H2@900", "startup"},
       {"H1@1000", "H2@900", "startup"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartupHookRegistry::ResetForTest();
    // Assigning an empty recorder also drops callbacks kept by the previous case, and with them
    // the run they held.
    recorder_ = {};
    log_.Clear();
    for (const HookSpec& spec : c.hooks) Register(spec, recorder_);

    RunColdStart();
    EXPECT_EQ(recorder_.events, V(c.during_run));
    switch (c.later) {
      case Later::Nothing:
        break;
      case Later::Next:
        // Resumes after the hook that held the run: the runner moved its index past that hook
        // before calling it.
        recorder_.kept_next();
        break;
      case Later::Startup:
        recorder_.kept_startup();
        break;
      case Later::StartupThenNext:
        // Completes the run without the remaining hooks, so the ContinueNext after it finds
        // nothing to do.
        recorder_.kept_startup();
        recorder_.kept_next();
        break;
      case Later::NextTwice:
        // Runs the rest and completes the run. The second ContinueNext and the ContinueStartup
        // after it must add no event.
        recorder_.kept_next();
        recorder_.kept_next();
        recorder_.kept_startup();
        break;
    }
    EXPECT_EQ(recorder_.events, V(c.at_end));
    EXPECT_EQ(log_.Texts(host::log::Level::Error), V(c.errors));
    // The total equals the number of error lines, so no line of another level was logged.
    EXPECT_EQ(log_.Texts().size(), c.errors.size());
  }
}

TEST_F(StartupHookRunnerTest, HookRegisteredDuringRunRunsInTheNextRun) {
  Register({1, 1000, Act::RegisterDuringRun}, recorder_);
  RunColdStart();
  // Drops the events of the first run, which only served to register the new hook. In the second
  // run that hook comes first with 5000, and H1 registers the same class again, which replaces it
  // instead of adding another.
  recorder_.events.clear();
  RunColdStart();
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"H9@5000", "H1@1000", "startup"}));
}

TEST_F(StartupHookRunnerTest, ContinuationCallingBackIntoTheRunDoesNothing) {
  Register({1, 1000, Act::Handle}, recorder_);
  Register({2, 900, Act::Continue}, recorder_);
  int continuations = 0;
  // Calls both kept callbacks while the continuation itself is being called. The runner marks the
  // run as completed before it calls the continuation, so neither starts it again; without that
  // order this would recurse.
  StartupHookRunner::Run(StartupRequest::CreateColdStart(), [&] {
    ++continuations;
    recorder_.kept_startup();
    recorder_.kept_next();
  });
  recorder_.kept_next();
  EXPECT_EQ(continuations, 1);
  // There is no "startup" entry because this continuation only counts its calls.
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"H1@1000", "H2@900"}));
}

struct OtherRequest {
  // Recorded by the hook, so the test can see that the value given to Run reached it.
  int id = 0;
};

class OtherHook final : public IStartupHook<OtherRequest> {
 public:
  explicit OtherHook(Recorder& recorder) : recorder_(recorder) {}
  std::int32_t Priority() const override { return 1; }
  // Leaves the decision at Continue, so the run goes on to its continuation.
  void BeforeStartup(StartupHookContext<OtherRequest>& context) override {
    recorder_.events.push_back("other " + std::to_string(context.Value.id));
  }

 private:
  Recorder& recorder_;
};

TEST_F(StartupHookRunnerTest, RequestTypesHaveTheirOwnLists) {
  StartupHookRegistry::RegisterOrReplace<OtherRequest>(std::make_shared<OtherHook>(recorder_));
  Register({1, 1000, Act::Continue}, recorder_);

  RunColdStart();
  // Only the list of OtherRequest runs here; the 7 comes back as "other 7", and H1 is not called a
  // second time.
  StartupHookRunner::Run(OtherRequest{7}, [this] { recorder_.events.push_back("other done"); });
  EXPECT_EQ(recorder_.events,
            (std::vector<std::string>{"H1@1000", "startup", "other 7", "other done"}));
  EXPECT_EQ(StartupHookRegistry::GetSnapshot<StartupRequest>().size(), 1u);
  EXPECT_EQ(StartupHookRegistry::GetSnapshot<OtherRequest>().size(), 1u);
}

TEST_F(StartupHookRunnerTest, ResetForgetsEveryRequestType) {
  StartupHookRegistry::RegisterOrReplace<OtherRequest>(std::make_shared<OtherHook>(recorder_));
  // This hook would hold the run. Had the reset missed it, the run below would record H1@1000 and
  // no "startup".
  Register({1, 1000, Act::Handle}, recorder_);
  StartupHookRegistry::ResetForTest();

  RunColdStart();
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"startup"}));
  EXPECT_TRUE(StartupHookRegistry::GetSnapshot<OtherRequest>().empty());
}

TEST_F(StartupHookRunnerTest, SnapshotIsACopy) {
  Register({1, 1000, Act::Continue}, recorder_);
  auto snapshot = StartupHookRegistry::GetSnapshot<StartupRequest>();
  Register({2, 2000, Act::Continue}, recorder_);
  // The later hook with priority 2000 would have come first in the list, so both the size and the
  // priority show that the copy did not change.
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(snapshot[0]->Priority(), 1000);
  EXPECT_EQ(StartupHookRegistry::GetSnapshot<StartupRequest>().size(), 2u);
  // A request type that nothing was registered for gives an empty list, not an error.
  EXPECT_TRUE(StartupHookRegistry::GetSnapshot<OtherRequest>().empty());
}

TEST_F(StartupHookRunnerTest, NullArgumentsAreRefused) {
  try {
    StartupHookRegistry::RegisterOrReplace<StartupRequest>(nullptr);
    ADD_FAILURE() << "no error";
  } catch (const host::ArgumentNullException& e) {
    EXPECT_EQ(e.ParamName(), "hook");
  }
  // The null is refused before the list is touched, so nothing is left behind.
  EXPECT_TRUE(StartupHookRegistry::GetSnapshot<StartupRequest>().empty());

  // Gives the run a hook to call: if the continuation were checked only after the hooks, H1@1000
  // would appear in the events.
  Register({1, 1000, Act::Continue}, recorder_);
  try {
    StartupHookRunner::Run(StartupRequest::CreateColdStart(), nullptr);
    ADD_FAILURE() << "no error";
  } catch (const host::ArgumentNullException& e) {
    EXPECT_EQ(e.ParamName(), "continueStartup");
  }
  EXPECT_TRUE(recorder_.events.empty());
}

// A hook that keeps the callbacks of its run in itself, as a long wait would.
class KeepingHook final : public IStartupHook<StartupRequest> {
 public:
  std::int32_t Priority() const override { return 1; }
  void BeforeStartup(Context& context) override {
    context.MarkHandled();
    // The hook now holds the run through its own member. This makes no cycle because the runner
    // has moved the hook out of its list before the call.
    next_ = context.ContinueNext;
  }
  std::function<void()> next_;
};

TEST_F(StartupHookRunnerTest, RunStateLivesAsLongAsAKeptCallback) {
  // Its use count shows whether the continuation is still alive, since the lambda given to Run
  // captures a reference.
  auto sentinel = std::make_shared<int>(0);
  Register({1, 1000, Act::Handle}, recorder_);
  Register({2, 900, Act::Continue}, recorder_);
  StartupHookRunner::Run(StartupRequest::CreateColdStart(),
                         [this, sentinel] { recorder_.events.push_back("startup"); });
  // Only the kept callbacks hold the run now, and through it the later hooks.
  StartupHookRegistry::ResetForTest();
  // One reference is the test's own and one sits in the continuation. The two kept callbacks share
  // a single run, so they do not raise the count.
  EXPECT_EQ(sentinel.use_count(), 2);
  // Leaves `kept_next` as the only owner of the run, which must be enough to finish it.
  recorder_.kept_startup = nullptr;
  // The callback stays set afterwards and still holds the run, so the count of 1 checked at the
  // end comes from completing the run, not from destroying it.
  recorder_.kept_next();
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"H1@1000", "H2@900", "startup"}));
  // A completed run lets go of its continuation.
  EXPECT_EQ(sentinel.use_count(), 1);
}

TEST_F(StartupHookRunnerTest, DroppedCallbacksReleaseTheRun) {
  auto sentinel = std::make_shared<int>(0);
  auto hook = std::make_shared<KeepingHook>();
  std::weak_ptr<KeepingHook> watch = hook;
  // Moved into the registry, so the test keeps only the weak pointer and can see when the hook
  // ends.
  StartupHookRegistry::RegisterOrReplace<StartupRequest>(std::move(hook));
  StartupHookRunner::Run(StartupRequest::CreateColdStart(), [sentinel] {});
  EXPECT_EQ(sentinel.use_count(), 2);

  // The hook holds the run, the run does not hold the hook: no cycle keeps either alive.
  StartupHookRegistry::ResetForTest();
  // The registry had the last reference to the hook. Its end destroys the kept callback, then the
  // run and the continuation in it, so the count falls from 2 to 1.
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(sentinel.use_count(), 1);
}

TEST(StartupHookContextTest, MarksKeepAnEarlierStop) {
  // Empty callbacks are enough here, because the marks only set fields and never call them.
  StartupHookContext<StartupRequest> context({}, {}, StartupRequest::CreateColdStart());
  EXPECT_EQ(context.DecisionCode(), 0);
  context.MarkHandled(false);
  EXPECT_EQ(context.DecisionCode(), 1);
  EXPECT_FALSE(context.StopNextHooks);
  context.MarkHandled();
  EXPECT_TRUE(context.StopNextHooks);
  // The argument is combined with the flag by a logical or, so passing false cannot clear a stop
  // that was set before.
  context.MarkHandled(false);
  EXPECT_TRUE(context.StopNextHooks);

  StartupHookContext<StartupRequest> blocked({}, {}, StartupRequest::CreateColdStart());
  // Passing false leaves the flag unset, but the runner still skips the remaining hooks for a
  // Blocked decision, because it does not look at the flag there.
  blocked.MarkBlocked("why", false);
  EXPECT_EQ(blocked.Decision, StartupHookDecision::Blocked);
  EXPECT_EQ(blocked.DecisionCode(), 2);
  EXPECT_EQ(blocked.Reason, "why");
  EXPECT_FALSE(blocked.StopNextHooks);
  blocked.StopPropagation();
  // Unlike the flag, the reason is overwritten by each call: the empty default replaces "why".
  blocked.MarkBlocked();
  EXPECT_EQ(blocked.Reason, "");
  EXPECT_TRUE(blocked.StopNextHooks);
}

}  // namespace hook_test
}  // namespace corvane::startup
