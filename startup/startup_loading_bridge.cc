/*
 * Carries an optional skin template from a registered provider to the loading view, through state
 * shared by the whole process. Opening the gate triggers the single request, the provider answers
 * through callbacks, and the template is parked until the loading service accepts it. Failures are
 * logged and leave the view without a skin.
 */
#include "startup/startup_loading_bridge.h"

#include <fmt/format.h>

#include <exception>
#include <memory>

#include "host/engine/game_object.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "startup/startup_loading_service.h"
#include "startup/startup_loading_skin_registry.h"

namespace corvane::startup {

namespace {

struct State {
  bool requested = false;
  host::engine::Ref<host::engine::GameObject> pending_skin_template;
  bool applied = false;
  bool catalog_decision_completed = false;
  StartupLoadingBridge::AssetsRequestObserver assets_request_observer;
};

// Allocated once and never deleted, so calls made during shutdown cannot meet a destroyed object.
State& GetState() {
  static auto& state = *new State;
  return state;
}

}  // namespace

void StartupLoadingBridge::SetAssetsRequestObserver(AssetsRequestObserver observer) {
  GetState().assets_request_observer = std::move(observer);
}

void StartupLoadingBridge::NotifyAssetsRequest(std::string_view operation, std::string_view address,
                                               std::string_view caller) {
  // A copy, so an observer that replaces itself stays alive while it runs.
  if (AssetsRequestObserver observer = GetState().assets_request_observer)
    observer(operation, address, caller);
}

void StartupLoadingBridge::MarkCatalogDecisionCompleted() {
  GetState().catalog_decision_completed = true;
  TryApplySkin();
}

void StartupLoadingBridge::TryApplySkin() {
  State& state = GetState();
  if (!state.catalog_decision_completed || state.requested) return;
  // Set before the lookup and the load, so a missing provider or a failed load also spends the
  // run's request, and a nested call from inside Load returns at once.
  state.requested = true;
  std::shared_ptr<IStartupLoadingSkinProvider> provider;
  if (!StartupLoadingSkinRegistry::TryGetProvider(provider)) return;
  try {
    provider->Load(
        [](host::engine::GameObject* skin_template) {
          // Stored before the attempt: if no view can take the template yet, it stays here for a
          // later attempt.
          GetState().pending_skin_template = skin_template;
          ApplyPendingSkinIfReady();
        },
        [](std::string_view message) {
          host::log::Error(fmt::format("[StartupLoading] load skin failed. error={}", message));
        });
  } catch (...) {
    // Covers what Load throws directly, including from a callback it invokes before returning.
    // Errors reported later arrive through the failure callback above.
    host::log::Error(fmt::format("[StartupLoading] apply skin exception. ex={}",
                                 host::ErrorText(std::current_exception())));
  }
}

void StartupLoadingBridge::ApplyPendingSkinIfReady() {
  State& state = GetState();
  if (state.applied) return;
  host::engine::GameObject* pending = state.pending_skin_template.get();
  // A refusal leaves both the flag and the template unchanged, so the next call tries again with
  // the same template.
  if (pending && StartupLoadingService::TryApplySkin(pending)) state.applied = true;
}

void StartupLoadingBridge::MarkBusinessLoadingHandover() {}

void StartupLoadingBridge::Reset() {
  State& state = GetState();
  state.requested = false;
  state.pending_skin_template = nullptr;
  state.applied = false;
  state.catalog_decision_completed = false;
}

}  // namespace corvane::startup
