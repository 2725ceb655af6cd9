// The launch object: the component on the launch scene that drives what the player sees until
// the game's code takes over. Created, it opens the flow and report traces and puts up the
// health-advice panel with its optional video; started, it runs the main sequence and a routine
// that waits for the baseline catalog, binds the scene's loading view or creates one from the
// asset catalog system, and starts the target catalog decision. A second routine keeps the advice
// up for at least 5 s of real time, until the view is bound and the video has ended or reached
// its deadline, fades it out over 0.5 s and signals the visual handover the code-pack gate waits
// for. Every path on which no view gets bound leaves the advice visible and fails the handover.
// Not kept across scene loads: a restart creates a new one and the sequence runs again.
// Threading: main thread.
#pragma once

#include <string>
#include <string_view>

#include "host/assets/async_operation_handle.h"
#include "host/engine/component.h"
#include "host/engine/game_object.h"
#include "host/event.h"
#include "host/tasks/routine.h"
#include "host/tasks/task.h"
#include "host/ui/ui_group.h"
#include "host/video/video_player.h"

namespace corvane::startup {

class StartupShellLaunch : public host::engine::ComponentOf<StartupShellLaunch> {
 public:
  static constexpr std::string_view StartupLoadingViewAddress = "Local/StartUp/LoadingView";
  static constexpr std::string_view StartupLoadingViewName = "LoadingView";
  static constexpr std::string_view SceneUiRootName = "UIRoot";
  static constexpr double HealthAdviceMinimumSeconds = 5.0;
  static constexpr float HealthAdviceFadeSeconds = 0.5f;
  static constexpr float HealthAdviceVideoGraceSeconds = 1.0f;
  static constexpr float HealthAdviceVideoFallbackSeconds = 6.0f;

  // `health_advice`: the scene's health-advice panel, or none.
  explicit StartupShellLaunch(host::ui::UIGroup* health_advice = nullptr)
      : health_advice_(health_advice) {}
  // Copies the scene setting (the panel), not the state of a run.
  StartupShellLaunch(const StartupShellLaunch& other)
      : ComponentOf(other), health_advice_(other.health_advice_) {}

 protected:
  void Awake() override;
  void Start() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  using InstanceHandle =
      host::assets::AsyncOperationHandle<host::engine::Ref<host::engine::GameObject>>;

  void ShowHealthAdviceIfNeeded();
  host::video::VideoPlayer* FindHealthAdviceVideo() const;
  void AttachVideoHandlers(host::video::VideoPlayer& video);
  void DetachVideoHandlers(host::video::VideoPlayer& video);
  void StartHealthAdviceVideoIfNeeded();
  void StartGame();
  void StartLoadingViewLoadIfNeeded();
  void BringHealthAdviceToFront();

  host::tasks::Routine PrepareRouteAndLoadLoadingViewAsync();
  host::tasks::Task<void> PrepareAssetsRouteAsync(std::function<void()> on_ready,
                                                  std::function<void()> on_failed);
  host::tasks::Routine LoadLoadingViewAsync();
  host::engine::Transform* ResolveLoadingViewParent() const;
  void MarkLoadingViewBound(const host::engine::GameObject* view, bool from_assets);
  void MarkLoadingViewFailed(std::string_view message);
  host::tasks::Task<void> PrepareTargetCatalogAndSkinAsync();
  host::tasks::Routine FadeHealthAdviceAsync();
  host::tasks::Routine CompleteVisualHandoverAfterRenderedFrame(std::string message);

  double GetHealthAdviceVideoDuration() const;
  void UpdateHealthAdviceVideoDeadline(float playback_start_at);
  void OnHealthAdviceVideoPrepared(host::video::VideoPlayer& sender);
  void OnHealthAdviceVideoStarted(host::video::VideoPlayer& sender);
  void OnHealthAdviceVideoCompleted(host::video::VideoPlayer& sender);
  void OnHealthAdviceVideoError(host::video::VideoPlayer& sender, std::string_view message);
  bool IsHealthAdviceVideoFinished();
  void StopHealthAdviceVideo();

  host::engine::Ref<host::ui::UIGroup> health_advice_;
  host::engine::Ref<host::video::VideoPlayer> health_advice_video_;
  bool health_advice_video_finished_ = false;
  host::tasks::RoutineHandle health_advice_routine_;
  host::tasks::RoutineHandle loading_view_routine_;
  InstanceHandle loading_view_handle_;
  bool loading_view_ready_ = false;
  bool loading_view_failed_ = false;
  float health_advice_shown_at_ = 0;
  float health_advice_video_deadline_ = 0;
  // The attachments of the four video handlers; 0 when detached.
  host::EventToken video_prepared_token_ = 0;
  host::EventToken video_started_token_ = 0;
  host::EventToken video_completed_token_ = 0;
  host::EventToken video_error_token_ = 0;
};

}  // namespace corvane::startup
