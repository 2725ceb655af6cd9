/*
 * Drives the update coordinator with scripted plug-ins and checks the order of the plan, the
 * published results and the final startup verdict. Plug-ins go into a registry, a coordinator made
 * from it builds and runs the plan, and the recording ones write to one shared journal, so a
 * single list shows the order of calls across them. The fixture subscribes to the static runtime
 * events before each test and clears them afterwards, because they outlive it. Executors answer at
 * once, on a later frame, twice or by throwing, and the tests fix what the flow does in each case.
 * The last two tests cover plan sessions and enum names without running a flow.
 */
#include "update/update_coordinator.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/code/type_name.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "host/tasks/task.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"
#include "update/testdata/plan_session_peer.h"
#include "update/update_feature_runtime.h"
#include "update/update_plan_session.h"

namespace corvane::update {

namespace {

using host::log::Level;

// The operation is fixed to NotifyOnly, so tests tell tasks apart by type, priority and reason.
// The reason doubles as the task's label in the journal and in the published texts.
UpdateTaskPtr Task(UpdateTaskType type, std::int32_t priority, std::string reason) {
  return std::make_shared<const UpdateTask>(type, UpdateOperation::NotifyOnly, priority, "",
                                            std::move(reason));
}
// The default of 300 puts a resource task behind an App task at 100, since a plan runs in
// ascending priority.
UpdateTaskPtr Resource(std::string reason, std::int32_t priority = 300) {
  return Task(UpdateTaskType::ResourceModule, priority, std::move(reason));
}
UpdateTaskPtr App(std::string reason, std::int32_t priority = 100) {
  return Task(UpdateTaskType::AppPackage, priority, std::move(reason));
}
// A null task is allowed and stands for an executor that answers without naming one.
UpdateResultPtr Result(const UpdateTaskPtr& task, UpdateResultCode code, std::string message = "",
                       bool restart = false) {
  return std::make_shared<const UpdateResult>(task, code, std::move(message), restart);
}

// What the plug-ins saw, in order.
using Journal = std::vector<std::string>;

// Joins reason, code, message and restart with colons, and keeps the colons of blank parts: a
// plain success of a100 reads "a100:Success::". A result without a task starts with "-", and a
// null result reads "null".
std::string Describe(const UpdateResultPtr& result) {
  if (!result) return "null";
  return fmt::format("{}:{}:{}:{}", result->Task() ? result->Task()->Reason() : "-",
                     MemberName(result->Code()), result->Message(),
                     result->RequiresRestart() ? "restart" : "");
}

// Hands out the same list on every Collect, null entries included, so one registry can feed
// several plans and the coordinator has to cope with the nulls.
class ListProvider final : public IUpdateProvider {
 public:
  explicit ListProvider(std::vector<UpdateTaskPtr> tasks) : tasks_(std::move(tasks)) {}
  std::vector<UpdateTaskPtr> Collect(const UpdateContextPtr&) override { return tasks_; }

 private:
  std::vector<UpdateTaskPtr> tasks_;
};

// Fails every collection, to show that the tasks of the other providers still reach the plan.
class ThrowingProvider final : public IUpdateProvider {
 public:
  std::vector<UpdateTaskPtr> Collect(const UpdateContextPtr&) override {
    throw host::InvalidOperationException("collect boom");
  }
};

// Answers each task it accepts as `answer` says; by default at once with Success.
class ScriptedExecutor : public IUpdateExecutor {
 public:
  using Answer = std::function<void(const UpdateTaskPtr&, UpdateCompletion&)>;
  // The journal is kept by reference and must outlive the executor. Without an answer, Execute
  // completes each task with Success before it returns.
  ScriptedExecutor(Journal& journal, std::string name,
                   std::function<bool(const UpdateTask&)> accept, Answer answer = nullptr)
      : journal_(journal),
        name_(std::move(name)),
        accept_(std::move(accept)),
        answer_(std::move(answer)) {}

  // Dereferences the task, so null entries must have left the plan before executors are asked.
  bool CanExecute(const UpdateTaskPtr& task) override { return accept_(*task); }
  void Execute(const UpdateTaskPtr& task, const UpdateContextPtr&,
               UpdateCompletion complete) override {
    // Written before the answer, so the line is there even if the answer throws, and it precedes
    // whatever the completion sets off.
    journal_.push_back(name_ + " runs " + task->Reason());
    if (answer_) {
      // Passed as an lvalue, so an answer may call the completion several times, copy it out for
      // later or move it away.
      answer_(task, complete);
    } else {
      complete(Result(task, UpdateResultCode::Success));
    }
  }

 private:
  Journal& journal_;
  std::string name_;
  std::function<bool(const UpdateTask&)> accept_;
  Answer answer_;
};

// Throws as soon as it is asked. Execute must then not be reached, and reports a test failure if
// it is.
class ThrowingCanExecute final : public IUpdateExecutor {
 public:
  bool CanExecute(const UpdateTaskPtr&) override {
    throw host::InvalidOperationException("can boom");
  }
  void Execute(const UpdateTaskPtr&, const UpdateContextPtr&, UpdateCompletion) override {
    ADD_FAILURE() << "executed";
  }
};

// Records every call; raises in the operation named by `fail`.
class RecordingStage final : public IUpdateFlowStage {
 public:
  // The name in fail is compared with PlanBuilt, BeforeExecute and AfterResult. The stage raises
  // in the one that matches and records the other two.
  RecordingStage(Journal& journal, std::string fail = "") : journal_(journal), fail_(fail) {}
  void OnPlanBuilt(const std::vector<UpdateTaskPtr>& tasks, const UpdateContextPtr&) override {
    std::string line = "plan";
    for (const auto& task : tasks) line += " " + task->Reason();
    Record("PlanBuilt", line);
  }
  void BeforeExecute(const UpdateTaskPtr& task, const UpdateContextPtr&) override {
    Record("BeforeExecute", "before " + task->Reason());
  }
  void AfterResult(const UpdateResultPtr& result, const UpdateContextPtr&) override {
    Record("AfterResult", "after " + Describe(result));
  }

 private:
  // Throws before writing, so a failing operation leaves no line in the journal.
  void Record(std::string_view operation, std::string line) {
    if (operation == fail_) throw host::InvalidOperationException("stage boom");
    journal_.push_back(std::move(line));
  }
  Journal& journal_;
  std::string fail_;
};

// With fail set it raises on every result and writes nothing; otherwise it records each result in
// the same format as the published texts.
class RecordingNotifier final : public IUpdateNotifier {
 public:
  RecordingNotifier(Journal& journal, bool fail = false) : journal_(journal), fail_(fail) {}
  void Notify(const UpdateResultPtr& result) override {
    if (fail_) throw host::InvalidOperationException("notify boom");
    journal_.push_back("notify " + Describe(result));
  }

 private:
  Journal& journal_;
  bool fail_;
};

// Accept predicate for an executor that takes every task.
bool Any(const UpdateTask&) { return true; }

// Completes on the next frame, as an executor waiting for a download does.
void CompleteNextFrame(UpdateCompletion complete, UpdateResultPtr result) {
  // The coroutine takes its values as parameters, which are copied into its frame. Captures would
  // live in the lambda object, which is gone by the time the coroutine resumes.
  [](UpdateCompletion complete, UpdateResultPtr result) -> host::tasks::Task<void> {
    co_await host::tasks::NextFrame();
    complete(std::move(result));
  }(std::move(complete), std::move(result))
                                                               .Forget();
}

// Collects published results, flow verdicts and startup verdicts in separate lists, so a test can
// check that each arrived, how often, and that the two verdicts agree.
class UpdateCoordinatorTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Clears whatever an earlier test left attached before the fixture adds its own handlers.
    UpdateFeatureRuntime::ResetSessionSubscriptions();
    UpdateFeatureRuntime::ResultPublished().Attach(
        [this](const UpdateResultPtr& result) { published_.push_back(result); });
    UpdateFeatureRuntime::FlowCompleted().Attach([this](const UpdateFlowCompletedInfo& info) {
      completed_.push_back(info.CanContinueStartup);
      // Compares with context_ as it is when the flow ends, so a test that swaps the context must
      // do so before it calls Make.
      EXPECT_EQ(info.Context, context_);
    });
  }
  void TearDown() override {
    // The handlers capture this while the events live on in static storage, so they have to go
    // before the fixture is destroyed.
    UpdateFeatureRuntime::ResetSessionSubscriptions();
    EngineTest::TearDown();
  }

  // Uses registry_ and context_ as they are at the time of the call, which lets a loop replace
  // them for each round.
  std::shared_ptr<UpdateCoordinator> Make(bool stop_on_gate_failure) {
    return UpdateCoordinator::Create(
        registry_, context_, [this](bool verdict) { verdicts_.push_back(verdict); },
        stop_on_gate_failure);
  }
  // Each call registers one more provider. Tasks add up over calls, in the order of registration.
  void Provide(std::vector<UpdateTaskPtr> tasks) {
    registry_->RegisterProvider(std::make_shared<ListProvider>(std::move(tasks)));
  }
  std::vector<std::string> PublishedTexts() const {
    std::vector<std::string> texts;
    for (const auto& result : published_) texts.push_back(Describe(result));
    return texts;
  }

  // Declared ahead of registry_: members are destroyed in reverse order, so the registry releases
  // the plug-ins that refer to the journal before the journal goes.
  Journal journal_;
  std::shared_ptr<UpdateRegistry> registry_ = std::make_shared<UpdateRegistry>();
  // This context asks for a restart after a native library update, which a default-constructed one
  // does not. The verdict table relies on the difference.
  UpdateContextPtr context_ =
      UpdateContext::FromRuntimeValues("1.0.0", "1.0.0", "", "1.0.0", "", "android");
  std::vector<UpdateResultPtr> published_;
  std::vector<bool> completed_;  // FlowCompleted verdicts
  std::vector<bool> verdicts_;   // completeStartup verdicts
  corvane::testing::LogCapture log_;
};

// Collected in order, the tasks are a300, a100, a null and b100. The null is dropped, the throwing
// provider is logged and passed over, and a stable sort puts a100 before b100, both at 100, and
// then a300.
TEST_F(UpdateCoordinatorTest, PlanIsStableByAscendingPriorityAndRunsInThatOrder) {
  Provide({Resource("a300", 300), Resource("a100", 100)});
  registry_->RegisterProvider(std::make_shared<ThrowingProvider>());
  Provide({nullptr, Resource("b100", 100)});
  registry_->RegisterStage(std::make_shared<RecordingStage>(journal_));
  registry_->RegisterExecutor(std::make_shared<ScriptedExecutor>(journal_, "x", Any));

  Make(true)->Run();

  EXPECT_EQ(journal_, (Journal{
                          "plan a100 b100 a300",
                          "before a100",
                          "x runs a100",
                          "after a100:Success::",
                          "before b100",
                          "x runs b100",
                          "after b100:Success::",
                          "before a300",
                          "x runs a300",
                          "after a300:Success::",
                      }));
  // Compares the whole list of errors, so the dropped null must not produce a line of its own.
  EXPECT_EQ(log_.Texts(Level::Error),
            std::vector<std::string>{fmt::format(
                "OnlineUpdate provider failed: {}, InvalidOperationException: collect boom",
                host::code::TypeName<ThrowingProvider>())});
  EXPECT_EQ(completed_, std::vector<bool>{true});
  EXPECT_EQ(verdicts_, std::vector<bool>{true});
}

// The narrow scope leaves native at 2 and app at 3. The undefined scope 9 filters nothing and
// keeps even the undefined type 7; seven and native share priority 2, so seven stays ahead because
// it was collected first.
TEST_F(UpdateCoordinatorTest, AppAndNativeScopeKeepsOnlyThoseTypes) {
  Provide({Resource("res", 1), App("app", 3), Task(static_cast<UpdateTaskType>(7), 2, "seven"),
           Task(UpdateTaskType::NativeLibrary, 2, "native")});
  registry_->RegisterStage(std::make_shared<RecordingStage>(journal_));
  const auto coordinator = Make(true);

  const auto narrow = coordinator->BuildPlan(UpdatePlanScope::AppAndNativeOnly);
  const auto wide = coordinator->BuildPlan(static_cast<UpdatePlanScope>(9));

  EXPECT_EQ(narrow.size(), 2u);
  EXPECT_EQ(wide.size(), 4u);
  // One coordinator can build several plans, and a stage is told of each after filtering and
  // sorting.
  EXPECT_EQ(journal_, (Journal{"plan native app", "plan res seven native app"}));
  EXPECT_TRUE(published_.empty());  // building runs nothing
}

// One task, one result: what is published and the verdict, for executors that complete at once
// and on a later frame.
TEST_F(UpdateCoordinatorTest, VerdictTable) {
  // Values outside the enums check how unknown types and codes are treated: an unknown code blocks
  // for an app task but not for a task of type 7.
  const auto kSeven = static_cast<UpdateTaskType>(7);
  const auto kNine = static_cast<UpdateResultCode>(9);
  using C = UpdateResultCode;
  using T = UpdateTaskType;
  const struct {
    const char* name;
    std::optional<T> type;  // none: a result without task
    C code;
    bool native_restart;    // of the context
    bool executor_restart;  // set by the executor
    // May differ from what the executor sent. In the first row the executor leaves the flag false
    // and the published result still carries true, because a successful app update needs a
    // restart.
    bool published_restart;
    // False in every app row, even on success, since the restart has to come first. Resource rows
    // are all true, even when the task failed. It also decides whether the follower runs.
    bool may_continue;
    // Set in the last row only, where the code column then has no effect.
    bool null_result = false;
  } cases[] = {
      {"app success needs a restart", T::AppPackage, C::Success, false, false, true, false},
      {"app failed", T::AppPackage, C::Failed, false, false, false, false},
      {"app skipped", T::AppPackage, C::Skipped, false, false, false, false},
      {"app missing executor", T::AppPackage, C::MissingExecutor, false, false, false, false},
      {"app unknown code", T::AppPackage, kNine, false, false, false, false},
      {"native success, restart required", T::NativeLibrary, C::Success, true, false, true, false},
      {"native success, no restart", T::NativeLibrary, C::Success, false, false, false, true},
      {"native success asking a restart", T::NativeLibrary, C::Success, false, true, true, false},
      {"native skipped", T::NativeLibrary, C::Skipped, true, false, false, false},
      {"resource failed", T::ResourceModule, C::Failed, true, false, false, true},
      {"resource skipped", T::ResourceModule, C::Skipped, false, false, false, true},
      {"resource success asking a restart", T::ResourceModule, C::Success, true, true, true, true},
      {"other type success", kSeven, C::Success, true, false, false, true},
      {"other type skipped", kSeven, C::Skipped, false, false, false, true},
      {"other type unknown code", kSeven, kNine, false, false, false, true},
      {"other type failed", kSeven, C::Failed, false, false, false, false},
      {"other type missing executor", kSeven, C::MissingExecutor, false, false, false, false},
      {"result without task", std::nullopt, C::Failed, true, false, false, true},
      {"null result", std::nullopt, C::Failed, false, false, false, true, true},
  };
  // Both passes must give the same outcome, whether the completion comes inside Execute or resumes
  // the flow a frame later.
  for (const bool later : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}{}", c.name, later ? ", later" : ""));
      // Providers and executors add up in a registry, so each row needs a fresh one; otherwise
      // tasks of earlier rows would run again.
      registry_ = std::make_shared<UpdateRegistry>();
      context_ = UpdateContext::FromRuntimeValues("1.0.0", "1.0.0", "", "1.0.0", "", "android");
      if (!c.native_restart) context_ = std::make_shared<UpdateContext>();  // restart false
      published_.clear();
      completed_.clear();
      verdicts_.clear();
      // A row without a type still needs something to run, so a resource task is planned and only
      // the answer lacks its task. Priority 0 puts it ahead of the follower at 300.
      const UpdateTaskPtr task = Task(c.type.value_or(T::ResourceModule), 0, "t");
      const UpdateTaskPtr follower = Resource("follower");
      Provide({task, follower});
      UpdateResultPtr answer =
          c.null_result ? nullptr
                        : Result(c.type ? task : nullptr, c.code, "m", c.executor_restart);
      // The locals captured by reference are still valid when the flow uses them, because the
      // frames run below finish it before the row ends.
      registry_->RegisterExecutor(std::make_shared<ScriptedExecutor>(
          journal_, "x", Any, [&, answer](const UpdateTaskPtr& t, UpdateCompletion& complete) {
            // The follower succeeds at once, so the verdict depends on the tested task alone.
            if (t != task) return complete(Result(t, C::Success));
            if (later) return CompleteNextFrame(std::move(complete), answer);
            complete(answer);
          }));

      Make(true)->Run();
      // The late answer arrives on the next frame and the follower completes at once, so two
      // frames are enough to end the flow.
      corvane::testing::RunFrames(2);

      // Must stop the test when nothing was published, since front() on an empty vector is
      // undefined.
      ASSERT_FALSE(published_.empty());
      const UpdateResultPtr& first = published_.front();
      ASSERT_EQ(first == nullptr, c.null_result);
      if (first) {
        EXPECT_EQ(first->RequiresRestart(), c.published_restart);
        EXPECT_EQ(first->Code(), c.code);
      }
      // Stopping at the first result that forbids continuing: the follower runs only if allowed.
      EXPECT_EQ(published_.size(), c.may_continue ? 2u : 1u);
      // One entry per list shows that the flow ended once and that the event and the callback got
      // the same verdict.
      EXPECT_EQ(completed_, std::vector<bool>{c.may_continue});
      EXPECT_EQ(verdicts_, std::vector<bool>{c.may_continue});
    }
  }
}

// A failed app task forbids continuing. With stop set, the resource task is not even announced to
// the stages; without it the resource task runs and succeeds, yet the verdict stays false.
TEST_F(UpdateCoordinatorTest, StopOnGateFailureEndsTheFlowAtTheFirstForbiddingResult) {
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop);
    registry_ = std::make_shared<UpdateRegistry>();
    journal_.clear();
    published_.clear();
    completed_.clear();
    Provide({App("app"), Resource("res")});
    registry_->RegisterStage(std::make_shared<RecordingStage>(journal_));
    registry_->RegisterExecutor(std::make_shared<ScriptedExecutor>(
        journal_, "x", Any, [](const UpdateTaskPtr& task, UpdateCompletion& complete) {
          complete(Result(task, task->Type() == UpdateTaskType::AppPackage
                                    ? UpdateResultCode::Failed
                                    : UpdateResultCode::Success));
        }));

    Make(stop)->Run();

    if (stop) {
      EXPECT_EQ(journal_,
                (Journal{"plan app res", "before app", "x runs app", "after app:Failed::"}));
    } else {
      // One line for the plan and three for each of the two tasks: before, runs and after.
      EXPECT_EQ(journal_.size(), 7u);
      EXPECT_EQ(journal_.back(), "after res:Success::");
    }
    EXPECT_EQ(completed_, std::vector<bool>{false});  // the verdict never rises again
  }
}

// Registration order decides between two executors that both accept. A task nobody accepts gets a
// MissingExecutor result from the coordinator, and the verdict stays true here because it is a
// resource task.
TEST_F(UpdateCoordinatorTest, FirstCapableExecutorRunsAndNoneGivesMissingExecutor) {
  Provide({Resource("both"), Resource("nobody")});
  const auto accepts_both = [](const UpdateTask& t) { return t.Reason() == "both"; };
  registry_->RegisterExecutor(std::make_shared<ScriptedExecutor>(journal_, "first", accepts_both));
  registry_->RegisterExecutor(std::make_shared<ScriptedExecutor>(journal_, "second", accepts_both));

  Make(true)->Run();

  EXPECT_EQ(journal_, Journal{"first runs both"});
  EXPECT_EQ(PublishedTexts(), (std::vector<std::string>{
                                  "both:Success::",
                                  "nobody:MissingExecutor:No executor registered.:",
                              }));
  EXPECT_EQ(completed_, std::vector<bool>{true});
}

// The failed resource task lets the flow go on, while the failed app task ends it, so the task
// named never is not started.
TEST_F(UpdateCoordinatorTest, ThrowingCanExecuteFailsTheTaskAndTheFlowGoesOn) {
  Provide({Resource("res", 1), App("app", 2), Resource("never", 3)});
  registry_->RegisterExecutor(std::make_shared<ThrowingCanExecute>());
  registry_->RegisterExecutor(std::make_shared<ScriptedExecutor>(journal_, "x", Any));

  Make(true)->Run();

  EXPECT_TRUE(journal_.empty());  // the task is that executor's failure, not the next one's
  EXPECT_EQ(PublishedTexts(), (std::vector<std::string>{
                                  "res:Failed:InvalidOperationException: can boom:",
                                  "app:Failed:InvalidOperationException: can boom:",
                              }));
  // One line each for res and app; the third task is not reached, so its executor is not asked.
  EXPECT_EQ(log_.Count(fmt::format("OnlineUpdate executor failed: {}, InvalidOperationException: "
                                   "can boom",
                                   host::code::TypeName<ThrowingCanExecute>())),
            2u);
  EXPECT_EQ(completed_, std::vector<bool>{false});
  EXPECT_EQ(verdicts_, std::vector<bool>{false});
}

// A throw before the completion becomes the task's Failed result. Once the completion has been
// called, the result stands and a later throw cannot change it.
TEST_F(UpdateCoordinatorTest, ExecuteErrorBeforeCompleteFailsTheTaskAfterItIsIgnored) {
  Provide({Resource("before", 1), Resource("after", 2), Resource("next", 3)});
  registry_->RegisterExecutor(std::make_shared<ScriptedExecutor>(
      journal_, "x", Any, [](const UpdateTaskPtr& task, UpdateCompletion& complete) {
        if (task->Reason() == "before") {
          // Carries a nested cause, which the published message appends after " ---> ".
          throw host::InvalidOperationException(
              "outer", std::make_exception_ptr(host::IOException("disk gone")));
        }
        if (task->Reason() == "after") {
          complete(Result(task, UpdateResultCode::Success, "done"));
          throw host::InvalidOperationException("late boom");
        }
        complete(Result(task, UpdateResultCode::Success));
      }));

  Make(true)->Run();

  EXPECT_EQ(PublishedTexts(),
            (std::vector<std::string>{
                "before:Failed:InvalidOperationException: outer ---> IOException: disk gone:",
                "after:Success:done:",
                "next:Success::",
            }));
  // The failure belongs to a resource task, so the startup may still continue.
  EXPECT_EQ(completed_, std::vector<bool>{true});
}

// A completion takes one call, and its copies share that state. Each extra call here carries
// Failed, so a result that slipped through would show up in the published texts.
TEST_F(UpdateCoordinatorTest, OnlyTheFirstCompleteCounts) {
  Provide({Resource("now", 1), Resource("later", 2), Resource("last", 3)});
  // Declared outside the executor so the test can still call them after Run has returned.
  UpdateCompletion spent, pending;
  UpdateTaskPtr pending_task;
  registry_->RegisterExecutor(std::make_shared<ScriptedExecutor>(
      journal_, "x", Any, [&](const UpdateTaskPtr& task, UpdateCompletion& complete) {
        if (task->Reason() == "now") {
          complete(Result(task, UpdateResultCode::Success, "one"));
          complete(Result(task, UpdateResultCode::Failed, "two"));
          // Copied after use. The call below arrives while another task is waiting, and must not
          // be taken for that task's answer.
          spent = complete;
        } else if (task->Reason() == "later") {
          // Keeping the completion without calling it parks the flow: Run returns with this task
          // open and last not yet started.
          pending = complete;
          pending_task = task;
        } else {
          complete(Result(task, UpdateResultCode::Success));
        }
      }));

  Make(true)->Run();
  EXPECT_EQ(PublishedTexts(), std::vector<std::string>{"now:Success:one:"});
  spent(Result(nullptr, UpdateResultCode::Failed, "stale"));
  EXPECT_EQ(published_.size(), 1u);

  // Resumes the flow and runs the last task before it returns, so no frame is needed before the
  // checks. The second call finds the completion already used.
  pending(Result(pending_task, UpdateResultCode::Success, "first"));
  pending(Result(pending_task, UpdateResultCode::Failed, "second"));

  EXPECT_EQ(PublishedTexts(), (std::vector<std::string>{
                                  "now:Success:one:", "later:Success:first:", "last:Success::"}));
  EXPECT_EQ(journal_, (Journal{"x runs now", "x runs later", "x runs last"}));
  EXPECT_EQ(completed_, std::vector<bool>{true});
}

// Frames passing do not end the wait; only the completion does. The rest of the flow then runs
// inside that call.
TEST_F(UpdateCoordinatorTest, CompletionOnALaterFrameResumesTheFlowInThatFrame) {
  Provide({Resource("wait", 1), Resource("then", 2)});
  UpdateCompletion pending;
  registry_->RegisterExecutor(std::make_shared<ScriptedExecutor>(
      journal_, "x", Any, [&](const UpdateTaskPtr& task, UpdateCompletion& complete) {
        if (task->Reason() == "wait") {
          pending = complete;
        } else {
          complete(Result(task, UpdateResultCode::Success));
        }
      }));

  // Watches the coordinator's lifetime without extending it. After the inner block the test holds
  // no strong reference itself.
  std::weak_ptr<UpdateCoordinator> weak;
  {
    const auto coordinator = Make(true);
    weak = coordinator;
    coordinator->Run();
  }
  // The pending completion keeps the coordinator alive.
  ASSERT_FALSE(weak.expired());
  corvane::testing::RunFrames(3);
  EXPECT_TRUE(published_.empty());
  EXPECT_TRUE(completed_.empty());

  // The answer names no task, so it is published with "-" and does not hold back the next task.
  pending(Result(nullptr, UpdateResultCode::Success, "arrived"));
  pending(Result(nullptr, UpdateResultCode::Failed, "again"));
  EXPECT_EQ(PublishedTexts(), (std::vector<std::string>{"-:Success:arrived:", "then:Success::"}));
  EXPECT_EQ(completed_, std::vector<bool>{true});
  // Drops the last copy of the completion, and the coordinator goes with it although the fixture
  // still holds the registry.
  pending = nullptr;
  EXPECT_TRUE(weak.expired());
}

// A throwing stage or notifier is logged and passed over; it changes neither the task's result nor
// the verdict.
TEST_F(UpdateCoordinatorTest, FailingStagesAndNotifiersAreSkipped) {
  Provide({Resource("res")});
  registry_->RegisterExecutor(std::make_shared<ScriptedExecutor>(journal_, "x", Any));
  // Each operation is failed by one of the three stages and recorded by the other two, which gives
  // the doubled lines in the journal.
  for (const char* operation : {"PlanBuilt", "BeforeExecute", "AfterResult"})
    registry_->RegisterStage(std::make_shared<RecordingStage>(journal_, operation));
  // Registered first, so the line of the second notifier proves that the loop went on after the
  // throw.
  registry_->RegisterNotifier(std::make_shared<RecordingNotifier>(journal_, true));
  registry_->RegisterNotifier(std::make_shared<RecordingNotifier>(journal_));

  Make(true)->Run();

  // All three stages share this type name, so the operation in the message is what tells the lines
  // apart.
  const std::string stage = host::code::TypeName<RecordingStage>();
  EXPECT_EQ(log_.Texts(Level::Error),
            (std::vector<std::string>{
                fmt::format("OnlineUpdate stage failed: PlanBuilt, {}, "
                            "InvalidOperationException: stage boom",
                            stage),
                fmt::format("OnlineUpdate stage failed: BeforeExecute, {}, "
                            "InvalidOperationException: stage boom",
                            stage),
                fmt::format("OnlineUpdate stage failed: AfterResult, {}, "
                            "InvalidOperationException: stage boom",
                            stage),
                fmt::format("OnlineUpdate notifier failed: {}, "
                            "InvalidOperationException: notify boom",
                            host::code::TypeName<RecordingNotifier>()),
            }));
  // Each stage still ran the operations it does not fail in, and so did the second notifier.
  EXPECT_EQ(journal_,
            (Journal{"plan res", "plan res", "before res", "before res", "x runs res",
                     "after res:Success::", "after res:Success::", "notify res:Success::"}));
  EXPECT_EQ(completed_, std::vector<bool>{true});
}

TEST_F(UpdateCoordinatorTest, FailingSubscriberIsLoggedAndTheLaterOnesStillHearEachResult) {
  // Removes the fixture's handlers so that the throwing one comes first. The reset clears both
  // events, which is why FlowCompleted is attached again below.
  UpdateFeatureRuntime::ResetSessionSubscriptions();
  int later_calls = 0;
  UpdateFeatureRuntime::ResultPublished().Attach(
      [](const UpdateResultPtr&) { throw host::InvalidOperationException("subscriber boom"); });
  UpdateFeatureRuntime::ResultPublished().Attach([&](const UpdateResultPtr&) { ++later_calls; });
  UpdateFeatureRuntime::FlowCompleted().Attach(
      [&](const UpdateFlowCompletedInfo& info) { completed_.push_back(info.CanContinueStartup); });
  Provide({Resource("a"), Resource("b")});
  registry_->RegisterExecutor(std::make_shared<ScriptedExecutor>(journal_, "x", Any));

  Make(true)->Run();

  EXPECT_EQ(later_calls, 2);
  // One line per result: the failing subscriber stays attached and is called again for the second.
  EXPECT_EQ(log_.Count("OnlineUpdate result subscriber failed: InvalidOperationException: "
                       "subscriber boom"),
            2u);
  EXPECT_EQ(journal_.size(), 2u);
  EXPECT_EQ(completed_, std::vector<bool>{true});
}

// With no tasks the flow ends inside Run with a true verdict. A second start is refused in two
// ways: Run throws, while ExecutePreparedPlanAsync returns a finished task holding false.
TEST_F(UpdateCoordinatorTest, EmptyPlanFinishesAtOnceAndACoordinatorRunsOnce) {
  const auto coordinator = Make(true);
  coordinator->Run();
  EXPECT_EQ(completed_, std::vector<bool>{true});
  EXPECT_EQ(verdicts_, std::vector<bool>{true});

  EXPECT_THROW(coordinator->Run(), host::InvalidOperationException);
  const auto after_run = coordinator->ExecutePreparedPlanAsync({Resource("x")});
  ASSERT_TRUE(after_run.IsCompleted());
  EXPECT_FALSE(after_run.Result());
  // Neither refused start raised FlowCompleted again.
  EXPECT_EQ(completed_.size(), 1u);
}

// The first call starts the plan and fixes its tasks. Later calls ignore their argument and wait
// for the same outcome, so the empty list passed second does not finish early.
TEST_F(UpdateCoordinatorTest, PreparedPlanRunsOnceAndEveryCallSharesItsTask) {
  UpdateCompletion pending;
  registry_->RegisterExecutor(std::make_shared<ScriptedExecutor>(
      journal_, "x", Any,
      [&](const UpdateTaskPtr&, UpdateCompletion& complete) { pending = complete; }));
  const auto coordinator = Make(true);
  // The provider may be added after the coordinator was made, because the registry is shared and
  // read when the plan is built.
  Provide({App("app")});
  const auto plan = coordinator->BuildPlan(UpdatePlanScope::AppAndNativeOnly);
  std::vector<UpdateTaskPtr> with_null = plan;
  // The null in front must be dropped; the journal shows that only the app task ran.
  with_null.insert(with_null.begin(), nullptr);

  auto first = coordinator->ExecutePreparedPlanAsync(with_null);
  auto second = coordinator->ExecutePreparedPlanAsync({});
  EXPECT_FALSE(first.IsCompleted());
  EXPECT_FALSE(second.IsCompleted());
  EXPECT_THROW(coordinator->Run(), host::InvalidOperationException);

  // A skipped app task forbids continuing, so both callers receive false.
  pending(Result(plan[0], UpdateResultCode::Skipped));
  ASSERT_TRUE(first.IsCompleted());
  ASSERT_TRUE(second.IsCompleted());
  EXPECT_FALSE(first.Result());
  EXPECT_FALSE(second.Result());
  EXPECT_EQ(journal_, Journal{"x runs app"});
  EXPECT_EQ(completed_, std::vector<bool>{false});
  EXPECT_EQ(verdicts_, std::vector<bool>{false});

  // A list holding nothing but null counts as an empty plan and finishes at once with true.
  const auto empty = Make(true)->ExecutePreparedPlanAsync({nullptr});
  ASSERT_TRUE(empty.IsCompleted());
  EXPECT_TRUE(empty.Result());
}

// Checks that completions given inside Execute are handled by a loop and not by recursion, which
// would use more stack with every task.
TEST_F(UpdateCoordinatorTest, TenThousandSynchronousTasksRunFromOneFlatLoop) {
  constexpr int kTasks = 10000;
  std::vector<UpdateTaskPtr> tasks;
  // Added from 10000 down to 1, so the sort has to reverse the whole list.
  for (int i = kTasks; i > 0; --i) tasks.push_back(Resource(std::to_string(i), i));
  Provide(std::move(tasks));
  int executed = 0;
  int out_of_order = 0;
  const void* first_frame = nullptr;
  std::ptrdiff_t deepest = 0;
  registry_->RegisterExecutor(std::make_shared<ScriptedExecutor>(
      journal_, "x", Any, [&](const UpdateTaskPtr& task, UpdateCompletion& complete) {
        ++executed;
        // The n-th task to run must have priority n, so the counter alone checks the order without
        // storing it.
        if (task->Priority() != executed) ++out_of_order;
        // Address of this call's own stack frame, taken with a GCC and Clang builtin.
        const char* frame = static_cast<const char*>(__builtin_frame_address(0));
        if (!first_frame) first_frame = frame;
        // Assumes a stack that grows toward lower addresses: the first frame minus the current one
        // is then the extra depth, and it stays near zero when tasks do not nest.
        deepest = std::max(deepest, static_cast<const char*>(first_frame) - frame);
        complete(Result(task, UpdateResultCode::Success));
      }));

  Make(true)->Run();

  EXPECT_EQ(executed, kTasks);
  EXPECT_EQ(out_of_order, 0);
  EXPECT_EQ(published_.size(), static_cast<std::size_t>(kTasks));
  EXPECT_EQ(completed_, std::vector<bool>{true});
  // Every task starts at the same depth: the next task never runs inside the last completion.
  EXPECT_LT(deepest, 1024);
}

// Checks the properties a session derives from its tasks, its message and its flags; no
// coordinator is run.
TEST(UpdatePlanSessionTest, ComputedProperties) {
  using Peer = UpdatePlanSessionTestPeer;
  const auto failed = UpdatePlanSession::Failed("no plan");
  EXPECT_TRUE(failed->IsFailed());
  EXPECT_FALSE(failed->IsEmpty());
  EXPECT_EQ(failed->Context(), nullptr);

  // A failure is recognised by its message, so a session made without one counts as empty instead
  // of failed.
  const auto failed_without_message = UpdatePlanSession::Failed("");
  EXPECT_FALSE(failed_without_message->IsFailed());
  EXPECT_TRUE(failed_without_message->IsEmpty());

  const auto skipped = UpdatePlanSession::EmptyByLocalBaseline();
  EXPECT_TRUE(skipped->IsEmpty());
  EXPECT_TRUE(skipped->SkippedByLocalBaseline());
  EXPECT_FALSE(skipped->RequiresUserDecision());

  // The null entry is passed over here. The same app task needs a user decision with false as the
  // second argument and none with true.
  const auto app = Peer::Make({nullptr, App("app")}, false);
  EXPECT_FALSE(app->IsEmpty());
  EXPECT_TRUE(app->RequiresUserDecision());
  EXPECT_FALSE(app->HasUnsupportedTask());
  EXPECT_FALSE(Peer::Make({App("app")}, true)->RequiresUserDecision());

  const auto mixed =
      Peer::Make({Resource("res"), Task(UpdateTaskType::NativeLibrary, 0, "n")}, false);
  EXPECT_TRUE(mixed->RequiresUserDecision());
  EXPECT_TRUE(mixed->HasUnsupportedTask());
  // A null entry still counts as an entry, so the session is not empty, but it is no unsupported
  // task either.
  EXPECT_FALSE(Peer::Make({nullptr}, false)->IsEmpty());
  EXPECT_FALSE(Peer::Make({nullptr}, false)->HasUnsupportedTask());
}

// Listed values give their name and others their number, so a value from outside the enum still
// yields readable text.
TEST(UpdateRecordsTest, MemberNamesAndValuesOutsideTheLists) {
  EXPECT_EQ(MemberName(UpdateTaskType::ResourceModule), "ResourceModule");
  EXPECT_EQ(MemberName(static_cast<UpdateTaskType>(0)), "0");
  EXPECT_EQ(MemberName(UpdateOperation::NotifyOnly), "NotifyOnly");
  EXPECT_EQ(MemberName(UpdateOperation::ExistingResourcePipeline), "ExistingResourcePipeline");
  EXPECT_EQ(MemberName(static_cast<UpdateOperation>(-1)), "-1");
  EXPECT_EQ(MemberName(UpdateResultCode::MissingExecutor), "MissingExecutor");
  // The smallest 32-bit value has no positive counterpart, so a conversion that negated it first
  // would overflow.
  EXPECT_EQ(MemberName(static_cast<UpdateResultCode>(INT32_MIN)), "-2147483648");
  EXPECT_EQ(MemberName(UpdatePlanScope::IncludeResourceCatalog), "IncludeResourceCatalog");
  EXPECT_EQ(MemberName(static_cast<UpdatePlanScope>(3)), "3");
}

}  // namespace
}  // namespace corvane::update
