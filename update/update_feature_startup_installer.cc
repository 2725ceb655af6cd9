/*
 * Hooks the update feature into the startup chain. At load, two hooks go into the registry; in a
 * cold start the session hook clears the loading state and resubscribes its handlers, then the
 * update hook takes the continuation and gives it to a coroutine that waits for the remote
 * configuration. The subscribed handlers run later, as update results and finished flows are
 * published, and both end in the same replaceable skin request.
 */
#include "update/update_feature_startup_installer.h"

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <utility>

#include "host/engine/static_installer.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "startup/startup_hook_registry.h"
#include "startup/startup_loading_bridge.h"
#include "startup/startup_loading_service.h"
#include "startup/startup_shell_config_runtime.h"
#include "update/update_feature_runtime.h"

namespace corvane::update {
namespace {

using startup::StartupLoadingBridge;
using startup::StartupLoadingService;
using startup::StartupRequest;

// Progress is a fraction of 1, so 0.01 is shown as 1 %.
constexpr float kSessionStartProgress = 0.01f;

CORVANE_STATIC_INSTALLER(UpdateFeatureStartupInstaller) {
  UpdateFeatureStartupInstaller::RegisterOnLoad();
}

}  // namespace

void UpdateFeatureStartupInstaller::RegisterOnLoad() {
  startup::StartupHookRegistry::RegisterOrReplace<StartupRequest>(
      std::make_shared<StartupShellSessionHook>());
  startup::StartupHookRegistry::RegisterOrReplace<StartupRequest>(
      std::make_shared<UpdateFeatureStartupHook>());
}

// --- Session hook ---

void StartupShellSessionHook::BeforeStartup(startup::StartupHookContext<StartupRequest>&) {
  StartupLoadingService::ResetForNewSession();
  StartupLoadingBridge::Reset();
  // Cleared first, so the handlers of earlier sessions never pile up.
  UpdateFeatureRuntime::ResetSessionSubscriptions();
  // Attaching has to follow the reset above, which clears the subscriptions; the other way round
  // the session would start without handlers.
  UpdateFeatureRuntime::ResultPublished().Attach(&StartupShellSessionHook::OnUpdateResultPublished);
  UpdateFeatureRuntime::FlowCompleted().Attach(&StartupShellSessionHook::OnUpdateFlowCompleted);
  // Runs after ResetForNewSession, so a view left at 60 % by an earlier session goes back to 1 %.
  StartupLoadingService::UpdateProgress(kSessionStartProgress, "");
}

void StartupShellSessionHook::OnUpdateResultPublished(const UpdateResultPtr& result) {
  // The checks run left to right, so a null result or one without a task leaves before anything is
  // read from it.
  if (!result || !result->Task() || result->Code() != UpdateResultCode::Success) return;
  if (result->Task()->Type() != UpdateTaskType::ResourceModule ||
      result->Task()->Operation() != UpdateOperation::ExistingResourcePipeline)
    return;
  // The gate asks at most once per session, and only after the target catalog decision.
  SkinRequest()();
}

void StartupShellSessionHook::OnUpdateFlowCompleted(const UpdateFlowCompletedInfo& info) {
  if (info.CanContinueStartup) SkinRequest()();
}

std::function<void()>& StartupShellSessionHook::SkinRequest() {
  // Allocated once and never deleted, so no destructor runs at exit. Returning a reference lets a
  // replacement take effect for both handlers.
  static auto& request = *new std::function<void()>(&StartupLoadingBridge::TryApplySkin);
  return request;
}

// --- Update hook ---

void UpdateFeatureStartupHook::BeforeStartup(startup::StartupHookContext<StartupRequest>& context) {
  // Copied out of the context because the coroutine may resume frames after this call has
  // returned.
  std::function<void()> continue_next = context.ContinueNext;
  // Marked before the coroutine starts, since with a stored configuration the next line already
  // runs the rest of the chain.
  context.MarkHandled(false);
  // Nobody awaits the task; its own catch block is where failures are reported.
  PrepareRemoteConfigAsync(std::move(continue_next)).Forget();
}

host::tasks::Task<void> UpdateFeatureStartupHook::PrepareRemoteConfigAsync(
    std::function<void()> continue_next) {
  try {
    co_await startup::StartupShellConfigRuntime::EnsureRemoteConfigAsync();
    // Stays inside the try, so an exception from later hooks that run synchronously here is logged
    // below as well.
    if (continue_next) continue_next();
  } catch (...) {
    host::log::Error(
        fmt::format("[OnlineUpdate] startup session config failed before CodePack. ex={}",
                    host::ErrorText(std::current_exception())));
  }
}

}  // namespace corvane::update
