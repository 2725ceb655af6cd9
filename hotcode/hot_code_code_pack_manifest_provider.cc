/*
 * Loads the code-pack manifest as a text asset and keeps its asset handle alive for as long as the
 * caller needs it. LoadAsync first waits for the assets catalog, then hands over to
 * TryLoadManifestFromAddressAsync, which loads, parses and reports. On success the handle moves
 * into a lease inside the result, and ReleaseBundleLease gives it back; on failure it is released
 * before the caller sees the result.
 */
#include "hotcode/hot_code_code_pack_manifest_provider.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "host/assets/assets.h"
#include "host/assets/text_asset.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "host/text.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/startup_shell_config_runtime.h"

namespace corvane::hotcode {
namespace {

namespace assets = host::assets;
using startup::ResourceSecurityFlowTrace;
using startup::StartupShellConfigRuntime;

void ReleaseIfValid(const assets::AsyncOperationHandle<>& handle) {
  if (handle.IsValid()) assets::Assets::Release(handle);
}

HotCodeLoadReport& RequireReport(const std::shared_ptr<HotCodeLoadReport>& report) {
  // Both coroutines need a report to write to, so a null one raises instead of becoming a failed
  // result.
  if (!report) throw host::ArgumentNullException("report");
  return *report;
}

}  // namespace

void HotCodeCodePackBundleLease::Dispose() noexcept {
  if (released_) return;
  // The flag is set and the handle taken out before the release, so a second call does nothing
  // even if the first release raised.
  released_ = true;
  const assets::AsyncOperationHandle<> handle = std::exchange(manifest_handle_, {});
  try {
    ReleaseIfValid(handle);
  } catch (...) {
    // Dispose is noexcept, so an escaping exception would end the process; it is logged instead.
    host::log::Exception(std::current_exception());
  }
}

bool HotCodeManifestLoadResult::UsedLocalBaseline() const {
  // True if this load used the packaged catalog or if the runtime configuration says so at the
  // time of the call, so the answer can change after the load.
  return used_local_baseline_ || StartupShellConfigRuntime::UsesPackagedResourceBaseline();
}

void HotCodeManifestLoadResult::ReleaseBundleLease() const {
  // Failed loads carry no lease, so this may be called on any result.
  if (bundle_lease_) bundle_lease_->Dispose();
}

host::tasks::Task<HotCodeManifestLoadResult> HotCodeCodePackManifestProvider::LoadAsync(
    std::shared_ptr<HotCodeLoadReport> report_ptr) const {
  // The reference stays valid across suspensions because the by-value shared pointer lives in the
  // coroutine frame.
  HotCodeLoadReport& report = RequireReport(report_ptr);
  const startup::StartupAssetsCatalogPreparationResult decision =
      co_await StartupShellConfigRuntime::EnsureCurrentAssetsCatalogReadyAsync();
  report.Append(decision.Message());
  const bool used_local_baseline = decision.UsedPackagedCatalog();
  if (!decision.Success()) {
    report.Append("manifest skipped: Assets Catalog is not ready.");
    // The address is empty because no asset was requested.
    co_return HotCodeManifestLoadResult(std::nullopt, std::string(), used_local_baseline);
  }
  ResourceSecurityFlowTrace::Checkpoint(
      startup::ResourceSecurityFlowCheckpoint::CodePackManifestRequested,
      fmt::format("目标 Catalog 决策完成，准备读取 CodePack manifest。address={}, packaged={}",
                  ManifestAddress, host::text::BoolText(used_local_baseline)));
  HotCodeManifestLoadResult result = co_await TryLoadManifestFromAddressAsync(
      std::string(ManifestAddress), used_local_baseline, report_ptr);
  if (!result.Manifest()) {
    // Follows the more specific line the address loader has already written, so a failed load
    // leaves both.
    report.Append("manifest missing: encrypted baseline provider returned empty result.");
  }
  co_return result;
}

host::tasks::Task<HotCodeManifestLoadResult>
HotCodeCodePackManifestProvider::TryLoadManifestFromAddressAsync(
    std::string address, bool used_local_baseline, std::shared_ptr<HotCodeLoadReport> report_ptr) {
  HotCodeLoadReport& report = RequireReport(report_ptr);
  ResourceSecurityFlowTrace::AssetsRequest(
      "LoadAssetAsync", address, "HotCodeCodePackManifestProvider.TryLoadManifestFromAddressAsync");
  // Released on every way out unless a lease took it over.
  struct Held {
    assets::AsyncOperationHandle<> handle;
    ~Held() {
      try {
        ReleaseIfValid(handle);
      } catch (...) {
        host::log::Exception(std::current_exception());
      }
    }
  } held;
  std::optional<HotCodeCodePackManifest> manifest;
  std::string error;
  try {
    auto handle = assets::Assets::LoadAssetAsync<assets::TextAsset>(address);
    // Stored before the await, so that a load that raises still has its handle released by Held.
    held.handle = handle;
    const std::shared_ptr<assets::TextAsset> asset = co_await handle;
    const std::string text = asset ? asset->text() : std::string();
    if (host::text::IsBlank(text)) {
      report.Append("manifest empty: " + address);
      // No lease exists yet, so Held releases the handle on this return and on the parse failure
      // below.
      co_return HotCodeManifestLoadResult(std::nullopt, address, used_local_baseline);
    }
    manifest = ParseCodePackManifest(text);
    if (!manifest) {
      report.Append("manifest parse failed: " + address);
      co_return HotCodeManifestLoadResult(std::nullopt, address, used_local_baseline);
    }
    report.SetManifest(address, manifest->CodePackVersion, used_local_baseline);
  } catch (...) {
    error = host::ErrorMessage(std::current_exception());
    // An exception can also come after parsing, from SetManifest; clearing the manifest sends that
    // case to the failure return too.
    manifest.reset();
  }
  if (!manifest) {
    report.Append("manifest load failed: " + address + ", error=" + error);
    co_return HotCodeManifestLoadResult(std::nullopt, address, used_local_baseline);
  }
  // Emptying the held handle passes ownership to the lease; otherwise Held would release the asset
  // on return while the lease still refers to it.
  auto lease = std::make_shared<HotCodeCodePackBundleLease>(std::exchange(held.handle, {}));
  co_return HotCodeManifestLoadResult(std::move(manifest), address, used_local_baseline,
                                      std::move(lease));
}

}  // namespace corvane::hotcode
