/*
 * Tests the gate with a loader whose load task the test completes by hand and a handover the test
 * marks as completed or failed, then compares the captured log, the report steps and the manifests
 * handed over. Marking the handover or completing the load resumes the gate inside that call, so
 * results are checked right after it, without running another frame. The runtime, the loading
 * session, the flow trace and the report buffer are static state, so the fixture resets all of
 * them around each test.
 */
#include "startup/startup_code_pack_runtime.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/tasks/task.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/startup_loading_service.h"
#include "startup/startup_report_trace_buffer.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace corvane::startup {
namespace {

using host::tasks::Task;
using host::tasks::TaskCompletionSource;
using Result = StartupCodePackLoadResult;
using Lines = std::vector<std::string>;
using Steps = std::vector<std::pair<std::string, std::string>>;

// Completes each load when the test says so; records what it was handed.
class FakeLoader final : public IStartupCodePackLoader {
 public:
  // Not a coroutine: with `throw_at_once` the error leaves the call itself instead of arriving
  // through the returned task. The manifest is recorded first, so a call that throws still counts
  // as a request.
  Task<Result> LoadAsync(StartupCodePackManifest manifest) override {
    manifests.push_back(std::move(manifest));
    if (throw_at_once) throw host::InvalidOperationException("loader broke");
    return load.task();
  }

  std::vector<StartupCodePackManifest> manifests;
  // One source serves every call on this loader. A result set before the gate starts makes the
  // load complete at once, and repeated calls get the same outcome.
  TaskCompletionSource<Result> load;
  bool throw_at_once = false;
};

// Builds a flow trace line as the log shows it. The number is padded to three digits, so 1 gives
// seq=001.
std::string Flow(int seq, const char* stage, const std::string& message) {
  return fmt::format("[ResourceSecurity.Flow] seq={:03} stage={} {}", seq, stage, message);
}

// The same text as in the gate. The tests compare whole lines, so a change of wording there must
// be made here too.
const std::string kWaitMessage =
    "CodePack 等待健康提示淡出和 LoadingView 首帧渲染；完成前不请求 manifest 或 Blob。";
const std::string kCompleted = "[StartupShell] Code pack load completed.";

class CodePackGateTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    host::fs::SetPersistentDataPath(dir_.path());
    ResetAll();
    // The capture is a member and exists before SetUp runs, so lines logged during the set-up are
    // dropped here.
    log_.Clear();
  }
  void TearDown() override {
    ResetAll();
    EngineTest::TearDown();
  }
  // Also called between table cases: it makes the handover pending again and restarts the flow
  // numbering, so each case can expect its first line at seq 1.
  static void ResetAll() {
    StartupCodePackRuntime::ResetForTest();
    StartupLoadingService::ResetForNewSession();
    ResourceSecurityFlowTrace::ResetForTest();
    StartupReportTraceBuffer::ResetForTest();
  }

  // The report steps so far (id and message), each checked to come from the shell.
  static Steps ReportSteps() {
    Steps steps;
    for (const auto& step : StartupReportTraceBuffer::GetTraceSnapshot().Steps) {
      EXPECT_EQ(step.Source, "StartupShell");
      steps.emplace_back(step.StepId, step.Message);
    }
    return steps;
  }

  // Returns the concrete type, so the test can complete the load and read the manifests of the
  // same object the runtime holds.
  std::shared_ptr<FakeLoader> RegisterLoader() {
    auto loader = std::make_shared<FakeLoader>();
    StartupCodePackRuntime::RegisterLoader(loader);
    return loader;
  }

  corvane::testing::TempDir dir_;
  corvane::testing::LogCapture log_;
};

TEST_F(CodePackGateTest, WithoutLoaderSkipsAtOnceWhileHandoverIsPending) {
  // The handover is never marked here, so a gate that waited first would leave this task
  // incomplete.
  Task<void> gate = StartupCodePackRuntime::TryLoadRequiredCodePackAsync();
  EXPECT_TRUE(gate.IsCompletedSuccessfully());
  EXPECT_EQ(log_.Texts(),
            (Lines{Flow(1, "CODEPACK_SKIPPED", "CodePack loader 未注册，启动链路停止在壳层。"),
                   "[StartupShell] Code pack loader is not registered."}));
  EXPECT_EQ(log_.Texts(host::log::Level::Error).size(), 1u);
  EXPECT_EQ(ReportSteps(), (Steps{{"CODEPACK_SKIPPED", "CodePack loader 未注册。"}}));
}

TEST_F(CodePackGateTest, HandoverAndLoadOutcomes) {
  struct Case {
    const char* name;
    // True marks the handover before the gate is called, so the wait has its answer at once; false
    // marks it after 120 frames of waiting.
    bool handover_before_gate;
    // The outcome that is marked. It also decides whether the loader is expected to be called once
    // or not at all.
    bool handover;
    Result result;
    Lines after_wait;  // lines after the waiting line
    Steps report;
  };
  // The flow line has number 2 because the waiting line took 1; the plain log line after it
  // carries no number.
  const Lines completed{Flow(2, "CODEPACK_COMPLETED", "CodePack 加载流程完成。"), kCompleted};
  const Lines handover_failed{
      Flow(2, "CODEPACK_VISUAL_HANDOVER_FAILED",
           "视觉交接失败，CodePack 未发起 manifest、Blob、AOT 或程序集加载。"),
      "[StartupShell] Code pack skipped because visual handover failed."};
  const std::pair<std::string, std::string> waited{"CODEPACK_WAIT_VISUAL", "等待启动视觉交接完成"};
  const Case cases[] = {
      {"handover done before the gate, load succeeds",
       true,
       true,
       Result::Ok(),
       completed,
       {waited}},
      {"handover later than the gate, load succeeds",
       false,
       true,
       Result::Ok(),
       completed,
       {waited}},
      {"handover failed before the gate", true, false, Result::Ok(), handover_failed, {}},
      {"handover fails later", false, false, Result::Ok(), handover_failed, {}},
      {"load fails with a message",
       false,
       true,
       Result::Failed("blob md5 mismatch"),
       {Flow(2, "CODEPACK_FAILED", "CodePack 加载失败。message=blob md5 mismatch"),
        "[StartupShell] Code pack load failed. message=blob md5 mismatch"},
       {waited, {"CODEPACK_FAILED", "blob md5 mismatch"}}},
      {"load fails without a message",
       true,
       true,
       Result::Failed(""),
       {Flow(2, "CODEPACK_FAILED", "CodePack 加载失败。message="),
        "[StartupShell] Code pack load failed. message="},
       {waited, {"CODEPACK_FAILED", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetAll();
    log_.Clear();
    auto loader = RegisterLoader();
    // Set before the gate runs, so the load itself never holds the gate up and the handover is the
    // only wait in these cases.
    ASSERT_TRUE(loader->load.TrySetResult(c.result));
    auto mark = [&c] {
      if (c.handover) {
        StartupLoadingService::MarkVisualHandoverCompleted();
      } else {
        StartupLoadingService::MarkVisualHandoverFailed();
      }
    };

    if (c.handover_before_gate) mark();
    Task<void> gate = StartupCodePackRuntime::TryLoadRequiredCodePackAsync();
    if (!c.handover_before_gate) {
      // Nothing is requested before the handover, however long it takes.
      corvane::testing::RunFrames(120);
      EXPECT_EQ(log_.Texts(), (Lines{Flow(1, "CODEPACK_WAIT_VISUAL_HANDOVER", kWaitMessage)}));
      EXPECT_TRUE(loader->manifests.empty());
      EXPECT_FALSE(gate.IsCompleted());
      EXPECT_TRUE(ReportSteps().empty());
      mark();
    }

    // A failed handover and a failed load result also end the task successfully; only an exception
    // would fault it.
    EXPECT_TRUE(gate.IsCompletedSuccessfully());
    Lines expected{Flow(1, "CODEPACK_WAIT_VISUAL_HANDOVER", kWaitMessage)};
    expected.insert(expected.end(), c.after_wait.begin(), c.after_wait.end());
    EXPECT_EQ(log_.Texts(), expected);
    // With a failed handover the count stays 0 although the loader has a result ready.
    EXPECT_EQ(loader->manifests.size(), c.handover ? 1u : 0u);
    EXPECT_EQ(ReportSteps(), c.report);
  }
}

TEST_F(CodePackGateTest, GateResumesWhenTheLoadCompletesInALaterFrame) {
  auto loader = RegisterLoader();
  StartupLoadingService::MarkVisualHandoverCompleted();
  Task<void> gate = StartupCodePackRuntime::TryLoadRequiredCodePackAsync();
  // The handover is already completed, so the gate runs up to the pending load before the call
  // returns, and the manifest is there without a frame having passed.
  ASSERT_EQ(loader->manifests.size(), 1u);
  corvane::testing::RunFrames(3);
  EXPECT_FALSE(gate.IsCompleted());
  EXPECT_FALSE(log_.Contains(kCompleted));

  // Completing the source resumes the gate within this call; the checks below need no further
  // frame.
  loader->load.TrySetResult(Result::Ok());
  EXPECT_TRUE(gate.IsCompletedSuccessfully());
  EXPECT_EQ(log_.Texts().back(), kCompleted);
}

TEST_F(CodePackGateTest, LoaderErrorsReachTheUnobservedFailureLog) {
  // Forget() drops the task, so its error shows up as a log line with this prefix. The gate adds
  // no failure line of its own for an exception, which is why two lines are expected in both
  // blocks.
  const std::string unobserved(host::tasks::kUnobservedTaskPrefix);
  {
    SCOPED_TRACE("raised by LoadAsync itself");
    auto loader = RegisterLoader();
    loader->throw_at_once = true;
    StartupLoadingService::MarkVisualHandoverCompleted();
    StartupCodePackRuntime::TryLoadRequiredCodePackAsync().Forget();
    EXPECT_EQ(log_.Texts(), (Lines{Flow(1, "CODEPACK_WAIT_VISUAL_HANDOVER", kWaitMessage),
                                   unobserved + "InvalidOperationException: loader broke"}));
  }
  {
    SCOPED_TRACE("the load task fails in a later frame");
    ResetAll();
    log_.Clear();
    auto loader = RegisterLoader();
    // Started before the handover is marked, so this gate suspends twice, first on the handover
    // and then on the load, before the error passes through it.
    StartupCodePackRuntime::TryLoadRequiredCodePackAsync().Forget();
    StartupLoadingService::MarkVisualHandoverCompleted();
    corvane::testing::RunFrames(2);
    loader->load.TrySetException(host::IOException("blob read failed"));
    EXPECT_EQ(log_.Texts(), (Lines{Flow(1, "CODEPACK_WAIT_VISUAL_HANDOVER", kWaitMessage),
                                   unobserved + "IOException: blob read failed"}));
  }
}

TEST_F(CodePackGateTest, LoaderReceivesTheStoredManifestOrAnEmptyOne) {
  auto loader = RegisterLoader();
  loader->load.TrySetResult(Result::Ok());
  StartupLoadingService::MarkVisualHandoverCompleted();
  const StartupCodePackManifest stored{"3.1.0", {{"game", "https://cdn/x", "abc", "Game"}}};

  // The handover stays completed for all three runs, so each call reaches the loader before it
  // returns. The manifest is read anew in each run: none, then the stored one, then none again.
  StartupCodePackRuntime::TryLoadRequiredCodePackAsync().Forget();
  StartupCodePackRuntime::SetManifest(stored);
  StartupCodePackRuntime::TryLoadRequiredCodePackAsync().Forget();
  StartupCodePackRuntime::SetManifest(std::nullopt);
  StartupCodePackRuntime::TryLoadRequiredCodePackAsync().Forget();

  ASSERT_EQ(loader->manifests.size(), 3u);
  EXPECT_EQ(loader->manifests[0], StartupCodePackManifest{});
  EXPECT_TRUE(loader->manifests[0].Version.empty());
  EXPECT_TRUE(loader->manifests[0].RequiredPacks.empty());
  EXPECT_EQ(loader->manifests[1], stored);
  EXPECT_EQ(loader->manifests[2], StartupCodePackManifest{});
}

TEST_F(CodePackGateTest, LoaderIsReadAgainWhenTheHandoverCompletes) {
  auto first = RegisterLoader();
  Task<void> gate = StartupCodePackRuntime::TryLoadRequiredCodePackAsync();
  // Registered while the gate is waiting. `first` never gets a result, so a gate that had kept it
  // would stay incomplete.
  auto second = RegisterLoader();
  second->load.TrySetResult(Result::Ok());
  StartupLoadingService::MarkVisualHandoverCompleted();

  EXPECT_TRUE(gate.IsCompletedSuccessfully());
  EXPECT_TRUE(first->manifests.empty());
  EXPECT_EQ(second->manifests.size(), 1u);
}

TEST_F(CodePackGateTest, LoaderForgottenWhileWaitingFailsTheGate) {
  RegisterLoader();
  Task<void> gate = StartupCodePackRuntime::TryLoadRequiredCodePackAsync();
  // Comes after the gate's first loader check has passed, so the missing loader is met by the
  // second check, which throws instead of skipping. The handover is not reset and can still be
  // completed.
  StartupCodePackRuntime::ResetForTest();
  StartupLoadingService::MarkVisualHandoverCompleted();
  // Asserted, since the next check reads the exception of the task.
  ASSERT_TRUE(gate.IsFaulted());
  EXPECT_EQ(host::ErrorText(gate.Exception()),
            "InvalidOperationException: Code pack loader is not registered.");
}

TEST_F(CodePackGateTest, RegistrationReplacesResetForgetsAndNullIsRefused) {
  auto first = RegisterLoader();
  auto second = RegisterLoader();
  second->load.TrySetResult(Result::Ok());
  StartupLoadingService::MarkVisualHandoverCompleted();
  StartupCodePackRuntime::TryLoadRequiredCodePackAsync().Forget();
  EXPECT_TRUE(first->manifests.empty());
  EXPECT_EQ(second->manifests.size(), 1u);

  // Written as a try block because the parameter name is checked as well as the exception type.
  try {
    StartupCodePackRuntime::RegisterLoader(nullptr);
    ADD_FAILURE() << "no error";
  } catch (const host::ArgumentNullException& e) {
    EXPECT_EQ(e.ParamName(), "loader");
  }

  StartupCodePackRuntime::ResetForTest();
  log_.Clear();
  StartupCodePackRuntime::TryLoadRequiredCodePackAsync().Forget();
  // Still 1 from the earlier run: after the reset the gate skips and no longer reaches the
  // replaced or the later loader.
  EXPECT_EQ(second->manifests.size(), 1u);
  EXPECT_TRUE(log_.Contains("stage=CODEPACK_SKIPPED"));
}

TEST_F(CodePackGateTest, GateWaitsForTheCurrentSessionsHandover) {
  auto loader = RegisterLoader();
  loader->load.TrySetResult(Result::Ok());
  StartupLoadingService::MarkVisualHandoverCompleted();
  // Starting a new session takes back the completed handover. If the earlier mark still counted,
  // the gate would call the loader at once and the check after ten frames would fail.
  StartupLoadingService::ResetForNewSession();

  Task<void> gate = StartupCodePackRuntime::TryLoadRequiredCodePackAsync();
  corvane::testing::RunFrames(10);
  EXPECT_TRUE(loader->manifests.empty());
  StartupLoadingService::MarkVisualHandoverCompleted();
  EXPECT_TRUE(gate.IsCompletedSuccessfully());
  EXPECT_EQ(loader->manifests.size(), 1u);
}

}  // namespace
}  // namespace corvane::startup
