/*
 * Keeps one process-wide loading state and drives the view from it. Progress passes a clamp, a
 * floor at the value already reached and a throttle, and it is stored even when there is no view
 * to draw it, so a later bind can show it. An explicit bind completes the ready signal; a failure
 * resolves only the handover and makes later explicit binds return false. A session reset clears
 * all of this and replaces both signals.
 */
#include "startup/startup_loading_service.h"

#include <fmt/format.h>

#include <cmath>

#include "host/engine/time.h"
#include "host/log/log.h"
#include "startup/startup_loading_bridge.h"

namespace corvane::startup {

StartupLoadingService::State& StartupLoadingService::GetState() {
  static State state;
  return state;
}

host::tasks::Task<bool> StartupLoadingService::WaitForVisualHandoverAsync() {
  return GetState().visual_handover.task();
}

void StartupLoadingService::MarkVisualHandoverCompleted() {
  GetState().visual_handover.TrySetResult(true);
}

void StartupLoadingService::MarkVisualHandoverFailed() {
  GetState().visual_handover.TrySetResult(false);
}

void StartupLoadingService::ResetForNewSession() {
  State& state = GetState();
  // A source that has been marked keeps its first result, so each session needs a new one.
  state.visual_handover = {};
  state.shown = false;
  state.last_progress = -1;
  state.last_update_time = 0;
  state.last_content.clear();
  state.failed = false;
  state.view.Reset();
  state.loading_view_ready = {};
}

StartupLoadingView& StartupLoadingService::View() { return GetState().view; }

bool StartupLoadingService::IsLoadingViewBound() { return GetState().view.IsValid(); }

bool StartupLoadingService::IsLoadingViewFailed() { return GetState().failed; }

bool StartupLoadingService::BindLoadingView(host::engine::GameObject* root) {
  State& state = GetState();
  // The failed mark is tested first, so a refused root is left untouched, with its name and active
  // state as they were.
  if (state.failed || !state.view.Bind(root)) return false;
  state.loading_view_ready.TrySetResult(true);
  if (state.shown) {
    state.view.Show(state.last_content, false);
    if (state.last_progress >= 0) state.view.UpdateProgress(state.last_progress);
  }
  StartupLoadingBridge::ApplyPendingSkinIfReady();
  return true;
}

void StartupLoadingService::UpdateProgress(float progress, std::string_view) {
  State& state = GetState();
  progress = StartupLoadingView::ClampProgress(progress);
  // -1 stands for nothing reported yet, so the first report is taken as it is, even 0.
  if (state.last_progress >= 0 && state.last_progress > progress) progress = state.last_progress;
  // The caption is never shown: it always becomes empty.
  const bool content_changed = !state.last_content.empty();
  state.last_content.clear();
  // The move is measured from the last report, drawn or not, so small steps can add up undrawn
  // until the time limit lets one through.
  const float previous = state.last_progress;
  state.last_progress = progress;
  const auto now = static_cast<float>(host::engine::Time::realtimeSinceStartup());
  if (state.shown && std::fabs(progress - previous) < ProgressEpsilon && !content_changed &&
      now - state.last_update_time < MinUpdateInterval)
    return;
  // Set before the view lookup, so BindLoadingView draws the kept value even when this call finds
  // no view.
  state.shown = true;
  if (!state.view.IsValid() && !state.view.TryBindExisting()) return;
  state.view.Show(state.last_content, false);
  state.view.UpdateProgress(progress);
  state.last_update_time = now;
}

host::tasks::Task<bool> StartupLoadingService::WaitForLoadingViewReadyAsync() {
  // UpdateProgress can bind a scene view without completing the ready source itself; this check
  // answers for that case.
  if (IsLoadingViewBound()) return host::tasks::FromResult(true);
  return GetState().loading_view_ready.task();
}

void StartupLoadingService::MarkLoadingViewFailed(std::string_view error_code) {
  State& state = GetState();
  if (state.failed || IsLoadingViewBound()) return;
  // Set before the handover fails, because its waiters can resume inside that call and ask
  // IsLoadingViewFailed.
  state.failed = true;
  state.last_content.assign(error_code);
  MarkVisualHandoverFailed();
  host::log::Error(
      fmt::format("[StartupLoading] base LoadingView failed. message={}", state.last_content));
}

bool StartupLoadingService::TryGetPanelAnchor(host::engine::Transform*& anchor) {
  return GetState().view.TryGetPanelAnchor(anchor);
}

void StartupLoadingService::ShowErrorCode(std::string_view error_code) {
  host::log::Error(fmt::format("[StartupLoading] startup error: {}", error_code));
}

bool StartupLoadingService::TryApplySkin(const host::engine::GameObject* skin_template) {
  StartupLoadingView& view = GetState().view;
  if (!skin_template || (!view.IsValid() && !view.TryBindExisting())) return false;
  view.ApplySkin(skin_template);
  return true;
}

}  // namespace corvane::startup
