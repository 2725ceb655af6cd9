/*
 * Checks the update entry points from outside: publication to subscribers, delivery on the next
 * frame, the startup gate, runs over a supplied context and prepared plans. The gate tests
 * register a scripted plug-in in a named assembly, so a scan finds it like a real one; it reads
 * its steps from one static script and writes back what it was asked to do. Tests therefore fill
 * the script first, start a flow, advance frames by hand where a verdict arrives late, and then
 * compare the script's counters, the recorded answers and the captured log. Script, gate and
 * events are process-wide, so the fixtures reset them around each test.
 */
#include "update/update_feature_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/code/registration.h"
#include "host/engine/time.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "startup/startup_catalog_test_support.h"
#include "startup/startup_hot_update_context.h"
#include "testing/frame_driver.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "update/online_update_callback_scheduler.h"
#include "update/testdata/plan_session_peer.h"
#include "update/testdata/scan_scope.h"
#include "update/update_coordinator.h"

namespace corvane::update {
namespace {

using host::log::Level;
using startup::StartupCatalogTestPeer;

std::int64_t Frame() { return host::engine::Time::frameCount(); }

// Drives the two events through a real coordinator, with no engine frames: publication happens
// inside Run, so a test can check its subscribers' effects right after PublishOne returns.
class UpdateFeatureRuntimeEventsTest : public ::testing::Test {
 protected:
  // Both events outlive a test and their handlers capture test locals by reference, so the lists
  // are emptied before and after; a handler left behind would touch dead stack variables at the
  // next publication.
  void SetUp() override { UpdateFeatureRuntime::ResetSessionSubscriptions(); }
  void TearDown() override { UpdateFeatureRuntime::ResetSessionSubscriptions(); }

  // Publishes one result through a one-task flow.
  static void PublishOne() {
    class Provider final : public IUpdateProvider {
     public:
      std::vector<UpdateTaskPtr> Collect(const UpdateContextPtr&) override {
        return {std::make_shared<const UpdateTask>(UpdateTaskType::ResourceModule,
                                                   UpdateOperation::NotifyOnly, 0, "", "t")};
      }
    };
    // No executor is registered for the task. The coordinator still publishes exactly one result
    // and ends the flow with a verdict of true, which the tests below rely on when they count
    // calls.
    auto registry = std::make_shared<UpdateRegistry>();
    registry->RegisterProvider(std::make_shared<Provider>());
    UpdateCoordinator::Create(registry, std::make_shared<UpdateContext>(), nullptr, false)->Run();
  }
};

TEST_F(UpdateFeatureRuntimeEventsTest, SubscribersRunInOrderOnTheListOfTheMoment) {
  auto& event = UpdateFeatureRuntime::ResultPublished();
  std::vector<std::string> calls;
  // Declared before the first handler because that handler captures it by reference; it gets its
  // real token below, before anything is published.
  host::EventToken second = 0;
  event.Attach([&](const UpdateResultPtr&) {
    // Attach and Detach take the event's mutex, so calling them from a handler works only because
    // the raise has released it before calling out.
    calls.push_back("first");
    // Changes made during a publication apply to the next one.
    event.Detach(second);
    event.Attach([&](const UpdateResultPtr&) { calls.push_back("added"); });
  });
  second = event.Attach([&](const UpdateResultPtr&) { calls.push_back("second"); });

  PublishOne();
  // "second" is detached while "first" runs, yet is still called from the snapshot; "added" joins
  // too late for this round.
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(event.Detach(second));
  // Three were attached and one detached, which leaves "first" and "added".
  EXPECT_EQ(event.Count(), 2u);

  UpdateFeatureRuntime::FlowCompleted().Attach([](const UpdateFlowCompletedInfo&) {});
  UpdateFeatureRuntime::ResetSessionSubscriptions();
  EXPECT_EQ(event.Count(), 0u);
  EXPECT_EQ(UpdateFeatureRuntime::FlowCompleted().Count(), 0u);
}

TEST_F(UpdateFeatureRuntimeEventsTest, AFailingSubscriberIsLoggedAndTheNextOnesStillHearIt) {
  corvane::testing::LogCapture log;
  std::vector<std::string> calls;
  UpdateFeatureRuntime::ResultPublished().Attach([&](const UpdateResultPtr&) {
    calls.push_back("result 1");
    throw host::InvalidOperationException("result boom");
  });
  UpdateFeatureRuntime::ResultPublished().Attach(
      [&](const UpdateResultPtr&) { calls.push_back("result 2"); });
  UpdateFeatureRuntime::FlowCompleted().Attach([&](const UpdateFlowCompletedInfo&) {
    calls.push_back("flow 1");
    throw host::InvalidOperationException("flow boom");
  });
  UpdateFeatureRuntime::FlowCompleted().Attach([&](const UpdateFlowCompletedInfo& info) {
    // The verdict is folded into the recorded text, so a false one would show up as "?" in the
    // comparison below.
    calls.push_back(info.CanContinueStartup ? "flow 2" : "?");
  });

  PublishOne();
  // The flow's end is raised after its result, and a throw in the first handler of either event
  // does not keep the second from being called.
  EXPECT_EQ(calls, (std::vector<std::string>{"result 1", "result 2", "flow 1", "flow 2"}));
  EXPECT_EQ(log.Texts(Level::Error),
            (std::vector<std::string>{
                "OnlineUpdate result subscriber failed: InvalidOperationException: result boom",
                "OnlineUpdate flow completed subscriber failed: InvalidOperationException: flow "
                "boom"}));
}

// Attach and Detach copy the list, change the copy and swap it in. If two threads could interleave
// there, one change would be lost: a Detach would miss its token or the final count would be off.
TEST_F(UpdateFeatureRuntimeEventsTest, SubscriptionsFromOtherThreadsWhilePublishing) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::atomic<int> calls{0};
  UpdateFeatureRuntime::ResultPublished().Attach([&](const UpdateResultPtr&) { ++calls; });
  // One more than the workers, so that the main thread starts publishing together with them.
  std::latch start(kThreads + 1);
  std::vector<std::future<void>> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.push_back(std::async(std::launch::async, [&start] {
      start.arrive_and_wait();
      auto& event = UpdateFeatureRuntime::ResultPublished();
      for (int i = 0; i < kRounds; ++i) {
        const host::EventToken token = event.Attach([](const UpdateResultPtr&) {});
        // Must find the token just attached, whatever the other threads swapped in meanwhile.
        EXPECT_TRUE(event.Detach(token));
      }
      // Left attached on purpose, as this worker's share of the final count.
      event.Attach([](const UpdateResultPtr&) {});
    }));
  }
  start.arrive_and_wait();
  for (int i = 0; i < kRounds; ++i) PublishOne();
  for (auto& worker : workers) {
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Rethrows an exception that ended the worker, which would otherwise go unnoticed.
    worker.get();
  }

  // The counting handler is in every snapshot, since it was attached before the workers began and
  // is not detached: 200 rounds give 200 calls, however the list changes around it.
  EXPECT_EQ(calls, kRounds);
  // The counting handler plus one left by each of the four workers, so 5.
  EXPECT_EQ(UpdateFeatureRuntime::ResultPublished().Count(), 1u + kThreads);
}

// --- The callback scheduler ---

class CallbackSchedulerTest : public corvane::testing::EngineTest {
 protected:
  corvane::testing::LogCapture log_;
};

// Three frames are run although the callback is due in the first, so a second call would add
// another entry to the list. The null callback is accepted and leaves no log line, which is why
// only the throwing one appears there.
TEST_F(CallbackSchedulerTest, RunsOnceInTheNextFrameAndLogsAFailure) {
  std::vector<std::int64_t> frames;
  const std::int64_t asked = Frame();
  OnlineUpdateCallbackScheduler::CompleteNextFrame([&] { frames.push_back(Frame()); });
  OnlineUpdateCallbackScheduler::CompleteNextFrame(nullptr);
  OnlineUpdateCallbackScheduler::CompleteNextFrame(
      [] { throw host::InvalidOperationException("late boom"); });
  EXPECT_TRUE(frames.empty());

  corvane::testing::RunFrames(3);
  EXPECT_EQ(frames, std::vector<std::int64_t>{asked + 1});
  EXPECT_EQ(log_.Texts(Level::Error),
            std::vector<std::string>{
                "OnlineUpdate delayed callback failed: InvalidOperationException: late boom"});
}

TEST_F(CallbackSchedulerTest, AnActionScheduledOnAnotherThreadRunsOnTheMainThread) {
  const std::thread::id main = std::this_thread::get_id();
  std::optional<std::thread::id> ran_on;
  // The thread is joined before any frame is run, so the write to ran_on, made on the main thread
  // inside RunUntil, does not race with it.
  std::thread([&] {
    OnlineUpdateCallbackScheduler::CompleteNextFrame([&] { ran_on = std::this_thread::get_id(); });
  }).join();
  ASSERT_TRUE(corvane::testing::RunUntil([&] { return ran_on.has_value(); }, 5));
  EXPECT_EQ(*ran_on, main);
}

// --- The startup gate and the runs over a context ---

// What the test plug-in "Corvane.OnlineUpdate.TestGate" proposes and answers: one task per
// step, in step order (the priority is the step's index), each answered by its code at once, or
// kept pending with `hold`.
struct GateStep {
  UpdateTaskType type;
  // The result code the executor answers with; it finds the step again through the task's
  // priority.
  UpdateResultCode code;
};
// Also the record of what happened: registrations goes up once per plug-in registration, hence
// once per flow or plan that scanned the gate assembly, and held keeps the completions the
// executor did not call.
struct GateScript {
  std::vector<GateStep> steps;
  bool hold = false;
  int registrations = 0;
  int plans_built = 0;
  std::vector<std::string> executed;
  std::vector<UpdateCompletion> held;
};
// A function-local static, because the scan creates the plug-in itself and the test has no object
// through which to pass it a script.
GateScript& Script() {
  static GateScript script;
  return script;
}

class GateProvider final : public IUpdateProvider {
 public:
  std::vector<UpdateTaskPtr> Collect(const UpdateContextPtr&) override {
    std::vector<UpdateTaskPtr> tasks;
    for (std::size_t i = 0; i < Script().steps.size(); ++i) {
      // The reason carries the type's name, so the executed list reads as type names. The priority
      // carries the step's index, which survives when a plan leaves other steps out.
      tasks.push_back(std::make_shared<const UpdateTask>(
          Script().steps[i].type, UpdateOperation::NotifyOnly, static_cast<std::int32_t>(i), "",
          MemberName(Script().steps[i].type)));
    }
    return tasks;
  }
};

class GateExecutor final : public IUpdateExecutor {
 public:
  bool CanExecute(const UpdateTaskPtr&) override { return true; }
  void Execute(const UpdateTaskPtr& task, const UpdateContextPtr&,
               UpdateCompletion complete) override {
    // Recorded before the hold check, so a task kept pending also counts as executed.
    Script().executed.push_back(task->Reason());
    if (Script().hold) {
      // The flow stays open until a test calls the stored completion; nothing here calls it.
      Script().held.push_back(std::move(complete));
      return;
    }
    // With the steps AppPackage/Failed and ResourceModule/Success, the task of priority 1 reads
    // steps[1] and answers Success. The script must keep its steps until the tasks have run,
    // because at() throws for an index past the end.
    complete(std::make_shared<const UpdateResult>(
        task, Script().steps.at(static_cast<std::size_t>(task->Priority())).code, "", false));
  }
};

class GateStage final : public IUpdateFlowStage {
 public:
  void OnPlanBuilt(const std::vector<UpdateTaskPtr>&, const UpdateContextPtr&) override {
    ++Script().plans_built;
  }
  void BeforeExecute(const UpdateTaskPtr&, const UpdateContextPtr&) override {}
  void AfterResult(const UpdateResultPtr&, const UpdateContextPtr&) override {}
};

class GatePlugin final : public IUpdatePluginRegister {
 public:
  void Register(UpdateRegistry& registry, const UpdateContextPtr&) override {
    ++Script().registrations;
    registry.RegisterProvider(std::make_shared<GateProvider>());
    registry.RegisterExecutor(std::make_shared<GateExecutor>());
    registry.RegisterStage(std::make_shared<GateStage>());
  }
};

constexpr std::string_view kGateAssembly = "Corvane.OnlineUpdate.TestGate";

// Registers the plug-in's type once per process, on the first call, and returns the same assembly
// afterwards. The result is null when the name is not found among the loaded assemblies; SetUp
// asserts against that.
const host::code::Assembly* GateAssembly() {
  static const host::code::Assembly* assembly = [] {
    host::code::RegisterTypes(kGateAssembly, [](host::code::AssemblyBuilder& builder) {
      builder.Type<GatePlugin>("TestGate.Plugin").Interface<IUpdatePluginRegister>();
    });
    for (const host::code::Assembly* a : host::code::GetAssemblies())
      if (a->Name() == kGateAssembly) return a;
    return static_cast<const host::code::Assembly*>(nullptr);
  }();
  return assembly;
}

// Only the snapshot carries data: both lookups report that nothing was found. With `fail` the
// snapshot throws, which stands for an error in the middle of a run or of a plan build.
class SnapshotResolver final : public startup::IStartupHotUpdateAssemblyResolver {
 public:
  explicit SnapshotResolver(std::vector<const host::code::Assembly*> assemblies, bool fail = false)
      : assemblies_(std::move(assemblies)), fail_(fail) {}
  bool TryGetLoadedAssembly(std::string_view, const host::code::Assembly*&) const override {
    return false;
  }
  bool TryGetLoadedType(std::string_view, std::string_view,
                        const host::code::Type*&) const override {
    return false;
  }
  std::vector<const host::code::Assembly*> GetLoadedAssembliesSnapshot() const override {
    if (fail_) throw host::InvalidOperationException("snapshot boom");
    return assemblies_;
  }

 private:
  std::vector<const host::code::Assembly*> assemblies_;
  bool fail_;
};

// Gives each test an unstarted gate, a blank script and a local server for the remote
// configuration, and counts the flows that end.
class GateTest : public startup::testing::CatalogTestBase {
 protected:
  void SetUp() override {
    CatalogTestBase::SetUp();
    startup::testing::SetPackagedConfig(server_.Url("/gm"));
    startup::ResourceSecurityFlowTrace::Begin("test");
    server_.Serve("/gm", std::string(startup::testing::kRemoteReply), "application/json");
    server_.ClearFaults();
    ASSERT_NE(GateAssembly(), nullptr);
    // The script and the counters are reset here and not left to construction, because the table
    // test calls SetUp again on the same fixture object.
    Script() = GateScript{};
    flows_ = 0;
    asked_at_.clear();
    answers_.clear();
    UpdateFeatureRuntime::ResetForTest();
    UpdateFeatureRuntime::ResetSessionSubscriptions();
    // Attached after the reset, which would otherwise remove it. The handler captures the fixture,
    // so TearDown has to clear it before the fixture is gone.
    UpdateFeatureRuntime::FlowCompleted().Attach(
        [this](const UpdateFlowCompletedInfo&) { ++flows_; });
  }
  void TearDown() override {
    UpdateFeatureRuntime::ResetForTest();
    UpdateFeatureRuntime::ResetSessionSubscriptions();
    Script() = GateScript{};
    CatalogTestBase::TearDown();
  }

  // A verdict callback that records who was answered, with what, and when.
  struct Answer {
    int caller;
    bool verdict;
    std::int64_t frame;
  };
  // Numbers the callers by the order in which they ask and notes the frame of asking, so it must
  // be called right where the callback is handed over. The first gets 0 and the next 1, matching
  // the index in asked_at_.
  UpdateFeatureRuntime::StartupCompletion Caller() {
    const int caller = static_cast<int>(asked_at_.size());
    asked_at_.push_back(Frame());
    return [this, caller](bool verdict) { answers_.push_back({caller, verdict, Frame()}); };
  }

  testdata::ScanScope scan_scope_{{kGateAssembly}};
  corvane::testing::HttpServer server_;
  int flows_ = 0;
  std::vector<std::int64_t> asked_at_;
  std::vector<Answer> answers_;
};

// How the remote configuration stands when the gate is opened: already accepted, held back until
// the test delivers it, or answered by the server with a 503.
enum class Remote { Stored, ArrivesLater, Fails };

// Each row opens a fresh gate and fixes who asks before and after the flow ends. The executed list
// shows whether the flow stopped early, and the counters show that late callers did not start
// another one.
TEST_F(GateTest, Table) {
  using T = UpdateTaskType;
  using C = UpdateResultCode;
  // Tells the two modes apart. A flow with a caller waiting stops after the failed app package, so
  // only AppPackage is executed; one begun without a caller goes on and executes both. The verdict
  // is false either way.
  const std::vector<GateStep> kAppFailsThenResource = {{T::AppPackage, C::Failed},
                                                       {T::ResourceModule, C::Success}};
  const struct {
    const char* name;
    Remote remote;
    std::vector<GateStep> steps;
    bool hold;
    bool begin_first;             // Begin() before anybody asks for the verdict
    int callers_before;           // asking before the flow ends
    int callers_after;            // asking once it has ended
    std::optional<bool> verdict;  // what every caller hears; none: nobody is answered
    std::vector<std::string> executed;
    // How often the end of a flow is raised: 0 when the configuration fails, since no flow starts,
    // and 0 when the executor holds its task, since that flow does not end.
    int flows;
  } cases[] = {
      {"first caller, configuration stored",
       Remote::Stored,
       {{T::ResourceModule, C::Success}},
       false,
       false,
       1,
       0,
       true,
       {"ResourceModule"},
       1},
      {"callers before the configuration arrives: one flow, stopped at the first forbidding "
       "result",
       Remote::ArrivesLater,
       kAppFailsThenResource,
       false,
       false,
       2,
       0,
       false,
       {"AppPackage"},
       1},
      {"later callers get the stored verdict without a second flow",
       Remote::ArrivesLater,
       {{T::ResourceModule, C::Skipped}},
       false,
       false,
       1,
       2,
       true,
       {"ResourceModule"},
       1},
      {"a flow begun without a caller runs past forbidding results; a late caller gets its "
       "verdict",
       Remote::Stored,
       kAppFailsThenResource,
       false,
       true,
       0,
       1,
       false,
       {"AppPackage", "ResourceModule"},
       1},
      {"Begin first, a caller before the configuration arrives: the flow stops for it",
       Remote::ArrivesLater,
       kAppFailsThenResource,
       false,
       true,
       1,
       0,
       false,
       {"AppPackage"},
       1},
      {"no task: the startup may continue", Remote::Stored, {}, false, false, 1, 1, true, {}, 1},
      {"failed remote configuration with a caller waiting",
       Remote::Fails,
       {{T::ResourceModule, C::Success}},
       false,
       false,
       1,
       1,
       false,
       {},
       0},
      {"failed remote configuration before anybody asked: later callers hear false",
       Remote::Fails,
       {{T::ResourceModule, C::Success}},
       false,
       true,
       0,
       2,
       false,
       {},
       0},
      {"an executor that never completes leaves every caller waiting",
       Remote::Stored,
       {{T::ResourceModule, C::Success}},
       true,
       false,
       1,
       1,
       std::nullopt,
       {"ResourceModule"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // GoogleTest calls these once per test, not per row, so the loop repeats them by hand;
    // otherwise the second row would meet a gate that has already run.
    TearDown();
    SetUp();
    // One capture per row, so that the errors checked below belong to this row alone.
    corvane::testing::LogCapture log;
    Script().steps = c.steps;
    Script().hold = c.hold;
    if (c.remote == Remote::Stored) AcceptRemoteConfig();
    if (c.remote == Remote::ArrivesLater) StartupCatalogTestPeer::HoldRemoteConfig();
    if (c.remote == Remote::Fails)
      server_.SetFault("/gm", corvane::testing::HttpFault{.status = 503});

    if (c.begin_first) UpdateFeatureRuntime::Begin();
    for (int i = 0; i < c.callers_before; ++i) UpdateFeatureRuntime::BeginForStartup(Caller());
    // Holds for a stored configuration too, where the flow could finish at once: the answer still
    // waits for a frame.
    EXPECT_TRUE(answers_.empty()) << "never inside the call";
    if (c.remote == Remote::ArrivesLater) {
      corvane::testing::RunFrames(3);
      EXPECT_EQ(Script().registrations, 0) << "the flow waits for the configuration";
      StartupCatalogTestPeer::ArriveRemoteConfig(startup::testing::kRemoteReply);
    }
    // Three ways to get as far as the row can: the flow ended, the executor holds its task, or the
    // failure of the configuration was logged. The last two raise no flow end, so waiting for
    // flows_ alone would not return for them.
    ASSERT_TRUE(corvane::testing::RunFramesUntil([&] {
      return flows_ > 0 || !Script().held.empty() || log.Contains("OnlineUpdate Begin failed");
    }));
    const std::int64_t ended = Frame();
    // Lets the early callers be answered first, so the ones asking next are truly late and depend
    // on the stored verdict.
    corvane::testing::RunFrames(2);
    for (int i = 0; i < c.callers_after; ++i) UpdateFeatureRuntime::BeginForStartup(Caller());
    corvane::testing::RunFrames(3);

    if (c.verdict) {
      ASSERT_EQ(answers_.size(), asked_at_.size());
      for (std::size_t i = 0; i < answers_.size(); ++i) {
        EXPECT_EQ(answers_[i].caller, static_cast<int>(i)) << "in call order";
        EXPECT_EQ(answers_[i].verdict, *c.verdict);
        // For an early caller the flow's end is the later of the two frames; for a late one it is
        // its own asking. In the row with two late callers, caller 0 is measured from the end,
        // callers 1 and 2 from the frame they asked in.
        EXPECT_GT(answers_[i].frame, std::max(asked_at_[i], ended)) << "on a later frame";
      }
    } else {
      // Covers the caller that asked after the executor took its task as well as the one before.
      EXPECT_TRUE(answers_.empty());
    }
    EXPECT_EQ(Script().executed, c.executed);
    EXPECT_EQ(flows_, c.flows);
    // A failed configuration gives 0 because the plug-ins are not even registered then; late
    // callers in the other rows must not raise the count to 2.
    EXPECT_EQ(Script().registrations, c.remote == Remote::Fails ? 0 : 1) << "one flow a process";
    const auto errors = log.Texts(Level::Error);
    if (c.remote == Remote::Fails) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_TRUE(errors[0].starts_with("OnlineUpdate Begin failed: InvalidOperationException: "))
          << errors[0];
    } else {
      // The streamed part is evaluated only when the check fails, so front() is not reached on an
      // empty list.
      EXPECT_TRUE(errors.empty()) << errors.front();
    }
  }
}

TEST_F(GateTest, AFailingCallbackIsLoggedOnceAndTheOthersAreStillCalled) {
  AcceptRemoteConfig();
  UpdateFeatureRuntime::BeginForStartup(
      [](bool) { throw host::InvalidOperationException("callback boom"); });
  UpdateFeatureRuntime::BeginForStartup(Caller());
  UpdateFeatureRuntime::BeginForStartup(nullptr);  // queued, answered by nothing
  corvane::testing::RunFrames(2);

  // The throwing callback was queued first, yet the caller behind it is answered. The null one
  // adds neither an answer nor a log line.
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_TRUE(answers_[0].verdict);
  EXPECT_EQ(log_.Texts(Level::Error),
            std::vector<std::string>{"OnlineUpdate startup complete callback failed: "
                                     "InvalidOperationException: callback boom"});
}

TEST_F(GateTest, RunsOverAGivenContextLeaveTheGateAlone) {
  Script().steps = {{UpdateTaskType::AppPackage, UpdateResultCode::Failed},
                    {UpdateTaskType::ResourceModule, UpdateResultCode::Success}};
  const UpdateContextPtr context =
      UpdateContext::FromRuntimeValues("1.0.0", "1.0.0", "", "1.0.0", "", "android");

  // Every loaded assembly, stopping at the first result that forbids continuing.
  auto scanned = UpdateFeatureRuntime::RunWithContextAsync(context);
  // No frame has been run: the executor answers inside Execute, so the whole run finishes within
  // the call.
  ASSERT_TRUE(scanned.IsCompleted());
  EXPECT_FALSE(scanned.Result());
  EXPECT_EQ(Script().executed, std::vector<std::string>{"AppPackage"});

  // The resolver's snapshot; repeated runs make new plug-ins each time.
  const SnapshotResolver resolver({GateAssembly()});
  Script().steps = {{UpdateTaskType::ResourceModule, UpdateResultCode::Success}};
  auto resolved = UpdateFeatureRuntime::RunWithContextAsync(context, &resolver);
  ASSERT_TRUE(resolved.IsCompleted());
  EXPECT_TRUE(resolved.Result());
  // One registration from the run over the loaded assemblies and one from the resolver's run. Both
  // also raised the end of a flow, so that event is not reserved for the default flow.
  EXPECT_EQ(Script().registrations, 2);
  EXPECT_EQ(flows_, 2);

  // A pending executor: the task completes when it does.
  Script().hold = true;
  auto pending = UpdateFeatureRuntime::RunWithContextAsync(context, &resolver);
  EXPECT_FALSE(pending.IsCompleted());
  ASSERT_EQ(Script().held.size(), 1u);
  // Completes the run from inside this call, again without a frame. The result names no task, and
  // the verdict comes out true from its Success code.
  Script().held[0](
      std::make_shared<const UpdateResult>(nullptr, UpdateResultCode::Success, "", false));
  ASSERT_TRUE(pending.IsCompleted());
  EXPECT_TRUE(pending.Result());

  // The gate never started: its first caller still launches the default flow.
  Script().hold = false;
  AcceptRemoteConfig();
  UpdateFeatureRuntime::BeginForStartup(Caller());
  corvane::testing::RunFrames(2);
  // Three runs over the context and then the default flow. A 3 here would mean that the earlier
  // runs had used up the gate.
  EXPECT_EQ(Script().registrations, 4);
  ASSERT_EQ(answers_.size(), 1u);
  EXPECT_TRUE(log_.Texts(Level::Error).empty());
}

TEST_F(GateTest, RunsOverAGivenContextAnswerFalseForANullContextOrAFailure) {
  const UpdateContextPtr context = std::make_shared<UpdateContext>();
  const SnapshotResolver failing({}, true);
  auto no_context = UpdateFeatureRuntime::RunWithContextAsync(nullptr);
  // The context is checked before the resolver is used: the log below shows the null context for
  // this call, not the resolver's exception.
  auto no_context_resolved = UpdateFeatureRuntime::RunWithContextAsync(nullptr, &failing);
  auto failed = UpdateFeatureRuntime::RunWithContextAsync(context, &failing);
  auto no_resolver = UpdateFeatureRuntime::RunWithContextAsync(context, nullptr);

  // The run without a resolver is left out because it is no failure: it only has no plug-ins,
  // hence an empty plan and a verdict of true.
  for (auto* task : {&no_context, &no_context_resolved, &failed}) {
    ASSERT_TRUE(task->IsCompleted());
    EXPECT_FALSE(task->Result());
  }
  ASSERT_TRUE(no_resolver.IsCompleted());
  EXPECT_TRUE(no_resolver.Result()) << "no plug-in, nothing forbids continuing";
  EXPECT_EQ(
      log_.Texts(Level::Error),
      (std::vector<std::string>{
          "OnlineUpdate hot runtime context is null.", "OnlineUpdate hot runtime context is null.",
          "OnlineUpdate hot runtime gate failed: InvalidOperationException: snapshot boom",
          "OnlineUpdate hot assembly resolver is null."}));
}

TEST_F(GateTest, PreparedPlansRunOnlyAppAndNativeTasks) {
  const UpdateContextPtr context = std::make_shared<UpdateContext>();
  const SnapshotResolver resolver({GateAssembly()});
  // The app plan below keeps the steps of index 0 and 2. Its AppPackage task still has priority 2,
  // so the executor answers it with Skipped although it is the second task of that plan.
  Script().steps = {{UpdateTaskType::NativeLibrary, UpdateResultCode::Success},
                    {UpdateTaskType::ResourceModule, UpdateResultCode::Success},
                    {UpdateTaskType::AppPackage, UpdateResultCode::Skipped}};

  // With the resource catalog: prepared, shown, but not run.
  auto all = UpdateFeatureRuntime::PreparePlanWithContextAsync(
      context, &resolver, UpdatePlanScope::IncludeResourceCatalog);
  ASSERT_TRUE(all.IsCompleted());
  const auto all_session = all.Result();
  EXPECT_EQ(all_session->Tasks().size(), 3u);
  EXPECT_EQ(all_session->Context(), context);
  EXPECT_TRUE(all_session->HasUnsupportedTask());
  EXPECT_EQ(Script().plans_built, 1) << "the stages saw the plan when it was built";
  auto refused = UpdateFeatureRuntime::ExecutePreparedPlanAsync(all_session);
  ASSERT_TRUE(refused.IsCompleted());
  // One resource task is enough to refuse the whole session; its app and native tasks are not run
  // either.
  EXPECT_FALSE(refused.Result());
  EXPECT_TRUE(Script().executed.empty());

  // App and native only: run later, in plan order, to the verdict.
  auto app = UpdateFeatureRuntime::PreparePlanWithContextAsync(context, &resolver,
                                                               UpdatePlanScope::AppAndNativeOnly);
  const auto app_session = app.Result();
  ASSERT_EQ(app_session->Tasks().size(), 2u);
  EXPECT_TRUE(app_session->RequiresUserDecision());
  // Preparing only collects and shows the plan. The executors are first called by
  // ExecutePreparedPlanAsync.
  EXPECT_TRUE(Script().executed.empty());
  auto run = UpdateFeatureRuntime::ExecutePreparedPlanAsync(app_session);
  ASSERT_TRUE(run.IsCompleted());
  EXPECT_FALSE(run.Result()) << "a skipped app package forbids continuing";
  EXPECT_EQ(Script().executed, (std::vector<std::string>{"NativeLibrary", "AppPackage"}));
  // Executed once: the same session again gives the first run's verdict.
  auto again = UpdateFeatureRuntime::ExecutePreparedPlanAsync(app_session);
  ASSERT_TRUE(again.IsCompleted());
  EXPECT_FALSE(again.Result());
  EXPECT_EQ(Script().executed.size(), 2u);
}

TEST_F(GateTest, PlanPreparationFailuresAndSessionsThatCannotRun) {
  const UpdateContextPtr context = std::make_shared<UpdateContext>();
  const SnapshotResolver failing({}, true);
  // Both arguments are null, but only the missing context is reported, as the log at the end
  // shows. Result can be read straight away because the plan is built inside the call.
  const auto no_context = UpdateFeatureRuntime::PreparePlanWithContextAsync(
                              nullptr, nullptr, UpdatePlanScope::AppAndNativeOnly)
                              .Result();
  EXPECT_EQ(no_context->FailureMessage(), "启动更新上下文不可用。");
  const auto failed = UpdateFeatureRuntime::PreparePlanWithContextAsync(
                          context, &failing, UpdatePlanScope::AppAndNativeOnly)
                          .Result();
  EXPECT_EQ(failed->FailureMessage(), "更新计划生成失败。");
  const auto no_resolver = UpdateFeatureRuntime::PreparePlanWithContextAsync(
                               context, nullptr, UpdatePlanScope::AppAndNativeOnly)
                               .Result();
  // A missing resolver is logged but does not fail the session: it yields an empty plan, which
  // below counts as permission to continue.
  EXPECT_FALSE(no_resolver->IsFailed());
  EXPECT_TRUE(no_resolver->Tasks().empty());
  EXPECT_TRUE(no_resolver->IsEmpty());

  // Also checks that each of these sessions is answered within the call, with no frame run.
  const auto verdict = [](std::shared_ptr<const UpdatePlanSession> session) {
    auto task = UpdateFeatureRuntime::ExecutePreparedPlanAsync(std::move(session));
    EXPECT_TRUE(task.IsCompleted());
    return task.Result();
  };
  EXPECT_FALSE(verdict(nullptr));
  EXPECT_FALSE(verdict(failed));
  EXPECT_TRUE(verdict(no_resolver));
  EXPECT_TRUE(verdict(UpdatePlanSession::EmptyByLocalBaseline()));
  const auto app = std::make_shared<const UpdateTask>(UpdateTaskType::AppPackage,
                                                      UpdateOperation::NotifyOnly, 0, "", "app");
  // The session has an app task, a kind that may run, but was made without a coordinator to run
  // it, so the answer is false and the cause is logged.
  EXPECT_FALSE(verdict(UpdatePlanSessionTestPeer::Make({app}, false)));

  const auto errors = log_.Texts(Level::Error);
  // Three come from preparing and one from the session without a coordinator. The null, failed and
  // empty sessions are answered without a log line.
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0], "OnlineUpdate plan context is null.");
  EXPECT_EQ(errors[1], "OnlineUpdate plan build failed: InvalidOperationException: snapshot boom");
  EXPECT_EQ(errors[2], "OnlineUpdate hot assembly resolver is null.");
  EXPECT_EQ(errors[3], "OnlineUpdate plan coordinator is missing.");
}

}  // namespace
}  // namespace corvane::update
