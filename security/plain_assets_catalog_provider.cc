/*
 * Runs the asset system's standard initialisation and turns its outcome into a startup result,
 * with failures reported as results too. EnsureBaselineAsync starts the operation, holds an extra
 * reference across the await, lets Evaluate read the finished handle, and only then gives the
 * reference back. The other two operations load nothing and return completed tasks. Each result
 * carries the packaged resource version.
 */
#include "security/plain_assets_catalog_provider.h"

#include "host/assets/assets.h"
#include "host/errors.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/startup_shell_config_runtime.h"

namespace corvane::security {

namespace {

using startup::StartupAssetsCatalogPreparationResult;
using Result = StartupAssetsCatalogPreparationResult;
using LocatorHandle =
    host::assets::AsyncOperationHandle<std::shared_ptr<host::assets::IResourceLocator>>;

constexpr std::string_view kFailurePrefix = "普通 Assets 初始化失败：";

std::string PackagedVersion() {
  return startup::StartupShellConfigRuntime::PackagedResourceVersion();
}

Result Failed(std::string_view reason, const std::string& version) {
  return Result::Failed(std::string(kFailurePrefix) + std::string(reason), true, version);
}

// How the finished initialisation went.
Result Evaluate(const LocatorHandle& handle, const std::string& version) {
  // Validity is tested before anything is read from the handle, because other holders may have
  // released the operation while the coroutine was suspended.
  if (!handle.IsValid()) return Failed("初始化 Handle 已失效。", version);
  // A succeeded operation with a null locator does not count as ready; it falls through to the
  // failure below.
  if (handle.Status() == host::assets::AsyncOperationStatus::Succeeded && handle.Result()) {
    startup::ResourceSecurityFlowTrace::Step(
        "PLAIN_CATALOG_READY",
        "普通 Assets Catalog ready；未读取安全 Profile、catalog.enc 或密文 Provider。");
    startup::ResourceSecurityFlowTrace::Checkpoint(
        startup::ResourceSecurityFlowCheckpoint::BaselineCatalogReady,
        "普通 Assets 基线 Catalog 已准备完成。");
    return Result::Succeeded(true, version, false, "普通 Assets Catalog ready。");
  }
  // The exception is null when the operation ended without an error but also without a locator;
  // the fixed text then serves as the reason.
  const std::exception_ptr error = handle.OperationException();
  return Failed(error ? host::ErrorMessage(error) : "Assets 初始化句柄未成功返回本地 Locator。",
                version);
}

}  // namespace

host::tasks::Task<Result> PlainAssetsCatalogProvider::EnsureBaselineAsync(
    std::shared_ptr<const startup::StartupRemoteConfig>) {
  const std::string version = PackagedVersion();
  LocatorHandle handle;
  // Set only after Acquire has returned, so the cleanup never releases a reference that was not
  // taken here.
  bool acquired = false;
  Result result;
  try {
    handle = host::assets::Assets::InitializeAsync();
    if (!handle.IsValid()) {
      result = Failed("初始化 Handle 创建失败。", version);
    } else {
      // The initialisation releases its own handle when done; our reference keeps it readable.
      host::assets::Assets::GetResourceManager().Acquire(handle);
      acquired = true;
      co_await handle.Task();
      // Must run before the release below, which may drop the last reference and make the status
      // and result unreadable.
      result = Evaluate(handle, version);
    }
  } catch (...) {
    result = Failed(host::ErrorMessage(std::current_exception()), version);
  }
  // Placed after the try block so that success and failure both pass through it. Validity is
  // tested again because the operation may have been retired during the await, leaving nothing to
  // give back.
  if (acquired && handle.IsValid()) {
    try {
      host::assets::Assets::GetResourceManager().Release(handle);
    } catch (...) {
      // A valid handle releases; nothing may leave this operation either way.
    }
  }
  co_return result;
}

host::tasks::Task<Result> PlainAssetsCatalogProvider::EnsureCurrentAsync(
    std::shared_ptr<const startup::StartupRemoteConfig>) {
  return host::tasks::FromResult(Result::Succeeded(
      true, PackagedVersion(), false, "继续使用普通 Assets 本地 Catalog，跳过目标密文 Catalog。"));
}

host::tasks::Task<Result> PlainAssetsCatalogProvider::RefreshAfterRuntimeAssembliesLoadedAsync() {
  return host::tasks::FromResult(Result::Succeeded(true, PackagedVersion(), false,
                                                   "普通 Assets Catalog 无需刷新运行时类型索引。"));
}

}  // namespace corvane::security
