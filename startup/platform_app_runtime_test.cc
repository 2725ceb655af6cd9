/*
 * Tests restart and quit at two levels: frames driven by hand over a one-object launch scene, and
 * the real player running the launch sequence twice. A lifecycle handler, registered as a plug-in,
 * records events into the global script, through which a test can also claim the quit or call back
 * into the runtime. Registries, script and restart state are process-wide, so both fixtures reset
 * them before and after each test.
 */
#include "startup/platform_app_runtime.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/code/registration.h"
#include "host/engine/application.h"
#include "host/engine/game_object.h"
#include "host/engine/resources.h"
#include "host/engine/scene_manager.h"
#include "host/engine/static_installer.h"
#include "host/errors.h"
#include "player/player.h"
#include "startup/platform_lifecycle_event_registry.h"
#include "startup/platform_runtime_host.h"
#include "startup/platform_startup_registry.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/startup_code_pack_runtime.h"
#include "startup/startup_hook_registry.h"
#include "startup/startup_loading_service.h"
#include "startup/startup_remote_config.h"
#include "startup/startup_report_trace_buffer.h"
#include "startup/startup_request.h"
#include "startup/startup_shell_config_runtime.h"
#include "startup/startup_shell_main.h"
#include "startup/testdata/listed_assemblies.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace corvane::startup {
namespace {

namespace engine = host::engine;
using corvane::testing::RunFrames;
using corvane::testing::RunUntil;
using host::log::Level;

// What the test's lifecycle handler saw, and whether it takes the quit over.
struct Script {
  std::vector<std::string> events;
  bool claim_quit = false;
  std::function<void(PlatformLifecycleEventType)> on_event;
};
// Global because the plug-in registration creates the handler itself, which leaves a test no other
// way to reach it.
Script script;

class RecordingHandler final : public IPlatformLifecycleEventHandler {
 public:
  std::int32_t Priority() const override { return 0; }
  void Handle(PlatformLifecycleEventContext& context) override {
    script.events.push_back(
        fmt::format("{} source={}", MemberName(context.EventType()), context.Source()));
    if (script.claim_quit && context.EventType() == PlatformLifecycleEventType::AppQuit) {
      // This is what makes the published event report IsHandled, which Quit checks before it quits
      // the application.
      context.MarkHandled("kit shows its exit dialog");
    }
    // Runs last, so the event is already recorded when the callback re-enters the runtime.
    if (script.on_event) script.on_event(context.EventType());
  }
};

class RecordingRegistration final : public IPlatformLifecycleEventRegistration {
 public:
  void Register(PlatformLifecycleEventRegistry& registry) override {
    registry.RegisterHandler(std::make_shared<RecordingHandler>());
  }
};

void RegisterPluginAssembly() {
  // The registration outlives a test, so it is made once, however many tests of both fixtures ask
  // for it.
  static const bool registered = [] {
    host::code::RegisterTypes("Platform.AppRuntimeTest", [](host::code::AssemblyBuilder& assembly) {
      assembly.Type<RecordingRegistration>("AppRuntimeTest.RecordingRegistration")
          .Interface<IPlatformLifecycleEventRegistration>();
    });
    return true;
  }();
  (void)registered;
}

const std::string kRestartBegin = "AppRestartBegin source=PlatformAppRuntime";
const std::string kBeforeReload = "AppBeforeRestartReload source=PlatformAppRuntime";
const std::string kAlreadyRunning = "[PlatformAppRuntime] Restart is already running.";

void ResetPlatformContracts() {
  // Ends a restart that a test left running, so the next test's first RestartApp is not refused.
  PlatformAppRuntime::ResetForNewSession();
  PlatformLifecycleEventRegistry::Reset();
  script = {};
}

class PlatformAppRuntimeTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    RegisterPluginAssembly();
    ResetPlatformContracts();
    // Index 0 is the scene RestartApp loads. The builder counts its runs, so launches_ tells how
    // often the scene was built.
    engine::SceneManager::Register("Launch", 0, [this](engine::Scene) {
      ++launches_;
      engine::GameObject::Create("launch");
    });
    // The first build, which brings launches_ to 1 before a test starts.
    engine::SceneManager::LoadScene(0);
  }
  void TearDown() override {
    ResetPlatformContracts();
    EngineTest::TearDown();
  }

  int launches_ = 0;
  testdata::ListedAssemblies assemblies_{"Platform.AppRuntimeTest"};
  corvane::testing::LogCapture log_;
};

TEST_F(PlatformAppRuntimeTest, RestartReloadsTheFirstSceneAndRefusesOverlappingRestarts) {
  // Kept for its address alone: after the reload, Find must return a different object.
  engine::GameObject* before = engine::GameObject::Find("launch");
  PlatformAppRuntime::RestartApp();
  // The reload announcement runs at once, on the host; the load waits for the end of the frame.
  EXPECT_EQ(script.events, (std::vector<std::string>{kRestartBegin, kBeforeReload}));
  PlatformAppRuntime::RestartApp();
  EXPECT_EQ(log_.Count(kAlreadyRunning), 1u);
  // A refused restart warns and publishes nothing, so the two events of the first one remain.
  EXPECT_EQ(script.events.size(), 2u);
  EXPECT_EQ(launches_, 1);

  RunFrames(1);  // its end queues the load
  EXPECT_EQ(launches_, 1);
  // The load is queued but the scene is not built yet, so the restart still counts as running.
  PlatformAppRuntime::RestartApp();
  EXPECT_EQ(log_.Count(kAlreadyRunning), 2u);
  RunFrames(1);  // loads the scene, and the routine sees the load done
  EXPECT_EQ(launches_, 2);
  EXPECT_NE(engine::GameObject::Find("launch"), before);
  // The routine that waits for the load runs on the host, so the host has to survive the scene
  // change.
  EXPECT_NE(engine::GameObject::Find(PlatformRuntimeHost::HostName), nullptr);

  // Done: the next restart runs.
  PlatformAppRuntime::RestartApp();
  // The count has not grown, so this restart was accepted.
  EXPECT_EQ(log_.Count(kAlreadyRunning), 2u);
  EXPECT_EQ(script.events,
            (std::vector<std::string>{kRestartBegin, kBeforeReload, kRestartBegin, kBeforeReload}));
  ASSERT_TRUE(RunUntil([this] { return launches_ == 3; }, 3));
  EXPECT_EQ(engine::SceneManager::GetActiveScene().name(), "Launch");
}

TEST_F(PlatformAppRuntimeTest, ARestartWhoseLoadNeverFinishesDoesNotBlockLaterRestarts) {
  struct Case {
    std::string label;
    std::function<void()> interrupt;  // runs right after RestartApp
  };
  // Five ways to cut a restart short. In the first two the routine goes away with its scope, in
  // the next two the load cannot complete, and in the last the flag is cleared directly.
  const std::vector<Case> cases = {
      {"host routines stopped", [] { PlatformStartupRegistry::Reset(); }},
      {"host destroyed",
       [] {
         // Takes the waiting routine down with the host; the next RestartApp creates a new host
         // through EnsureCreated.
         engine::Object::DestroyImmediate(engine::GameObject::Find(PlatformRuntimeHost::HostName));
       }},
      {"first scene fails to build",
       [] {
         // Replaces the working builder and is not undone. The cases after it need no scene that
         // loads, just the two events of each restart.
         engine::SceneManager::Register("Launch", 0, [](engine::Scene) {
           throw host::InvalidOperationException("build boom");
         });
       }},
      {"first scene gone", [] { engine::SceneManager::ResetForTest(); }},
      {"new session", [] { PlatformAppRuntime::ResetForNewSession(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The fixture is set up once for the five cases, so each one starts from an empty record.
    script.events.clear();
    log_.Clear();
    PlatformAppRuntime::RestartApp();
    c.interrupt();
    // Gives the interrupted restart time to pass the end of the frame and meet its failed load.
    RunFrames(3);
    PlatformAppRuntime::RestartApp();
    EXPECT_FALSE(log_.Contains(kAlreadyRunning));
    // Two events from the interrupted restart, which published both before the interruption, and
    // two from the accepted one.
    EXPECT_EQ(script.events.size(), 4u);
    RunFrames(3);  // lets that restart end
  }
}

TEST_F(PlatformAppRuntimeTest, ARestartThatCannotStartOnTheHostDoesNotBlockLaterRestarts) {
  // An inactive host refuses routines.
  PlatformRuntimeHost::EnsureCreated().gameObject()->SetActive(false);
  // The refused routine is destroyed unstarted. Its scope still clears the flag, while
  // AppBeforeRestartReload, published by the routine's body, does not appear.
  PlatformAppRuntime::RestartApp();
  EXPECT_EQ(script.events, std::vector<std::string>{kRestartBegin});
  PlatformAppRuntime::RestartApp();
  EXPECT_FALSE(log_.Contains(kAlreadyRunning));
  // The second restart announced itself too, so it was let through and not merely silent.
  EXPECT_EQ(script.events.size(), 2u);
}

TEST_F(PlatformAppRuntimeTest, ARestartFromALifecycleHandlerIsRefused) {
  script.on_event = [](PlatformLifecycleEventType type) {
    // This event is published from inside the routine. Without the refusal, every restart would
    // start another from here.
    if (type == PlatformLifecycleEventType::AppBeforeRestartReload)
      PlatformAppRuntime::RestartApp();
  };
  PlatformAppRuntime::RestartApp();
  EXPECT_EQ(log_.Count(kAlreadyRunning), 1u);
  ASSERT_TRUE(RunUntil([this] { return launches_ == 2; }, 3));
  // Three more frames would reveal a second reload queued by the handler's call.
  RunFrames(3);
  EXPECT_EQ(launches_, 2);
}

TEST_F(PlatformAppRuntimeTest, QuitQuitsUnlessAHandlerTakesItOver) {
  script.claim_quit = true;
  PlatformAppRuntime::Quit();
  EXPECT_EQ(script.events, std::vector<std::string>{"AppQuit source=PlatformAppRuntime"});
  EXPECT_FALSE(engine::Application::quitRequested());

  // The same handler stays registered and still sees the event; leaving it unclaimed is what lets
  // the quit through.
  script.claim_quit = false;
  PlatformAppRuntime::Quit();
  EXPECT_EQ(script.events.size(), 2u);
  EXPECT_TRUE(engine::Application::quitRequested());
  EXPECT_EQ(engine::Application::exitCode(), 0);
}

// The raw string keeps the backslashes, so channelFeature arrives as a string that itself holds
// JSON text.
const std::string kRemoteConfigReply = R"({"code":"200","data":{"resVersion":"1.0.0",)"
                                       R"("cdnRoot":"https://cdn.example/root",)"
                                       R"("channelFeature":"{\"resourceSecurity\":)"
                                       R"({\"mode\":2,\"keyEpoch\":0}}"}})";

// The launch sequence in the player: as the launch object does at each start of the launch
// scene, and, as a session hook does, a new loading session.
int launch_sessions = 0;

class LaunchProbe final : public engine::ComponentOf<LaunchProbe> {
 protected:
  void Start() override {
    ++launch_sessions;
    // Starts the flow trace over in each session, so its first line appears twice in the log. The
    // report trace written next is not restarted and collects both sessions.
    ResourceSecurityFlowTrace::Begin("PlatformRestartTest");
    StartupReportTraceBuffer::Record("LAUNCH", fmt::format("session {}", launch_sessions));
    StartupShellMain::Begin();
    StartupLoadingService::MarkVisualHandoverCompleted();
  }
};

class SessionHook final : public IStartupHook<StartupRequest> {
 public:
  std::int32_t Priority() const override { return 1000; }
  void BeforeStartup(StartupHookContext<StartupRequest>&) override {
    StartupLoadingService::ResetForNewSession();
  }
};

// Like the update hook: holds the chain until the remote configuration is ready.
class RemoteConfigHook final : public IStartupHook<StartupRequest> {
 public:
  std::int32_t Priority() const override { return 900; }
  void BeforeStartup(StartupHookContext<StartupRequest>& context) override {
    // Takes over the chain: what follows this hook waits until ContinueWhenReady calls `next`.
    context.MarkHandled(false);
    ContinueWhenReady(this, context.ContinueNext).Forget();
  }
  // One entry per session, so the test can compare what the two sessions received.
  std::vector<std::shared_ptr<StartupRemoteConfig>> configs;

 private:
  // `next` is taken by value, so the coroutine's frame keeps it alive across the wait, after
  // BeforeStartup has returned.
  static host::tasks::Task<void> ContinueWhenReady(RemoteConfigHook* hook,
                                                   std::function<void()> next) {
    // Stored before `next` runs, so the entry exists by the time the rest of the launch goes on.
    hook->configs.push_back(co_await StartupShellConfigRuntime::EnsureRemoteConfigAsync());
    next();
  }
};

// The game's code: the first time it runs it restarts the app, the second time it quits.
class GameLoader final : public IStartupCodePackLoader {
 public:
  host::tasks::Task<StartupCodePackLoadResult> LoadAsync(StartupCodePackManifest) override {
    // Session 1 makes loads 1 and restarts; session 2 makes it 2 and quits. RestartApp returns at
    // once, so the first load still answers Ok and its session logs a completed code pack.
    if (++loads == 1) {
      PlatformAppRuntime::RestartApp();
    } else {
      PlatformAppRuntime::Quit();
    }
    return host::tasks::FromResult(StartupCodePackLoadResult::Ok());
  }
  int loads = 0;
};

class PlatformAppRuntimePlayerTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    RegisterPluginAssembly();
    ResetAll();
    engine::StaticInstallers::RunAllForTest();  // the player's launch scene, replaced below
    // Registered after the static installers, so this builder takes the place of theirs at index
    // 0.
    engine::SceneManager::Register("Launch", 0, [](engine::Scene) {
      engine::GameObject::Create("StartupShellLaunch")->AddComponent<LaunchProbe>();
    });
    engine::Resources::SetForTest("Startup/LocalResVersion", R"({"resVersion":"1.0.0"})");
    // Doubled braces are fmt's escape for literal ones. The address is that of the test's own
    // server, so it is known only at run time.
    engine::Resources::SetForTest(
        "data", fmt::format(R"({{"gameId":7,"clientChannel":"official","remoteConfigUrl":"{}"}})",
                            server_.Url("/gm")));
    server_.Serve("/gm", kRemoteConfigReply, "application/json");
    StartupHookRegistry::RegisterOrReplace<StartupRequest>(std::make_shared<SessionHook>());
    StartupHookRegistry::RegisterOrReplace<StartupRequest>(remote_config_hook_);
    StartupCodePackRuntime::RegisterLoader(loader_);
  }
  void TearDown() override {
    ResetAll();
    EngineTest::TearDown();
  }
  // Called from both ends of a test, so neither an earlier test nor this one leaves hooks,
  // loaders, traces or a fetched configuration behind.
  static void ResetAll() {
    ResetPlatformContracts();
    StartupShellConfigRuntime::ResetForTest();
    StartupHookRegistry::ResetForTest();
    StartupCodePackRuntime::ResetForTest();
    StartupLoadingService::ResetForNewSession();
    ResourceSecurityFlowTrace::ResetForTest();
    StartupReportTraceBuffer::ResetForTest();
    launch_sessions = 0;
  }

  // The fixture shares ownership of the loader and the hook with the registries, so their counts
  // can be read after the player has returned.
  std::shared_ptr<GameLoader> loader_ = std::make_shared<GameLoader>();
  std::shared_ptr<RemoteConfigHook> remote_config_hook_ = std::make_shared<RemoteConfigHook>();
  corvane::testing::HttpServer server_;
  corvane::testing::TempDir dir_;
  testdata::ListedAssemblies assemblies_{"Platform.AppRuntimeTest"};
  corvane::testing::LogCapture log_;
};

TEST_F(PlatformAppRuntimePlayerTest, RestartRunsTheLaunchSequenceAgainAsANewSession) {
  // On the real clock: the remote configuration arrives from the server's thread in real time.
  // The bound only guards against a hang; the game quits after a few frames.
  const int exit_code =
      player::Run(player::ParseOptions({"--seconds", "30", "--data", (dir_ / "data").string()}));

  EXPECT_EQ(exit_code, 0);
  // Shows that the game ended the run, not the time limit.
  EXPECT_TRUE(engine::Application::quitRequested());
  EXPECT_EQ(launch_sessions, 2);
  EXPECT_EQ(loader_->loads, 2);
  // The list spans both sessions: the handler stayed registered through the restart, and the
  // script was not cleared.
  EXPECT_EQ(script.events, (std::vector<std::string>{kRestartBegin, kBeforeReload,
                                                     "AppQuit source=PlatformAppRuntime"}));
  // The flow trace began anew in each session ...
  EXPECT_EQ(log_.Count("[ResourceSecurity.Flow] seq=001 stage=COLD_START"), 2u);
  EXPECT_EQ(log_.Count("stage=CODEPACK_COMPLETED"), 2u);
  // The remote configuration was fetched once and replayed to the second session.
  EXPECT_EQ(server_.RequestCount("/gm"), 1u);
  // Asserted because both entries are indexed below.
  ASSERT_EQ(remote_config_hook_->configs.size(), 2u);
  EXPECT_NE(remote_config_hook_->configs[0], nullptr);
  // The pointers are equal, so the second session got the very object the first one fetched.
  EXPECT_EQ(remote_config_hook_->configs[1], remote_config_hook_->configs[0]);
  // ... while the report trace kept its session and went on.
  const StartupReportTrace trace = StartupReportTraceBuffer::GetTraceSnapshot();
  std::vector<std::string> launches;
  // The trace holds the shell's own steps as well; the test looks at those LaunchProbe recorded.
  for (const auto& step : trace.Steps)
    if (step.StepId == "LAUNCH") launches.push_back(step.Message);
  EXPECT_EQ(launches, (std::vector<std::string>{"session 1", "session 2"}));
  // A restart in the middle of a launch must not leave an error behind in either session.
  EXPECT_EQ(log_.Texts(Level::Error), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvane::startup
