/*
 * Drives the startup from StartupShellMain::Begin through the hook, loading and code-pack runtimes
 * and checks it by the stage codes it leaves in the log. StartSession clears the log and starts
 * one session; FlowStages turns the captured lines into a list to compare. The tests move a held
 * startup on by hand, by completing the remote-configuration task or marking the visual handover.
 * The runtimes keep their state in the process, so the fixture resets them before and after each
 * test.
 */
#include "startup/startup_shell_main.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/engine/application.h"
#include "host/engine/resources.h"
#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/tasks/task.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/startup_code_pack_runtime.h"
#include "startup/startup_hook_registry.h"
#include "startup/startup_loading_service.h"
#include "startup/startup_report_trace_buffer.h"
#include "startup/startup_request.h"
#include "startup/startup_shell_config_runtime.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace corvane::startup {
namespace {

using host::tasks::Task;
using host::tasks::TaskCompletionSource;
using Context = StartupHookContext<StartupRequest>;
using Stages = std::vector<std::string>;
using Lines = std::vector<std::string>;

// Like the updates subsystem's session hook: a new loading session, then on to the next hook.
class SessionHook final : public IStartupHook<StartupRequest> {
 public:
  std::int32_t Priority() const override { return 1000; }
  // Drops the handover mark of the session before. Without this the second session's gate would
  // find it set and load at once. The hook neither holds the chain nor calls ContinueNext: the
  // runner moves on by itself.
  void BeforeStartup(Context&) override { StartupLoadingService::ResetForNewSession(); }
};

// Like the update hook: holds the chain until the remote configuration is ready.
class RemoteConfigHook final : public IStartupHook<StartupRequest> {
 public:
  explicit RemoteConfigHook(std::shared_ptr<TaskCompletionSource<>> ready)
      : ready_(std::move(ready)) {}
  std::int32_t Priority() const override { return 900; }
  void BeforeStartup(Context& context) override {
    // Copied out because the coroutine can outlive this call, and the context is a reference.
    std::function<void()> next = context.ContinueNext;
    // Comes before the continuation starts: with a ready task the rest of the chain runs inside
    // the next line, too late to mark this hook.
    context.MarkHandled(false);
    ContinueWhenReady(ready_->task(), std::move(next)).Forget();
  }

 private:
  static Task<void> ContinueWhenReady(Task<void> ready, std::function<void()> next) {
    // A task that has already completed does not suspend here, so next() then runs before
    // BeforeStartup returns. Both arguments are taken by value and live in the coroutine frame
    // until then.
    co_await ready;
    next();
  }
  std::shared_ptr<TaskCompletionSource<>> ready_;
};

class CountingLoader final : public IStartupCodePackLoader {
 public:
  Task<StartupCodePackLoadResult> LoadAsync(StartupCodePackManifest) override {
    // Counted before the failure check, so a failed load counts as well.
    ++loads;
    // This is no coroutine: the exception leaves the call itself and not the returned task.
    if (fail) throw host::InvalidOperationException("no pack");
    return host::tasks::FromResult(StartupCodePackLoadResult::Ok());
  }
  int loads = 0;
  bool fail = false;
};

class StartupShellMainTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    // The engine reset comes first because it drops in-memory resources; those set below would be
    // lost.
    EngineTest::SetUp();
    ResetAll();
    host::fs::SetPersistentDataPath(dir_ / "persistent");
    host::fs::SetPackagedDataPath(dir_ / "packaged");
    host::engine::Application::SetVersion("1.2.0");
    host::engine::Resources::SetForTest("Startup/LocalResVersion", R"({"resVersion":"1.0.0"})");
    host::engine::Resources::SetForTest(
        "data", R"({"gameId":7,"clientChannel":"official","remoteConfigUrl":""})");
  }
  void TearDown() override {
    ResetAll();
    host::engine::Resources::ResetForTest();
    host::engine::Application::ResetForTest();
    EngineTest::TearDown();
  }
  static void ResetAll() {
    StartupShellConfigRuntime::ResetForTest();
    StartupHookRegistry::ResetForTest();
    StartupCodePackRuntime::ResetForTest();
    StartupLoadingService::ResetForNewSession();
    ResourceSecurityFlowTrace::ResetForTest();
    StartupReportTraceBuffer::ResetForTest();
  }

  // As the launch object does at each start of the launch scene.
  void StartSession() {
    // Makes the checks of a second session see its own lines alone. The trace's Begin follows the
    // clearing, so COLD_START is in the list.
    log_.Clear();
    ResourceSecurityFlowTrace::Begin("test");
    StartupShellMain::Begin();
  }

  // The stage codes of the flow lines so far, in order.
  Stages FlowStages() const {
    Stages stages;
    for (const std::string& line : log_.Texts()) {
      // " stage=" has 7 characters. With it at 20, STARTUP_MAIN starts at 27 and the next space is
      // at 39, so the length is 39 - 20 - 7 = 12. A code that ends the line finds no space, and
      // substr cuts the huge length down to the rest.
      auto at = line.find(" stage=");
      if (line.starts_with(ResourceSecurityFlowTrace::Prefix) && at != std::string::npos)
        stages.push_back(line.substr(at + 7, line.find(' ', at + 7) - at - 7));
    }
    return stages;
  }

  corvane::testing::TempDir dir_;
  corvane::testing::LogCapture log_;
};

TEST_F(StartupShellMainTest, WithoutHooksOrLoaderTheStartupStopsAtTheGate) {
  StartSession();
  // With no hooks the runner still calls the continuation. The missing loader then stops the gate
  // before it waits for the handover.
  EXPECT_EQ(FlowStages(), (Stages{"COLD_START", "STARTUP_MAIN", "LOCAL_CONFIG_READY",
                                  "HOOKS_COMPLETED", "CODEPACK_SKIPPED"}));
  EXPECT_TRUE(
      log_.Contains("stage=STARTUP_MAIN StartupShellMain.Begin 开始读取本地配置并执行启动 Hook。"));
  EXPECT_TRUE(log_.Contains(
      "stage=HOOKS_COMPLETED 启动 Hook 已完成，CodePack 任务启动；manifest 请求由 LoadingView "
      "绑定和目标 Catalog 决策门禁控制。"));
  EXPECT_EQ(log_.Texts(host::log::Level::Error),
            (Lines{"[StartupShell] Code pack loader is not registered."}));
}

TEST_F(StartupShellMainTest, InvalidPackagedConfigurationStopsBeforeTheHooks) {
  // Takes away the resources that SetUp installed, so the configuration read fails.
  host::engine::Resources::ResetForTest();
  int hook_calls = 0;
  struct CountingHook final : IStartupHook<StartupRequest> {
    // A local struct cannot use the test's local variables, so the counter comes in by reference.
    explicit CountingHook(int& calls) : calls(calls) {}
    std::int32_t Priority() const override { return 1; }
    void BeforeStartup(Context&) override { ++calls; }
    int& calls;
  };
  StartupHookRegistry::RegisterOrReplace<StartupRequest>(
      std::make_shared<CountingHook>(hook_calls));

  EXPECT_THROW(StartSession(), host::Exception);
  EXPECT_EQ(hook_calls, 0);
  EXPECT_EQ(FlowStages(), (Stages{"COLD_START", "STARTUP_MAIN"}));
}

TEST_F(StartupShellMainTest, TwoSessionsWithHooksThatHoldTheChain) {
  auto remote_ready = std::make_shared<TaskCompletionSource<>>();
  // One loader serves both sessions, so its count runs on: 1 after the first, 2 after the second.
  auto loader = std::make_shared<CountingLoader>();
  // Registered lowest priority first: the registry orders them.
  StartupHookRegistry::RegisterOrReplace<StartupRequest>(
      std::make_shared<RemoteConfigHook>(remote_ready));
  StartupHookRegistry::RegisterOrReplace<StartupRequest>(std::make_shared<SessionHook>());
  StartupCodePackRuntime::RegisterLoader(loader);

  // First session: the chain waits for the remote configuration, the gate for the handover.
  StartSession();
  EXPECT_EQ(FlowStages(), (Stages{"COLD_START", "STARTUP_MAIN", "LOCAL_CONFIG_READY"}));
  corvane::testing::RunFrames(5);
  // The held chain resumes inside this call; no frame runs before the stages are checked.
  remote_ready->TrySetResult();
  EXPECT_EQ(FlowStages(), (Stages{"COLD_START", "STARTUP_MAIN", "LOCAL_CONFIG_READY",
                                  "HOOKS_COMPLETED", "CODEPACK_WAIT_VISUAL_HANDOVER"}));
  EXPECT_EQ(loader->loads, 0);
  StartupLoadingService::MarkVisualHandoverCompleted();
  EXPECT_EQ(loader->loads, 1);
  EXPECT_EQ(FlowStages().back(), "CODEPACK_COMPLETED");

  // Second session in the same process: the configuration is there, so the update hook
  // continues inside BeforeStartup; the gate waits for this session's handover.
  StartSession();
  EXPECT_EQ(FlowStages(), (Stages{"COLD_START", "STARTUP_MAIN", "LOCAL_CONFIG_READY",
                                  "HOOKS_COMPLETED", "CODEPACK_WAIT_VISUAL_HANDOVER"}));
  EXPECT_EQ(log_.Count("stage=HOOKS_COMPLETED"), 1u);
  // Frames alone must not open the gate, and the first session's handover must not count for this
  // one.
  corvane::testing::RunFrames(5);
  EXPECT_EQ(loader->loads, 1);
  StartupLoadingService::MarkVisualHandoverCompleted();
  EXPECT_EQ(loader->loads, 2);
}

TEST_F(StartupShellMainTest, GateFailureReachesTheUnobservedFailureLog) {
  auto loader = std::make_shared<CountingLoader>();
  loader->fail = true;
  StartupCodePackRuntime::RegisterLoader(loader);
  // No session hook is registered to clear this mark, so the gate goes straight to the loader.
  StartupLoadingService::MarkVisualHandoverCompleted();

  // Returns normally although the load throws: the gate's task is forgotten, so its failure shows
  // in the log and not here.
  StartSession();
  EXPECT_EQ(loader->loads, 1);
  EXPECT_EQ(log_.Texts(host::log::Level::Error),
            (Lines{std::string(host::tasks::kUnobservedTaskPrefix) +
                   "InvalidOperationException: no pack"}));
}

}  // namespace
}  // namespace corvane::startup
