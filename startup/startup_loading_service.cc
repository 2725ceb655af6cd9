#include "startup/startup_loading_service.h"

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
  state.visual_handover = {};
}

}  // namespace corvane::startup
