/*
 * Runs the launch screen as two coroutines and a handful of video callbacks that meet in member
 * flags. Awake shows the advice panel and starts the fade routine; Start then prepares the video,
 * begins the main sequence and starts the loading-view routine. That routine sets
 * loading_view_ready_ or loading_view_failed_, which the fade routine polls once its minimum time
 * has passed. The video callbacks set health_advice_video_finished_ and move the deadline that the
 * same routine checks. With a panel the fade signals the visual handover, without one the
 * loading-view routine does, and failure, disabling or destruction ends it as failed.
 */
#include "startup/startup_shell_launch.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "host/assets/assets.h"
#include "host/engine/application.h"
#include "host/engine/time.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "host/text.h"
#include "host/ui/rect_layout.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/startup_loading_bridge.h"
#include "startup/startup_loading_service.h"
#include "startup/startup_report_trace_buffer.h"
#include "startup/startup_shell_config_runtime.h"
#include "startup/startup_shell_main.h"

namespace corvane::startup {

namespace {

namespace engine = host::engine;
namespace tasks = host::tasks;
using host::text::BoolText;
using host::video::VideoPlayer;
using Result = StartupAssetsCatalogPreparationResult;

constexpr std::string_view kReportSource = "StartupShell";
// Repeats the value of StartupLoadingViewAddress for the failure messages of LoadLoadingViewAsync,
// so the two have to change together.
constexpr std::string_view kCreatedViewSuffix = " address=Local/StartUp/LoadingView";

// Real time, not game time: the display time and the deadline are both taken from this clock, so a
// changed time scale does not stretch the advice.
float Now() { return static_cast<float>(engine::Time::realtimeSinceStartup()); }

}  // namespace

// --- Created, started, disabled, destroyed ---

void StartupShellLaunch::Awake() {
  engine::Screen::SetSleepTimeout(engine::SleepTimeout::NeverSleep);
  ResourceSecurityFlowTrace::Begin("StartupShellLaunch.Awake");
  StartupReportTraceBuffer::Initialize();
  StartupReportTraceBuffer::Record("SHELL_AWAKE", "应用启动", kReportSource);
  // From here on the bridge reports its asset requests to the flow trace, which Begin has already
  // opened. OnDestroy takes the observer away again.
  StartupLoadingBridge::SetAssetsRequestObserver(&ResourceSecurityFlowTrace::AssetsRequest);
  ShowHealthAdviceIfNeeded();
}

// The order matters. StartGame runs the startup hooks, and one of them may begin a new loading
// session; the loading-view routine starts after it so that its binding, or its failure, counts
// for the new session and not for the one just dropped.
void StartupShellLaunch::Start() {
  StartHealthAdviceVideoIfNeeded();
  StartGame();
  StartLoadingViewLoadIfNeeded();
}

// A disabled launch can no longer promise a finished fade, so anyone waiting for the handover is
// released with a failure. After a completed handover the call changes nothing: the first outcome
// stands.
void StartupShellLaunch::OnDisable() {
  StopHealthAdviceVideo();
  StartupLoadingService::MarkVisualHandoverFailed();
}

// Ends everything that could still call back into this object or keep a waiter hanging: the video,
// the handover, the bridge's observer, the loading view's state and both routines. It repeats the
// steps of OnDisable, which can be run twice without harm.
void StartupShellLaunch::OnDestroy() {
  StopHealthAdviceVideo();
  StartupLoadingService::MarkVisualHandoverFailed();
  StartupLoadingBridge::SetAssetsRequestObserver({});
  // The handlers capture this, so they have to be detached while the player can still be reached,
  // before the reference is dropped.
  if (VideoPlayer* video = health_advice_video_.get()) DetachVideoHandlers(*video);
  health_advice_video_ = nullptr;
  // Neither flag set means the loading-view routine is still under way. It is about to be stopped
  // and could not report an outcome itself, so the service is told here.
  if (!loading_view_ready_ && !loading_view_failed_) {
    StartupLoadingService::MarkLoadingViewFailed(
        "[StartupShellLaunch] startup scene destroyed before LoadingView reached a terminal "
        "state.");
    loading_view_failed_ = true;
  }
  StopCoroutine(health_advice_routine_);
  StopCoroutine(loading_view_routine_);
  health_advice_routine_ = {};
  loading_view_routine_ = {};
  // Covers a load still in progress and an instance whose binding failed, since that path keeps
  // its handle. A bound view is not released: it outlasts this routine and is in use by the
  // loading service. A failed load has already released and cleared its handle.
  if (loading_view_handle_.IsValid() && !loading_view_ready_)
    host::assets::Assets::Release(loading_view_handle_);
  loading_view_handle_ = {};
}

// --- Health advice ---

void StartupShellLaunch::ShowHealthAdviceIfNeeded() {
  // Without a panel no fade routine is started, and PrepareRouteAndLoadLoadingViewAsync signals
  // the handover in its place.
  host::ui::UIGroup* panel = health_advice_.get();
  if (!panel) return;
  panel->SetAlpha(1);
  panel->transform()->SetAsLastSibling();
  health_advice_shown_at_ = Now();
  // A provisional deadline, for as long as the video's length is unknown. Shown at 0 s, the advice
  // would stop waiting for the video at 6 s.
  health_advice_video_deadline_ = health_advice_shown_at_ + HealthAdviceVideoFallbackSeconds;

  VideoPlayer* video = FindHealthAdviceVideo();
  health_advice_video_ = video;
  // No player counts as a finished video, so the fade then waits for just the minimum time and the
  // view.
  health_advice_video_finished_ = video == nullptr;
  if (video) {
    // Has to be set before the panel is activated below, or activation could start playback ahead
    // of Prepare and the deadline would be reckoned from the wrong moment.
    video->SetPlayOnAwake(false);
    AttachVideoHandlers(*video);
    // With neither a clip nor a URL there is nothing to prepare and no event would come, so the
    // video is finished from the start.
    if (!video->clip() && host::text::IsBlank(video->url())) {
      health_advice_video_finished_ = true;
    } else {
      video->Stop();
      // Counts the length from the time of display as a first estimate: a 10 s clip shown at 0 s
      // gives 11 s. The prepared and started handlers push it back to the real start of playback.
      UpdateHealthAdviceVideoDeadline(health_advice_shown_at_);
    }
  }
  panel->gameObject()->SetActive(true);
  health_advice_routine_ = StartCoroutine(FadeHealthAdviceAsync());
}

// Prefers a player below the panel and falls back to the whole hierarchy under the panel's root.
// Passing true takes in inactive objects, which is needed because the panel may not be activated
// until after this search.
VideoPlayer* StartupShellLaunch::FindHealthAdviceVideo() const {
  const host::ui::UIGroup* panel = health_advice_.get();
  if (!panel) return nullptr;
  if (VideoPlayer* own = panel->gameObject()->GetComponentInChildren<VideoPlayer>(true)) return own;
  return panel->transform()->root()->gameObject()->GetComponentInChildren<VideoPlayer>(true);
}

void StartupShellLaunch::AttachVideoHandlers(VideoPlayer& video) {
  // Dropping earlier attachments first keeps a second call from delivering each event twice.
  DetachVideoHandlers(video);
  video_prepared_token_ = video.prepareCompleted().Attach(
      [this](VideoPlayer& sender) { OnHealthAdviceVideoPrepared(sender); });
  video_started_token_ =
      video.started().Attach([this](VideoPlayer& sender) { OnHealthAdviceVideoStarted(sender); });
  video_completed_token_ = video.loopPointReached().Attach(
      [this](VideoPlayer& sender) { OnHealthAdviceVideoCompleted(sender); });
  video_error_token_ =
      video.errorReceived().Attach([this](VideoPlayer& sender, std::string_view message) {
        OnHealthAdviceVideoError(sender, message);
      });
}

void StartupShellLaunch::DetachVideoHandlers(VideoPlayer& video) {
  // Swapping each token for 0 makes a repeated detach harmless: the second call passes the value
  // that means detached and not a token already used.
  video.prepareCompleted().Detach(std::exchange(video_prepared_token_, 0));
  video.started().Detach(std::exchange(video_started_token_, 0));
  video.loopPointReached().Detach(std::exchange(video_completed_token_, 0));
  video.errorReceived().Detach(std::exchange(video_error_token_, 0));
}

void StartupShellLaunch::StartHealthAdviceVideoIfNeeded() {
  VideoPlayer* video = health_advice_video_.get();
  if (!video || health_advice_video_finished_) return;
  try {
    // A player that is already prepared will not raise the event again, so its handler is called
    // directly. Otherwise Prepare leads to the same handler later.
    if (video->isPrepared()) {
      OnHealthAdviceVideoPrepared(*video);
    } else {
      video->Prepare();
    }
  } catch (...) {
    // A video that cannot be prepared raises no further event. Marking it finished keeps the fade
    // from waiting for the deadline.
    health_advice_video_finished_ = true;
    host::log::Error(fmt::format("[StartupShellLaunch] health advice video prepare failed. ex={}",
                                 host::ErrorText(std::current_exception())));
  }
}

void StartupShellLaunch::BringHealthAdviceToFront() {
  if (host::ui::UIGroup* panel = health_advice_.get()) panel->transform()->SetAsLastSibling();
}

// Waits in three stages, for the minimum time, the view, then the video or its deadline, and then
// fades. The first wait is not cut short: a view that fails at 0.2 s is noticed at 5 s, while a
// failure at a later time is noticed on the next poll. In both cases the panel stays up, fully
// opaque.
tasks::Routine StartupShellLaunch::FadeHealthAdviceAsync() {
  co_yield tasks::WaitForSecondsRealtime(HealthAdviceMinimumSeconds);
  while (!loading_view_ready_) {
    if (loading_view_failed_) {
      StopHealthAdviceVideo();
      health_advice_routine_ = {};
      co_return;
    }
    co_yield nullptr;
  }
  while (!IsHealthAdviceVideoFinished() && Now() < health_advice_video_deadline_) co_yield nullptr;

  StopHealthAdviceVideo();
  // Anything added under the same parent during the wait would be drawn above the panel and hide
  // the fade.
  BringHealthAdviceToFront();
  float elapsed = 0;
  // The first step is taken in the frame in which the wait ends. With frames of 0.125 s the alpha
  // goes 0.75, 0.5, 0.25, 0; the clamp lets a single frame longer than 0.5 s go straight to 0. The
  // panel is looked up at each step because it may be destroyed between frames.
  do {
    elapsed += static_cast<float>(engine::Time::unscaledDeltaTime());
    if (host::ui::UIGroup* panel = health_advice_.get())
      panel->SetAlpha(1 - std::clamp(elapsed / HealthAdviceFadeSeconds, 0.0f, 1.0f));
    co_yield nullptr;
  } while (elapsed < HealthAdviceFadeSeconds);
  if (host::ui::UIGroup* panel = health_advice_.get()) {
    panel->SetAlpha(0);
    panel->gameObject()->SetActive(false);
  }
  // Leaves one frame with the panel hidden, so the loading view is on screen alone before the
  // handover lets code-pack work begin.
  co_yield nullptr;

  health_advice_routine_ = {};
  ResourceSecurityFlowTrace::Step(
      "VISUAL_HANDOVER_COMPLETED",
      "健康提示已隐藏，LoadingView 已完成首帧渲染，允许启动 CodePack。");
  StartupLoadingService::MarkVisualHandoverCompleted();
}

tasks::Routine StartupShellLaunch::CompleteVisualHandoverAfterRenderedFrame(std::string message) {
  // The view was bound in this frame and has not been drawn yet; waiting for the next one keeps
  // the message's claim of a rendered frame true.
  co_yield nullptr;
  ResourceSecurityFlowTrace::Step("VISUAL_HANDOVER_COMPLETED", message);
  StartupLoadingService::MarkVisualHandoverCompleted();
}

// --- Advice video ---

double StartupShellLaunch::GetHealthAdviceVideoDuration() const {
  // A clip knows its length at once, whereas a URL source has one only after preparation. A result
  // of 0 means unknown and selects the fallback deadline.
  const VideoPlayer* video = health_advice_video_.get();
  if (!video) return 0;
  if (video->clip() && video->clip()->length > 0) return video->clip()->length;
  if (video->isPrepared() && video->length() > 0) return video->length();
  return 0;
}

void StartupShellLaunch::UpdateHealthAdviceVideoDeadline(float playback_start_at) {
  const auto duration = static_cast<float>(GetHealthAdviceVideoDuration());
  // Shown at 0 s, a 10 s video starting at 1 s gives max(5, 1 + 10 + 1) = 12 s; a 2 s video
  // starting at 0.3 s gives max(5, 3.3) = 5 s. An unknown length gives 6 s, whatever the start.
  // The deadline is thus at least the minimum display time.
  health_advice_video_deadline_ =
      duration <= 0
          ? health_advice_shown_at_ + HealthAdviceVideoFallbackSeconds
          : std::max(health_advice_shown_at_ + static_cast<float>(HealthAdviceMinimumSeconds),
                     playback_start_at + duration + HealthAdviceVideoGraceSeconds);
}

void StartupShellLaunch::OnHealthAdviceVideoPrepared(VideoPlayer& sender) {
  // A late event must not restart a video that was stopped for the fade or for a failed view;
  // StopHealthAdviceVideo sets the finished flag for that reason.
  if (&sender != health_advice_video_.get() || health_advice_video_finished_) return;
  // Preparation takes time of its own, so the deadline is counted again from now, and once more
  // when playback really starts.
  UpdateHealthAdviceVideoDeadline(Now());
  host::log::Info(fmt::format("[StartupShellLaunch] health advice video prepared. duration={:.3f}s",
                              GetHealthAdviceVideoDuration()));
  try {
    sender.Play();
  } catch (...) {
    health_advice_video_finished_ = true;
    host::log::Error(fmt::format("[StartupShellLaunch] health advice video play failed. ex={}",
                                 host::ErrorText(std::current_exception())));
  }
}

void StartupShellLaunch::OnHealthAdviceVideoStarted(VideoPlayer& sender) {
  if (&sender != health_advice_video_.get() || health_advice_video_finished_) return;
  UpdateHealthAdviceVideoDeadline(Now());
  host::log::Info(fmt::format("[StartupShellLaunch] health advice video started. duration={:.3f}s",
                              GetHealthAdviceVideoDuration()));
}

// Setting the flag is all that is needed: the fade routine polls it and acts on its next frame.
void StartupShellLaunch::OnHealthAdviceVideoCompleted(VideoPlayer&) {
  health_advice_video_finished_ = true;
}

void StartupShellLaunch::OnHealthAdviceVideoError(VideoPlayer&, std::string_view message) {
  health_advice_video_finished_ = true;
  host::log::Error("[StartupShellLaunch] health advice video playback failed. message=" +
                   std::string(message));
}

// Besides the flag set by the events, this polls the player itself, so a video resting on its last
// frame counts as finished even when no end event has arrived.
bool StartupShellLaunch::IsHealthAdviceVideoFinished() {
  const VideoPlayer* video = health_advice_video_.get();
  if (health_advice_video_finished_ || !video) return true;
  if (video->isPlaying()) return false;
  const std::uint64_t count = video->frameCount();
  // Frames count from 0: of 300 frames the last is 299, so count - 1 is the mark. A count of 0 has
  // to be ruled out because the unsigned subtraction would wrap, and a negative frame because the
  // cast would turn it into a huge number.
  if (video->isPrepared() && count != 0 && video->frame() >= 0 &&
      static_cast<std::uint64_t>(video->frame()) >= count - 1)
    health_advice_video_finished_ = true;
  return health_advice_video_finished_;
}

void StartupShellLaunch::StopHealthAdviceVideo() {
  VideoPlayer* video = health_advice_video_.get();
  if (!video) return;
  video->Stop();
  video->SetEnabled(false);
  // Also silences prepared and started events still on their way, since their handlers return once
  // this is set.
  health_advice_video_finished_ = true;
}

// --- Main sequence and loading view ---

void StartupShellLaunch::StartGame() {
  engine::Application::SetTargetFrameRate(60);
  ResourceSecurityFlowTrace::Step(
      "STARTUP_MAIN_BEGIN",
      "进入 StartupShellMain.Begin；Hook 与 CodePack 任务尚未请求 Assets 资源。");
  StartupShellMain::Begin();
}

void StartupShellLaunch::StartLoadingViewLoadIfNeeded() {
  // Skips a view that is already bound and a load already running, so that two routines cannot
  // both create one.
  if (loading_view_ready_ || loading_view_routine_.IsRunning()) return;
  loading_view_routine_ = StartCoroutine(PrepareRouteAndLoadLoadingViewAsync());
}

tasks::Routine StartupShellLaunch::PrepareRouteAndLoadLoadingViewAsync() {
  struct Marks {
    bool ready = false;
    bool failed = false;
  };
  // The flags are shared and not locals because the task below is detached: if this routine is
  // stopped first, the callbacks still write to live memory.
  const auto marks = std::make_shared<Marks>();
  PrepareAssetsRouteAsync([marks] { marks->ready = true; }, [marks] { marks->failed = true; })
      .Forget();
  while (!marks->ready && !marks->failed) co_yield nullptr;
  if (marks->failed) {
    // MarkLoadingViewFailed also clears loading_view_routine_, which is why the failing branches
    // return without doing so.
    MarkLoadingViewFailed(
        "[StartupShellLaunch] Assets Catalog is not ready, keep health advice visible.");
    co_return;
  }

  // A view placed in the scene under this name takes precedence; one is created from assets just
  // when the search finds none.
  engine::GameObject* view = engine::GameObject::Find(StartupLoadingViewName);
  ResourceSecurityFlowTrace::MarkLoadingViewStage(view != nullptr);
  if (!view) {
    co_yield LoadLoadingViewAsync();
    if (loading_view_ready_) {
      // The target catalog is started after the base view is bound and is not awaited, so a slow
      // or failed decision delays neither the fade nor the handover.
      PrepareTargetCatalogAndSkinAsync().Forget();
      if (!health_advice_)
        co_yield CompleteVisualHandoverAfterRenderedFrame(
            "场景没有健康提示，Assets LoadingView 已完成首帧渲染。");
    }
    co_return;
  }

  loading_view_ready_ = StartupLoadingService::BindLoadingView(view);
  if (!loading_view_ready_) {
    MarkLoadingViewFailed("[StartupShellLaunch] bind existing LoadingView failed.");
    co_return;
  }
  MarkLoadingViewBound(view, false);
  PrepareTargetCatalogAndSkinAsync().Forget();
  // With a panel present the fade routine owns the handover; signalling it here as well would
  // report it while the advice still covers the view.
  if (health_advice_) {
    loading_view_routine_ = {};
    co_return;
  }
  co_yield CompleteVisualHandoverAfterRenderedFrame(
      "场景没有健康提示，预置 LoadingView 已完成首帧渲染。");
  loading_view_routine_ = {};
}

// Turns the baseline result into exactly one of the two callbacks. A failed result and an
// exception both end in on_failed, so the polling routine cannot be left waiting. After the await
// it touches no member of this object, so it may finish after the launch is destroyed.
tasks::Task<void> StartupShellLaunch::PrepareAssetsRouteAsync(std::function<void()> on_ready,
                                                              std::function<void()> on_failed) {
  bool ready = false;
  try {
    const Result baseline = co_await StartupShellConfigRuntime::EnsureAssetsCatalogReadyAsync();
    if (!baseline.Success()) {
      host::log::Error("[StartupShellLaunch] prepare Assets Catalog failed. message=" +
                       baseline.Message());
    } else {
      ResourceSecurityFlowTrace::Step("BASELINE_READY_FOR_LOADING",
                                      fmt::format("{}, packaged={}", baseline.Message(),
                                                  BoolText(baseline.UsedPackagedCatalog())));
      host::log::Info(
          fmt::format("[StartupShellLaunch] Assets Catalog ready. packaged={}, message={}",
                      BoolText(baseline.UsedPackagedCatalog()), baseline.Message()));
      StartupReportTraceBuffer::Record("CATALOG_BASELINE_READY", "基础启动配置就绪", kReportSource);
      ready = true;
    }
  } catch (...) {
    host::log::Error(fmt::format("[StartupShellLaunch] prepare Assets Catalog exception. ex={}",
                                 host::ErrorText(std::current_exception())));
  }
  // Both choices are parameters held in the coroutine's own frame, so the reference stays good
  // until the call.
  const std::function<void()>& done = ready ? on_ready : on_failed;
  if (done) done();
}

// Using the panel's parent makes the view and the panel siblings, which is what lets
// BringHealthAdviceToFront decide which is drawn on top. UIRoot serves a scene without a panel or
// with one that has no parent.
engine::Transform* StartupShellLaunch::ResolveLoadingViewParent() const {
  if (const host::ui::UIGroup* panel = health_advice_.get())
    if (engine::Transform* parent = panel->transform()->parent()) return parent;
  engine::GameObject* ui_root = engine::GameObject::Find(SceneUiRootName);
  return ui_root ? ui_root->transform() : nullptr;
}

tasks::Routine StartupShellLaunch::LoadLoadingViewAsync() {
  engine::Transform* parent = ResolveLoadingViewParent();
  if (!parent) {
    MarkLoadingViewFailed("[StartupShellLaunch] UIRoot not found, keep health advice visible.");
    co_return;
  }
  // This request goes straight to Assets and not through the bridge, so the observer set in Awake
  // would miss it; it is reported by hand, before the request is made.
  ResourceSecurityFlowTrace::AssetsRequest("InstantiateAsync", StartupLoadingViewAddress,
                                           "StartupShellLaunch.LoadLoadingViewAsync");
  loading_view_handle_ = host::assets::Assets::InstantiateAsync(StartupLoadingViewAddress, parent);
  co_yield static_cast<tasks::AsyncOperationPtr>(loading_view_handle_);

  engine::GameObject* instance = nullptr;
  if (loading_view_handle_.IsValid() &&
      loading_view_handle_.Status() == host::assets::AsyncOperationStatus::Succeeded)
    instance = loading_view_handle_.Result().get();
  if (!instance) {
    // A failed operation still holds its handle. It is released here and then cleared, so
    // OnDestroy does not release it a second time.
    if (loading_view_handle_.IsValid()) host::assets::Assets::Release(loading_view_handle_);
    loading_view_handle_ = {};
    MarkLoadingViewFailed(std::string("[StartupShellLaunch] load startup LoadingView failed.") +
                          std::string(kCreatedViewSuffix));
    co_return;
  }

  // The template's root may have another name; renaming lets a later search for
  // StartupLoadingViewName find the created view like one from the scene.
  instance->SetName(std::string(StartupLoadingViewName));
  if (engine::RectTransform* rect = instance->rectTransform()) host::ui::StretchToParent(*rect);
  loading_view_ready_ = StartupLoadingService::BindLoadingView(instance);
  if (!loading_view_ready_) {
    MarkLoadingViewFailed(
        std::string("[StartupShellLaunch] bind instantiated LoadingView failed.") +
        std::string(kCreatedViewSuffix));
    co_return;
  }
  MarkLoadingViewBound(instance, true);
  // The new view was added beside the panel and would cover the advice before its time is up.
  BringHealthAdviceToFront();
  loading_view_routine_ = {};
}

void StartupShellLaunch::MarkLoadingViewBound(const engine::GameObject* view, bool from_assets) {
  ResourceSecurityFlowTrace::Checkpoint(
      ResourceSecurityFlowCheckpoint::LoadingViewBound,
      std::string("LoadingView bound. source=") + (from_assets ? "Assets" : "scene") +
          ", name=" + (view ? view->name() : std::string("null")));
}

void StartupShellLaunch::MarkLoadingViewFailed(std::string_view message) {
  host::log::Error(message);
  StartupLoadingService::MarkLoadingViewFailed(message);
  ResourceSecurityFlowTrace::Step("LOADING_VIEW_FAILED",
                                  "基础 LoadingView 已进入 Failed 终态，目标 Catalog、动态皮肤和 "
                                  "CodePack 不得把该状态当作成功。" +
                                      std::string(message));
  // This is what ends the fade routine: it sees the flag, leaves the panel visible and returns
  // without a handover.
  loading_view_failed_ = true;
  StopHealthAdviceVideo();
  loading_view_routine_ = {};
  // A scene view bound early by a progress report makes the service's mark void; the handover
  // must still end, or the code-pack gate would wait for ever.
  StartupLoadingService::MarkVisualHandoverFailed();
}

// Decides the target catalog and, on success, lets the optional skin request go ahead. A failure
// is only logged: the base view stays bound and the launch goes on with it. Like the baseline
// task, it uses no member after the await and may outlast the launch.
tasks::Task<void> StartupShellLaunch::PrepareTargetCatalogAndSkinAsync() {
  try {
    const Result target =
        co_await StartupShellConfigRuntime::EnsureCurrentAssetsCatalogReadyAsync();
    if (!target.Success()) {
      host::log::Error(
          "[StartupShellLaunch] target Catalog preparation failed before loading skin. message=" +
          target.Message());
      co_return;
    }
    ResourceSecurityFlowTrace::Step(
        "LOADING_SKIN_PREPARE",
        fmt::format(
            "基础 LoadingView 已绑定且目标 Catalog 决策完成，释放可选启动皮肤请求。packaged={}",
            BoolText(target.UsedPackagedCatalog())));
    StartupLoadingBridge::MarkCatalogDecisionCompleted();
    StartupReportTraceBuffer::Record("TARGET_CATALOG", "目标启动配置就绪", kReportSource);
  } catch (...) {
    host::log::Error(fmt::format(
        "[StartupShellLaunch] target Catalog preparation exception before loading skin. ex={}",
        host::ErrorText(std::current_exception())));
  }
}

}  // namespace corvane::startup
