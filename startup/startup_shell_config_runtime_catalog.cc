// The catalog half of the startup configuration service: the baseline and target catalog
// operations over the registered provider, the refresh after code loads, and the asset route
// with its internal-id rewrite.
#include <fmt/format.h>

#include <exception>
#include <memory>
#include <string>

#include "host/assets/assets.h"
#include "host/errors.h"
#include "host/tasks/task.h"
#include "host/text.h"
#include "startup/i_startup_catalog_provider.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/startup_catalog_provider_registry.h"
#include "startup/startup_loading_service.h"
#include "startup/startup_remote_config.h"
#include "startup/startup_shell_config_runtime.h"

namespace corvane::startup {

namespace {

using Result = StartupAssetsCatalogPreparationResult;
using Checkpoint = ResourceSecurityFlowCheckpoint;
using host::text::BoolText;

// M of the messages: the accepted configuration's resource-security mode.
std::string DescribeRemoteMode(const std::shared_ptr<StartupRemoteConfig>& remote) {
  // A null configuration is described as mode -1, so a message can be built without one.
  return ResourceSecurityFlowTrace::DescribeMode(remote ? remote->resourceSecurityMode() : -1);
}

// Clears a running flag however the operation ends, also when its frame is torn down.
struct RunningFlag {
  bool& flag;
  // The flag is held by reference and must outlive the guard. Copying is deleted because the first
  // copy destroyed would clear the flag while the operation still runs.
  explicit RunningFlag(bool& f) : flag(f) { flag = true; }
  ~RunningFlag() { flag = false; }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;
};

}  // namespace

// Fixes the provider on the first successful call and returns that same object afterwards, even if
// another is registered later. With nothing registered, Current() throws before the assignment, so
// the next call tries again.
std::shared_ptr<IStartupCatalogProvider> StartupShellConfigRuntime::ResolveCatalogProvider() {
  State& s = GetState();
  if (!s.catalog_provider) {
    s.catalog_provider = StartupCatalogProviderRegistry::Current();
    ResourceSecurityFlowTrace::Step(
        "CATALOG_PROVIDER_SELECTED",
        "Catalog Provider 已固定。provider=" + s.catalog_provider->Name());
  }
  return s.catalog_provider;
}

// The first caller past the checks runs the provider, callers arriving meanwhile poll the flag
// once per frame, and later ones get the stored result. Configuration and provider are fetched
// outside the try block, so an error there fails just that call and stores nothing.
host::tasks::Task<Result> StartupShellConfigRuntime::EnsureAssetsCatalogReadyAsync() {
  EnsureLocalInitialized();
  const std::shared_ptr<StartupRemoteConfig> remote = co_await EnsureRemoteConfigAsync();
  const std::shared_ptr<IStartupCatalogProvider> provider = ResolveCatalogProvider();
  State& s = GetState();
  // No co_await stands between these checks and the raising of the flag. One added there would let
  // a second caller pass the checks and run the baseline twice.
  if (s.catalog_prepared) co_return s.catalog_preparation_result;
  if (s.catalog_preparing) {
    while (s.catalog_preparing) co_await host::tasks::NextFrame();
    co_return s.catalog_preparation_result;
  }

  Result result;
  {
    RunningFlag running(s.catalog_preparing);
    try {
      // The packaged route goes in before the provider runs, so lookups made during the baseline
      // already use the packaged version.
      ApplyPackagedAssetsRoute();
      ResourceSecurityFlowTrace::Step(
          "CATALOG_PROVIDER_BASELINE",
          "开始由 Catalog Provider 准备基线。provider=" + provider->Name());
      result = co_await provider->EnsureBaselineAsync(remote);
    } catch (...) {
      // Reached both when the call itself throws and when the awaited task fails. The error
      // becomes an ordinary failed result, marked as packaged and with an empty version.
      result = Result::Failed(
          "Assets Catalog 准备异常：" + host::ErrorMessage(std::current_exception()), true);
    }
    // Stored while the flag is still up, so a waiter that sees it drop finds the result in place.
    // Failures are kept too and replayed without asking the provider again.
    s.catalog_preparation_result = result;
    s.catalog_prepared = true;
  }
  co_return result;
}

host::tasks::Task<Result> StartupShellConfigRuntime::EnsurePackagedAssetsCatalogAsync(
    std::string_view) {
  return EnsureAssetsCatalogReadyAsync();
}

// Polls once per frame until the loading service reports an end state. Failed is tested first and
// so wins over Bound; if a state is already there, the task ends without waiting a frame.
host::tasks::Task<bool> StartupShellConfigRuntime::WaitForLoadingViewBoundAsync() {
  for (;;) {
    if (StartupLoadingService::IsLoadingViewFailed()) {
      ResourceSecurityFlowTrace::Step("LOADING_VIEW_FAILED_OBSERVED",
                                      "检测到基础 LoadingView Failed，不再等待或伪造成功。");
      co_return false;
    }
    if (StartupLoadingService::IsLoadingViewBound()) {
      ResourceSecurityFlowTrace::Step("LOADING_VIEW_BOUND_OBSERVED",
                                      "检测到基础 LoadingView Bound。");
      co_return true;
    }
    co_await host::tasks::NextFrame();
  }
}

// Leaves target_prepared and the stored result alone: a caller that ends the decision this way has
// to set both.
void StartupShellConfigRuntime::SelectPackagedCatalog() {
  State& s = GetState();
  s.use_packaged_resource_baseline = true;
  s.selected_resource_version = s.packaged_resource_version;
  s.selected_uses_packaged_catalog = true;
  s.target_decision_completed = true;
  ApplyPackagedAssetsRoute();
}

host::tasks::Task<Result> StartupShellConfigRuntime::EnsureCurrentAssetsCatalogReadyAsync() {
  EnsureLocalInitialized();
  const Result baseline = co_await EnsureAssetsCatalogReadyAsync();
  // A failed baseline is passed on without being recorded as the target decision, so
  // target_prepared stays false and the route stays packaged.
  if (!baseline.Success()) co_return baseline;
  const std::shared_ptr<StartupRemoteConfig> remote = co_await EnsureRemoteConfigAsync();
  const std::shared_ptr<IStartupCatalogProvider> provider = ResolveCatalogProvider();
  State& s = GetState();
  if (s.target_prepared) co_return s.target_preparation_result;

  const std::string mode = DescribeRemoteMode(remote);
  ResourceSecurityFlowTrace::Step(
      "WAIT_LOADING_VIEW",
      mode + "，等待基础 LoadingView Bound/Failed 终态后再进入目标 Catalog/CodePack 阶段。");
  const bool bound = co_await WaitForLoadingViewBoundAsync();
  // Another caller may have decided while this one waited: one decision per process.
  if (s.target_prepared) co_return s.target_preparation_result;

  // This branch has no co_await, so target_prepared is set before another waiter can resume, and
  // that waiter takes the stored failure.
  if (!bound) {
    ResourceSecurityFlowTrace::Checkpoint(
        Checkpoint::LoadingViewFailed,
        "基础 LoadingView 已进入 Failed 终态，目标 Catalog 不再请求。");
    SelectPackagedCatalog();
    s.target_preparation_result =
        Result(false, true, s.packaged_resource_version, false,
               "基础 LoadingView 已进入 Failed 终态，保留健康提示并阻断目标 Catalog/CodePack。");
    s.target_prepared = true;
    ResourceSecurityFlowTrace::Checkpoint(
        Checkpoint::TargetCatalogDecisionCompleted,
        mode + "，LoadingView Failed，目标 Catalog 不请求并阻断 CodePack。");
    co_return s.target_preparation_result;
  }

  // While the provider works, target_prepared is still false, so a new caller gets past both
  // checks above. This flag makes it wait for the running decision.
  if (s.target_preparing) {
    while (s.target_preparing) co_await host::tasks::NextFrame();
    co_return s.target_preparation_result;
  }

  {
    RunningFlag running(s.target_preparing);
    std::exception_ptr error;
    try {
      const Result r = co_await provider->EnsureCurrentAsync(remote);
      // A failure that the provider returns takes this path like a success, and its version and
      // route are applied. An exception is what leads to the packaged fallback below.
      s.target_preparation_result = r;
      s.use_packaged_resource_baseline = r.UsedPackagedCatalog();
      // A blank version, such as " ", selects the packaged one for the route, while the stored
      // result keeps the blank.
      s.selected_resource_version = host::text::IsBlank(r.ResourceVersion())
                                        ? s.packaged_resource_version
                                        : r.ResourceVersion();
      // Both decision fields must be set before ApplyAssetsRoute, because GetAssetsRoute reads
      // them and would otherwise still answer with the packaged route.
      s.target_decision_completed = true;
      s.selected_uses_packaged_catalog = r.UsedPackagedCatalog();
      if (r.UsedPackagedCatalog()) {
        ApplyPackagedAssetsRoute();
      } else {
        ApplyAssetsRoute();
      }
      ResourceSecurityFlowTrace::Checkpoint(
          Checkpoint::TargetCatalogDecisionCompleted,
          fmt::format("{}，目标 Catalog 决策完成。packaged={}, targetActivated={}, "
                      "resourceVersion={}, message={}",
                      mode, BoolText(r.UsedPackagedCatalog()), BoolText(r.TargetActivated()),
                      s.selected_resource_version, r.Message()));
    } catch (...) {
      // Errors from applying the route or tracing land here too, after the provider has answered;
      // the block below then overwrites the selection already made.
      error = std::current_exception();
    }
    if (error) {
      // An error here still ends the decision; it then fails this call.
      struct MarkPrepared {
        State& s;
        ~MarkPrepared() { s.target_prepared = true; }
      } mark{s};
      const std::string message = host::ErrorMessage(error);
      SelectPackagedCatalog();
      s.target_preparation_result =
          Result(false, true, s.packaged_resource_version, false,
                 "目标密文 Catalog 切换异常，当前 Catalog 未形成可证明结果：" + message);
      ResourceSecurityFlowTrace::Checkpoint(
          Checkpoint::TargetCatalogDecisionCompleted,
          mode + "，目标 Catalog 决策异常并阻断 CodePack。error=" + message);
    }
    s.target_prepared = true;
  }
  co_return s.target_preparation_result;
}

host::tasks::Task<Result>
StartupShellConfigRuntime::RefreshAssetsCatalogAfterRuntimeAssembliesLoadedAsync() {
  EnsureLocalInitialized();
  const Result current = co_await EnsureCurrentAssetsCatalogReadyAsync();
  // A failed decision is returned unchanged and the provider is not asked to refresh.
  if (!current.Success()) co_return current;
  const std::shared_ptr<IStartupCatalogProvider> provider = ResolveCatalogProvider();
  Result result;
  try {
    result = co_await provider->RefreshAfterRuntimeAssembliesLoadedAsync();
  } catch (...) {
    // The failure keeps the catalog and version of the decision, since the refresh does not alter
    // the selection. Nothing is stored, so each call after a successful decision asks the provider
    // again.
    result = Result(
        false, current.UsedPackagedCatalog(), current.ResourceVersion(), false,
        "Assets Catalog 运行时类型索引刷新异常：" + host::ErrorMessage(std::current_exception()));
  }
  co_return result;
}

StartupAssetsRoute StartupShellConfigRuntime::GetAssetsRoute() {
  EnsureLocalInitialized();
  const State& s = GetState();
  // Until a decision is complete the answer is the packaged version with an empty base, the same
  // as after a packaged decision.
  if (!s.target_decision_completed || s.selected_uses_packaged_catalog)
    return StartupAssetsRoute(s.packaged_resource_version, {});
  return StartupAssetsRoute(s.selected_resource_version,
                            s.remote_config ? BuildPlatformBaseUrl(s.remote_config->cdnRoot) : "");
}

std::string StartupShellConfigRuntime::TransformInternalId(
    const host::assets::LocationPtr& location, const StartupAssetsRoute& route) {
  return location ? route.TransformInternalId(location->InternalId()) : std::string();
}

// The function captures its own copy of the route, so later state changes have no effect on
// lookups until a route is installed again.
void StartupShellConfigRuntime::InstallAssetsRoute(const StartupAssetsRoute& route) {
  host::assets::Assets::SetInternalIdTransformFunc(
      [route](const host::assets::LocationPtr& location) {
        return TransformInternalId(location, route);
      });
}

StartupAssetsRoute StartupShellConfigRuntime::ApplyAssetsRoute() {
  const StartupAssetsRoute route = GetAssetsRoute();
  InstallAssetsRoute(route);
  // Here "packaged" in the trace means a blank remote base, not a packaged version: version 1.0.0
  // with a remote base is traced as packaged=False.
  const bool blank_base = host::text::IsBlank(route.RemoteBaseUrl());
  ResourceSecurityFlowTrace::Step(
      "ASSETS_ROUTE_APPLIED",
      fmt::format("resourceVersion={}, packaged={}, remoteBaseConfigured={}",
                  route.ResourceVersion(), BoolText(blank_base), BoolText(!blank_base)));
  return route;
}

StartupAssetsRoute StartupShellConfigRuntime::ApplyPackagedAssetsRoute() {
  EnsureLocalInitialized();
  // Built from the packaged version alone, without looking at the decision, so it can be applied
  // before one exists.
  const StartupAssetsRoute route(GetState().packaged_resource_version, {});
  InstallAssetsRoute(route);
  ResourceSecurityFlowTrace::Step(
      "PACKAGED_ASSETS_ROUTE_APPLIED",
      "resourceVersion=" + route.ResourceVersion() + ", packaged=true, remoteBaseConfigured=false");
  return route;
}

}  // namespace corvane::startup
