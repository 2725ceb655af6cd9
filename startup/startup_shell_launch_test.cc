/*
 * Runs the launch component against a fake catalog provider and steps the frames by hand, so that
 * the moment of each fade, failure and handover can be checked to the frame. A test builds its
 * scene, boots the component, completes the baseline at a chosen time and then reads the panel,
 * the loading service and the flow messages in the log. SetUp takes the handover task before the
 * launch exists, so whichever path ends the handover shows up in it. Table tests call Restart at
 * the head of each case to get a new scene, clock and log.
 */
#include "startup/startup_shell_launch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/assets/asset_bundle_writer.h"
#include "host/assets/assets.h"
#include "host/assets/content_catalog.h"
#include "host/engine/application.h"
#include "host/engine/game_object.h"
#include "host/engine/scene_manager.h"
#include "host/engine/time.h"
#include "host/fs/fs.h"
#include "host/ui/ui_group.h"
#include "host/video/video_player.h"
#include "startup/startup_catalog_test_support.h"
#include "startup/startup_code_pack_runtime.h"
#include "startup/startup_hook.h"
#include "startup/startup_hook_registry.h"
#include "startup/startup_loading_service.h"
#include "startup/startup_loading_test_views.h"
#include "startup/startup_report_trace_buffer.h"
#include "startup/startup_request.h"
#include "testing/frame_driver.h"
#include "testing/http_server.h"

namespace corvane::startup {
namespace {

namespace engine = host::engine;
using corvane::testing::RunFrames;
using corvane::testing::RunUntil;
using engine::GameObject;
using host::ui::UIGroup;
using host::video::VideoClip;
using host::video::VideoPlayer;
using testing::CountOf;
using ::testing::ElementsAre;
using testing::FlowMessages;
using testing::FlowStages;
using ::testing::HasSubstr;
using testing::Result;

// Frames of 0.1 s: whole nanoseconds, so 5 s of real time fall on a frame.
constexpr double kStep = 0.1;
// The text MarkLoadingViewFailed puts before each message in its flow step; tests append the
// message they expect, so it has to match that text exactly.
constexpr char kFailedPrefix[] =
    "基础 LoadingView 已进入 Failed 终态，目标 Catalog、动态皮肤和 CodePack 不得把该状态当作成功。";

// At 30 frames a second a 10 s clip has 300 frames. An error text makes the clip fail to prepare,
// and the player reports that text through its error event.
std::shared_ptr<const VideoClip> Clip(double seconds, std::string error = {}) {
  return std::make_shared<const VideoClip>(VideoClip{
      "advice", seconds, static_cast<std::uint64_t>(seconds * 30), 30.0, std::move(error)});
}

// Tests compare this directly with seconds since the advice appeared, which works because the
// clock stands at 0 when SetUp is done and the panel is shown before the first frame.
double Now() { return engine::Time::realtimeSinceStartup(); }

// A loader that records its calls.
class RecordingLoader final : public IStartupCodePackLoader {
 public:
  // Succeeds at once, so a count of 0 means the gate held the code pack back and not that the
  // loader was slow or failed.
  host::tasks::Task<StartupCodePackLoadResult> LoadAsync(StartupCodePackManifest) override {
    ++calls;
    return host::tasks::FromResult(StartupCodePackLoadResult::Ok());
  }
  int calls = 0;
};

class StartupShellLaunchTest : public testing::CatalogTestBase {
 protected:
  // Leaves the remote configuration held back and the target decision already answered. The
  // baseline is thus the one result a test has to supply, and Boot decides when the configuration
  // arrives.
  void SetUp() override {
    provider_ = std::make_shared<testing::FakeCatalogProvider>();
    CatalogTestBase::SetUp();
    ResetLaunchServices();
    StartupCatalogTestPeer::HoldRemoteConfig();
    provider_->current.SetResult(Result::Succeeded(true, "1.0.0", false, "packaged kept"));
    // Taken before any launch is created, and anew at each Restart, so an outcome from an earlier
    // case cannot be mistaken for this one's.
    handover_ = StartupLoadingService::WaitForVisualHandoverAsync();
    log_.Clear();
  }
  void TearDown() override {
    // Checks after each test, and after each case that Restart closes, that the checkpoints came
    // in the trace's order.
    if (check_flow_order_) {
      EXPECT_FALSE(log_.Contains("FLOW_ORDER_VIOLATION"));
    }
    ResetLaunchServices();
    CatalogTestBase::TearDown();
  }
  // A fresh start for the next case of a table.
  void Restart() {
    TearDown();
    SetUp();
  }
  // These services keep their state for the whole process, so they are reset both before and after
  // a test, whatever ran earlier.
  static void ResetLaunchServices() {
    StartupHookRegistry::ResetForTest();
    StartupCodePackRuntime::ResetForTest();
    StartupReportTraceBuffer::ResetForTest();
    VideoPlayer::ResetMediaForTest();
  }

  // --- The scene ---
  static GameObject* UiRoot() { return GameObject::CreateUI("UIRoot"); }
  static UIGroup* Panel(engine::Transform* parent) {
    return GameObject::CreateUI("HealthAdvice", parent)->AddComponent<UIGroup>();
  }
  // Placed below the panel, where FindHealthAdviceVideo looks first. A null clip gives a player
  // without a source.
  static VideoPlayer* Video(UIGroup* panel, std::shared_ptr<const VideoClip> clip) {
    auto* video = GameObject::CreateUI("Video", panel->transform())->AddComponent<VideoPlayer>();
    video->SetClip(std::move(clip));
    return video;
  }
  // The default loading view in the packaged catalog, under the root name DefaultLoadingView.
  void PackageLoadingView() {
    using host::assets::TemplateNode;
    TemplateNode slider{"progressSlider", true, true, {}, {}};
    // The nodes are copied into their parents, so children have to be filled in from the innermost
    // outwards; a child added to the slider after the next step would be missing from the view.
    slider.children = {{"progressTxt", true, true, {}, {}}, {"contentTxt", true, true, {}, {}}};
    TemplateNode adapt{"AdaptRoot", true, true, {}, {}};
    adapt.children = {
        slider, {"PanelAnchor", true, true, {}, {}}, {"SkinRoot", true, true, {}, {}}};
    TemplateNode view{"DefaultLoadingView", true, true, {}, {adapt}};
    const auto runtime =
        host::fs::PackagedDataPath() / std::string(host::assets::kRuntimeFolderName);
    // The bundle and the catalog that points to it go into the same runtime folder, and the
    // template is stored under the very address the launch asks for.
    host::assets::AssetBundleWriter()
        .AddTemplate(std::string(StartupShellLaunch::StartupLoadingViewAddress), view)
        .WriteTo(runtime / "startup.bundle");
    host::assets::ContentCatalogData catalog = host::assets::ContentCatalogData::CreateDefault();
    catalog.AddBundle("startup", "{RuntimePath}/startup.bundle");
    catalog.AddBundledAsset(std::string(StartupShellLaunch::StartupLoadingViewAddress),
                            std::string(StartupShellLaunch::StartupLoadingViewAddress),
                            "GameObject", {"startup"});
    catalog.WriteTo(runtime / "catalog.json");
  }

  // --- The run ---
  // Creates the launch object, lets it start and the remote configuration arrive; the first
  // frame takes `first_step` seconds.
  StartupShellLaunch* Boot(UIGroup* panel, double first_step = kStep) {
    // Adding the component runs Awake, the frame below runs Start, and the configuration comes
    // after that frame. The loading-view routine is therefore already waiting, and a baseline that
    // is ready beforehand is taken up in the second frame.
    StartupShellLaunch* launch =
        GameObject::Create("Launch")->AddComponent<StartupShellLaunch>(panel);
    RunFrames(1, first_step);
    StartupCatalogTestPeer::ArriveRemoteConfig(testing::kRemoteReply);
    return launch;
  }
  // As a provider answers: the checkpoint of a ready baseline when it is asked, then the result.
  void CompleteBaseline(bool success) {
    // A successful baseline needs its checkpoint recorded after the launch has opened the trace.
    // If the provider has been asked, that is now; if not, the recording is left for the moment of
    // the request. Recording it early would break the order that TearDown checks. A failed
    // baseline has no checkpoint.
    if (success) {
      auto record = [] {
        ResourceSecurityFlowTrace::Checkpoint(ResourceSecurityFlowCheckpoint::BaselineCatalogReady,
                                              "test baseline");
      };
      if (provider_->baseline_calls > 0) {
        record();
      } else {
        provider_->on_baseline = record;
      }
      provider_->baseline.SetResult(Result::Succeeded(true, "1.0.0", false, "baseline ready"));
    } else {
      provider_->baseline.SetResult(Result::Failed("baseline broken", true, "1.0.0"));
    }
  }
  // Frames until the panel's alpha first drops below 1; the time of that frame.
  static double FadeStart(const UIGroup* panel, double limit = 30) {
    while (panel->alpha() >= 1 && Now() < limit) RunFrames(1, kStep);
    // A panel that does not fade returns a time at the limit, so the comparison in the test fails
    // and the loop does not hang.
    return Now();
  }
  bool HandoverIs(bool value) const {
    // Completion is checked first, so expecting false means a handover that has failed, not one
    // still pending.
    return handover_.IsCompleted() && handover_.Result() == value;
  }

  host::tasks::Task<bool> handover_;
  bool check_flow_order_ = true;
};

// --- Without an advice panel ---

TEST_F(StartupShellLaunchTest, WithoutAPanelAPrebuiltViewHandsOverOneFrameAfterBinding) {
  // Puts a view named LoadingView into the scene, so the launch binds it and makes no asset
  // request.
  startup::testing::BuildLoadingView();
  CompleteBaseline(true);
  Boot(nullptr);
  RunFrames(1);  // the remote configuration and baseline are taken up, the view bound
  EXPECT_TRUE(StartupLoadingService::IsLoadingViewBound());
  // Bound but not yet handed over: the launch waits one more frame for the view to be drawn.
  EXPECT_FALSE(handover_.IsCompleted());
  RunFrames(1);
  EXPECT_TRUE(HandoverIs(true));
  EXPECT_THAT(FlowMessages(log_, "VISUAL_HANDOVER_COMPLETED"),
              ElementsAre("场景没有健康提示，预置 LoadingView 已完成首帧渲染。"));
  EXPECT_THAT(FlowMessages(log_, "LOADING_VIEW_BOUND"),
              ElementsAre("LoadingView bound. source=scene, name=LoadingView"));
  EXPECT_EQ(engine::Application::targetFrameRate(), 60);
  EXPECT_EQ(engine::Screen::sleepTimeout(), engine::SleepTimeout::NeverSleep);
}

TEST_F(StartupShellLaunchTest, WithoutAPanelACreatedViewGoesUnderUiRoot) {
  PackageLoadingView();
  GameObject* ui_root = UiRoot();
  CompleteBaseline(true);
  Boot(nullptr);
  // Reading the bundle takes real time and an unknown number of frames. Frames of zero length pass
  // until it is done, so the simulated clock does not move.
  ASSERT_TRUE(corvane::testing::RunFramesUntil(
      [] { return StartupLoadingService::IsLoadingViewBound(); }, std::chrono::seconds(10), 0));
  GameObject* view = GameObject::Find("LoadingView");
  ASSERT_NE(view, nullptr);
  // With no panel to take a parent from, the view goes under UIRoot; the anchor checked next shows
  // that it was stretched to fill it.
  EXPECT_EQ(view->transform()->parent(), ui_root->transform());
  EXPECT_EQ(view->rectTransform()->anchorMax.x, 1);
  EXPECT_FALSE(handover_.IsCompleted());
  RunFrames(1);
  EXPECT_TRUE(HandoverIs(true));
  EXPECT_THAT(FlowMessages(log_, "VISUAL_HANDOVER_COMPLETED"),
              ElementsAre("场景没有健康提示，Assets LoadingView 已完成首帧渲染。"));
  EXPECT_THAT(FlowMessages(log_, "LOADING_VIEW_BOUND"),
              ElementsAre("LoadingView bound. source=Assets, name=LoadingView"));
  // The launch reports its own request to the trace, and it is the first one there.
  EXPECT_EQ(CountOf(FlowStages(log_), "FIRST_ASSETS_REQUEST"), 1u);
}

TEST_F(StartupShellLaunchTest, WithoutAPanelOrUiRootTheViewFails) {
  CompleteBaseline(true);
  Boot(nullptr);
  // The first of these frames takes up the baseline; with neither a view, a panel nor UIRoot there
  // is nowhere to put a new one, and the handover has to fail and not stay open.
  RunFrames(2);
  EXPECT_TRUE(HandoverIs(false));
  EXPECT_TRUE(StartupLoadingService::IsLoadingViewFailed());
  EXPECT_TRUE(log_.Contains("[StartupShellLaunch] UIRoot not found, keep health advice visible."));
  EXPECT_THAT(FlowMessages(log_, "LOADING_VIEW_FAILED"),
              ::testing::Contains(std::string(kFailedPrefix) +
                                  "[StartupShellLaunch] UIRoot not found, keep health advice "
                                  "visible."));
}

// --- The advice's timing ---

TEST_F(StartupShellLaunchTest, APanelWithoutVideoFadesAtFiveSecondsOrWhenTheViewIsBound) {
  struct Case {
    double baseline_at;  // seconds after display
    double fade_at;
  };
  // A baseline at 0.2 s leaves the view bound long before the minimum time, so the fade begins at
  // 5 s. One at 7.0 s is bound in the frame at 7.1 s and seen by the fade routine in the frame at
  // 7.2 s.
  for (const Case c : {Case{0.2, 5.0}, Case{7.0, 7.2}}) {
    SCOPED_TRACE(c.baseline_at);
    Restart();
    startup::testing::BuildLoadingView();
    UIGroup* panel = Panel(UiRoot()->transform());
    Boot(panel);
    while (Now() < c.baseline_at - 1e-9) RunFrames(1, kStep);
    CompleteBaseline(true);
    // The first faded frame is the one in which the wait ends, so the measured time is the start
    // of the fade and not one frame later.
    EXPECT_NEAR(FadeStart(panel), c.fade_at, 1e-6);
  }
}

TEST_F(StartupShellLaunchTest, TheAdviceWaitsForItsVideoOrItsDeadline) {
  struct Case {
    std::string name;
    double length;
    double first_step;  // the video starts one frame after the first
    double stall_at;    // 0: plays to its end
    double fade_at;
  };
  const std::vector<Case> cases = {
      {"2 s from 0.3 s: the minimum wins", 2, 0.2, 0, 5.0},
      {"10 s from 1 s: it ends at 11 s", 10, 0.9, 0, 11.0},
      {"10 s from 1 s, stalled: the deadline at 12 s", 10, 0.9, 3.0, 12.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    startup::testing::BuildLoadingView();
    UIGroup* panel = Panel(UiRoot()->transform());
    VideoPlayer* video = Video(panel, Clip(c.length));
    CompleteBaseline(true);
    // The first frame's length sets the start of playback: 0.2 + 0.1 puts it at 0.3 s, and 0.9 +
    // 0.1 at 1 s.
    Boot(panel, c.first_step);
    RunFrames(1, kStep);
    EXPECT_TRUE(video->isPlaying());
    if (c.stall_at > 0) {
      while (Now() < c.stall_at - 1e-9) RunFrames(1, kStep);
      // Two of the ten seconds have played, so neither the end event nor the last-frame check can
      // end the wait. What remains is the deadline, 1 s start + 10 s length + 1 s grace = 12 s.
      video->SetEnabled(false);  // stopped by someone else: never reaches its end
    }
    EXPECT_NEAR(FadeStart(panel), c.fade_at, 1e-6);
    EXPECT_FALSE(video->enabled()) << "stopped and disabled for the fade";
  }
  // Restart clears the log, so these two lines come from the last case.
  EXPECT_TRUE(log_.Contains("[StartupShellLaunch] health advice video prepared. duration=10.000s"));
  EXPECT_TRUE(log_.Contains("[StartupShellLaunch] health advice video started. duration=10.000s"));
}

// Covers the three ways to a finished flag without playback: the error event, an exception from
// Prepare and a missing source. The 20 s clips would hold the panel for about 21 s if the flag
// were not set, so a fade at 5 s proves that it was.
TEST_F(StartupShellLaunchTest, AVideoThatCannotPlayDoesNotHoldTheAdvice) {
  struct Case {
    std::string name;
    std::function<void(VideoPlayer&)> setup;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"fails to prepare", [](VideoPlayer& v) { v.SetClip(Clip(20, "decode failed")); },
       "[StartupShellLaunch] health advice video playback failed. message=decode failed"},
      {"refuses to prepare",
       [](VideoPlayer& v) {
         v.SetClip(Clip(20));
         // Activating the panel does not activate this child. The search still finds the player
         // because it takes in inactive objects, and Prepare then throws.
         v.gameObject()->SetActive(false);
       },
       "[StartupShellLaunch] health advice video prepare failed. ex=InvalidOperationException: "
       "Cannot prepare a disabled VideoPlayer."},
      {"has no source", [](VideoPlayer& v) { v.SetClip(nullptr); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    startup::testing::BuildLoadingView();
    UIGroup* panel = Panel(UiRoot()->transform());
    c.setup(*Video(panel, nullptr));
    CompleteBaseline(true);
    Boot(panel);
    EXPECT_NEAR(FadeStart(panel), 5.0, 1e-6);
    EXPECT_TRUE(c.logged.empty() || log_.Contains(c.logged));
  }
}

TEST_F(StartupShellLaunchTest, TheFadeTakesHalfASecondThenHidesAndHandsOver) {
  startup::testing::BuildLoadingView();
  UIGroup* panel = Panel(UiRoot()->transform());
  CompleteBaseline(true);
  Boot(panel);
  // An eighth of a second is exact in binary and divides both times evenly: 5 s is 40 frames and
  // the fade four. The loop stops at 4.875 s, the last frame at full alpha.
  const double step = 0.125;
  while (Now() < 5.0 - step - 1e-9) RunFrames(1, step);
  EXPECT_EQ(panel->alpha(), 1);
  for (const float alpha : {0.75f, 0.5f, 0.25f, 0.0f}) {
    RunFrames(1, step);
    EXPECT_FLOAT_EQ(panel->alpha(), alpha);
    // At alpha 0 the panel is still active, because the routine yields once more before it hides
    // it.
    EXPECT_TRUE(panel->gameObject()->activeSelf());
  }
  RunFrames(1, step);
  EXPECT_FALSE(panel->gameObject()->activeSelf());
  // Hiding and handing over are a frame apart, so that the view is drawn once without the panel.
  EXPECT_FALSE(handover_.IsCompleted());
  RunFrames(1, step);
  EXPECT_TRUE(HandoverIs(true));
  EXPECT_THAT(FlowMessages(log_, "VISUAL_HANDOVER_COMPLETED"),
              ElementsAre("健康提示已隐藏，LoadingView 已完成首帧渲染，允许启动 CodePack。"));
}

// --- Failures ---

TEST_F(StartupShellLaunchTest, AFailedViewKeepsTheAdviceAndEndsItsRoutine) {
  struct Case {
    double fail_at;
    double routine_ends_at;
  };
  // A failure at 0.2 s is noticed when the uninterrupted 5 s wait ends. One at 7.0 s is marked in
  // the frame at 7.1 s and ends the routine in the next.
  for (const Case c : {Case{0.2, 5.0}, Case{7.0, 7.2}}) {
    SCOPED_TRACE(c.fail_at);
    Restart();
    startup::testing::BuildLoadingView();
    UIGroup* panel = Panel(UiRoot()->transform());
    VideoPlayer* video = Video(panel, Clip(20));
    StartupShellLaunch* launch = Boot(panel);
    while (Now() < c.fail_at - 1e-9) RunFrames(1, kStep);
    CompleteBaseline(false);
    RunFrames(1, kStep);
    // The handover fails and the video stops in the frame of the failure itself, well before the
    // fade routine ends in the first case.
    EXPECT_TRUE(HandoverIs(false));
    EXPECT_FALSE(video->isPlaying());
    EXPECT_FALSE(video->enabled());
    while (launch->RunningCoroutines() > 0 && Now() < 20) RunFrames(1, kStep);
    EXPECT_NEAR(Now(), c.routine_ends_at, 1e-6);
    // Another second of frames shows that the advice really stays and is not just late to fade.
    RunFrames(10, kStep);
    EXPECT_EQ(panel->alpha(), 1);
    EXPECT_TRUE(panel->gameObject()->activeSelf());
    EXPECT_TRUE(log_.Contains(
        "[StartupShellLaunch] prepare Assets Catalog failed. message=baseline broken"));
    EXPECT_THAT(FlowMessages(log_, "LOADING_VIEW_FAILED"),
                ElementsAre(std::string(kFailedPrefix) +
                            "[StartupShellLaunch] Assets Catalog is not ready, keep health "
                            "advice visible."));
  }
}

TEST_F(StartupShellLaunchTest, ABaselineFailureAfterAnEarlyBindingFailsTheHandover) {
  auto loader = std::make_shared<RecordingLoader>();
  // With a loader registered, code-pack work would have something to call if the gate let it
  // through.
  StartupCodePackRuntime::RegisterLoader(loader);
  startup::testing::BuildLoadingView();
  StartupLoadingService::UpdateProgress(0.01f);  // binds the scene view before the launch does
  ASSERT_TRUE(StartupLoadingService::IsLoadingViewBound());
  UIGroup* panel = Panel(UiRoot()->transform());
  Boot(panel);
  // The launch marks the view as failed, but the service already has one bound and ignores the
  // mark. Only the separate call that fails the handover can release the gate.
  CompleteBaseline(false);
  RunFrames(2, kStep);

  EXPECT_FALSE(StartupLoadingService::IsLoadingViewFailed()) << "the service's mark is void";
  EXPECT_TRUE(HandoverIs(false));
  EXPECT_THAT(FlowStages(log_), ::testing::Contains("CODEPACK_VISUAL_HANDOVER_FAILED"));
  // The gate was released by a failure, so the loader must not be called.
  EXPECT_EQ(loader->calls, 0);
  EXPECT_EQ(panel->alpha(), 1);
}

TEST_F(StartupShellLaunchTest, DisablingFailsAPendingHandoverOnly) {
  for (const bool after_handover : {false, true}) {
    SCOPED_TRACE(after_handover);
    Restart();
    startup::testing::BuildLoadingView();
    CompleteBaseline(true);
    StartupShellLaunch* launch = Boot(nullptr);
    // Two frames bind the view and complete the handover. Without them the launch is disabled
    // while it is still pending.
    if (after_handover) RunFrames(2);
    launch->SetEnabled(false);
    // Disabling turns a pending handover into a failed one and leaves a completed one as it was.
    EXPECT_TRUE(HandoverIs(after_handover));
  }
}

TEST_F(StartupShellLaunchTest, DestroyingWhileTheViewLoadsReleasesItAndFailsTheView) {
  PackageLoadingView();
  UiRoot();
  CompleteBaseline(true);
  StartupShellLaunch* launch = Boot(nullptr);
  // Zero-length frame: enough for the request to be made, so that destruction falls between the
  // request and its completion.
  RunFrames(1, 0);  // the baseline is taken up and the instantiation requested
  // Destroys the object within this call, so the checks below need no further frame.
  engine::Object::DestroyImmediate(launch->gameObject());
  EXPECT_TRUE(StartupLoadingService::IsLoadingViewFailed());
  EXPECT_TRUE(HandoverIs(false));
  EXPECT_TRUE(log_.Contains(
      "[StartupLoading] base LoadingView failed. message=[StartupShellLaunch] startup scene "
      "destroyed before LoadingView reached a terminal state."));

  // A load of the same template finishes with the released one: only its copy is left.
  auto mine = host::assets::Assets::InstantiateAsync(StartupShellLaunch::StartupLoadingViewAddress);
  // The second load waits for the same bundle, so once it is done the released one has had its
  // chance to leave an instance behind.
  ASSERT_TRUE(
      corvane::testing::RunFramesUntil([&] { return mine.IsDone(); }, std::chrono::seconds(10), 0));
  RunFrames(1, 0);
  // The launch's routine gives its instance this name after loading; finding none shows that the
  // stopped routine did not go on. The test's own copy keeps the template's name.
  EXPECT_EQ(GameObject::Find("LoadingView"), nullptr);
  EXPECT_NE(GameObject::Find("DefaultLoadingView"), nullptr);
}

// --- A whole start, and a restart in the same process ---

// As the updates subsystem's session hook: a new loading session at every run of the hooks.
class SessionHook final : public IStartupHook<StartupRequest> {
 public:
  std::int32_t Priority() const override { return 1000; }
  // Runs within the main sequence, before the launch starts its loading-view routine, so the reset
  // cannot wipe out a view the same launch has just bound.
  void BeforeStartup(StartupHookContext<StartupRequest>&) override {
    StartupLoadingService::ResetForNewSession();
    StartupLoadingBridge::Reset();
    ++runs;
  }
  int runs = 0;
};

TEST_F(StartupShellLaunchTest, ARestartRunsTheLaunchAgainReplayingTheStoredDecisions) {
  PackageLoadingView();
  corvane::testing::HttpServer server;
  server.Serve("/gm", std::string(testing::kRemoteReply), "application/json");
  testing::SetPackagedConfig(server.Url("/gm"));
  StartupShellConfigRuntime::ResetForTest();  // the real request this time
  auto hook = std::make_shared<SessionHook>();
  StartupHookRegistry::RegisterOrReplace<StartupRequest>(hook);
  // The builder runs at each load, so each session gets its own panel, player and launch object,
  // while the services and their stored results carry over.
  engine::SceneManager::Register("Launch", 0, [](engine::Scene) {
    GameObject* ui_root = GameObject::CreateUI("UIRoot");
    UIGroup* panel =
        GameObject::CreateUI("HealthAdvice", ui_root->transform())->AddComponent<UIGroup>();
    auto* video = GameObject::CreateUI("Video", panel->transform())->AddComponent<VideoPlayer>();
    video->SetClip(Clip(2));
    GameObject::Create("Launch")->AddComponent<StartupShellLaunch>(panel);
  });
  // Completed once, before the first session; the second has to manage with the stored result.
  CompleteBaseline(true);

  // A restart replays the decisions without their checkpoints, out of the trace's order.
  check_flow_order_ = false;
  std::vector<bool> handovers;
  for (int session = 0; session < 2; ++session) {
    engine::SceneManager::LoadScene(0);
    RunFrames(1, 0);  // started: the session hook began a new loading session
    // Has to be taken after the hook's reset. The fixture's own task was created before it and
    // belongs to an earlier loading session.
    host::tasks::Task<bool> handover = StartupLoadingService::WaitForVisualHandoverAsync();
    // Real frames until the remote configuration has come (first session only), then 0.1 s.
    ASSERT_TRUE(corvane::testing::RunFramesUntil(
        [] { return StartupLoadingService::IsLoadingViewBound(); }, std::chrono::seconds(10), 0));
    // At most 200 frames of 0.1 s, or 20 s. The 2 s video does not prolong the 5 s minimum, so the
    // fade and handover come well within that.
    ASSERT_TRUE(RunUntil([&] { return handover.IsCompleted(); }, 200, kStep));
    handovers.push_back(handover.Result());
  }

  EXPECT_THAT(handovers, ElementsAre(true, true));
  EXPECT_EQ(hook->runs, 2);
  EXPECT_EQ(server.RequestCount("/gm"), 1u) << "the accepted configuration is kept";
  // One call in two sessions: the second launch gets the decision that was stored and does not ask
  // the provider again.
  EXPECT_EQ(provider_->baseline_calls, 1);
  EXPECT_EQ(provider_->current_calls, 1);
  const std::vector<std::string> stages = FlowStages(log_);
  EXPECT_EQ(CountOf(stages, "COLD_START"), 2u);
  EXPECT_EQ(CountOf(stages, "STARTUP_MAIN_BEGIN"), 2u);
  EXPECT_EQ(CountOf(stages, "VISUAL_HANDOVER_COMPLETED"), 2u);
  EXPECT_EQ(CountOf(stages, "TARGET_CATALOG_DECISION_COMPLETED"), 1u) << "replayed, not decided";
  // The step is reported by the launch after its await, so it appears once per run even when the
  // decision behind it is replayed.
  EXPECT_EQ(CountOf(stages, "LOADING_SKIN_PREPARE"), 2u);

  // Both runs leave the same four steps in the same order. The second set follows the first
  // because initializing the buffer again in the new launch's Awake keeps what is already
  // recorded.
  std::vector<std::string> steps;
  for (const StartupReportStep& step : StartupReportTraceBuffer::GetTraceSnapshot().Steps)
    steps.push_back(step.StepId);
  EXPECT_THAT(steps, ElementsAre("SHELL_AWAKE", "CODEPACK_SKIPPED", "CATALOG_BASELINE_READY",
                                 "TARGET_CATALOG", "SHELL_AWAKE", "CODEPACK_SKIPPED",
                                 "CATALOG_BASELINE_READY", "TARGET_CATALOG"))
      << "one report session across the restart";
}

}  // namespace
}  // namespace corvane::startup
