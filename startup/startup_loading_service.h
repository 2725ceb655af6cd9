// The loading view's process-wide facade: the one place through which the shell talks to the
// loading view. Binds the view, reports progress to it (throttled, never backwards, without the
// caption), keeps the failed mark and the two per-session signals: loading view ready, and the
// visual handover, the signal that the health advice has faded out and the loading view has
// been drawn, which the code-pack gate waits for.
// Threading: main thread only; no locks. Waiters resume on the main thread when it is marked.
#pragma once

#include <string>
#include <string_view>

#include "host/engine/game_object.h"
#include "host/tasks/task.h"
#include "startup/startup_loading_view.h"

namespace corvane::startup {

class StartupLoadingService {
 public:
  // A report moving the bar less than this, with the caption unchanged, within
  // MinUpdateInterval seconds of the last one shown, is not shown.
  static constexpr float ProgressEpsilon = 0.005f;
  static constexpr float MinUpdateInterval = 0.08f;
  static constexpr bool SuppressProgressContentText = true;

  // The one view, created with the facade and never replaced.
  static StartupLoadingView& View();

  // The view has a root and that root still exists.
  static bool IsLoadingViewBound();
  static bool IsLoadingViewFailed();

  // Binds `root` as the loading view and shows at once the progress reported before; completes
  // the ready signal and applies a skin template that arrived earlier. False when the view has
  // failed or `root` is null.
  static bool BindLoadingView(host::engine::GameObject* root);
  // Reports progress in 0..1. The caption is accepted and not shown. Before any view is bound
  // the first report binds the active scene object "LoadingView" when there is one; otherwise
  // the value is kept for the binding.
  static void UpdateProgress(float progress, std::string_view content = {});

  // Completed with true at once when a view is bound; otherwise completes with true when one
  // gets bound in this session.
  static host::tasks::Task<bool> WaitForLoadingViewReadyAsync();
  // The current session's handover: completes with true when it completed, false when it failed.
  // A task taken before ResetForNewSession keeps the earlier session's outcome.
  static host::tasks::Task<bool> WaitForVisualHandoverAsync();
  // Complete the handover with true, or false; the first mark of a session wins.
  static void MarkVisualHandoverCompleted();
  static void MarkVisualHandoverFailed();

  // While no view is bound and none has failed: marks the view failed with `error_code` as its
  // caption, fails the visual handover and writes an error line. Otherwise nothing.
  static void MarkLoadingViewFailed(std::string_view error_code);
  // The view's panel anchor node, binding the scene view first when needed.
  static bool TryGetPanelAnchor(host::engine::Transform*& anchor);
  // An error line with the code; nothing is shown on screen.
  static void ShowErrorCode(std::string_view error_code);

  // Starts a new startup session: progress forgotten, not failed, the view's bindings and skin
  // dropped, a new pending ready signal and visual handover.
  static void ResetForNewSession();

 private:
  friend class StartupLoadingBridge;
  // Applies a loaded skin template to the view, binding the scene view when needed. False when
  // the template is null or there is no view.
  static bool TryApplySkin(const host::engine::GameObject* skin_template);

  struct State {
    StartupLoadingView view;
    host::tasks::TaskCompletionSource<bool> loading_view_ready;
    host::tasks::TaskCompletionSource<bool> visual_handover;
    bool shown = false;
    float last_progress = -1;
    float last_update_time = 0;
    std::string last_content;
    bool failed = false;
  };
  static State& GetState();
};

}  // namespace corvane::startup
