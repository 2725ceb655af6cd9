// The active-state transaction over "active.json" and "ResVersion", its rollback, and the
// re-mount of the previously active catalog from the cache.
#include <fmt/format.h>

#include <exception>
#include <optional>

#include "host/assets/assets.h"
#include "host/errors.h"
#include "security/resource_security_catalog_coordinator.h"
#include "security/resource_security_crypto.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/resource_security_runtime_config.h"
#include "startup/startup_remote_config.h"
#include "startup/startup_shell_config_runtime.h"

namespace corvane::security {
namespace {

using host::InvalidDataException;
using host::assets::Assets;
using host::crypto::SecureBytes;
using startup::ResourceSecurityFlowTrace;
using startup::StartupShellConfigRuntime;
using Coordinator = ResourceSecurityCatalogCoordinator;

// Runs one rollback step and swallows whatever it raises, so that a failing step cannot keep the
// following ones from running. Only for cleanup after a failure that is already being reported
// another way.
template <class F>
void Quietly(F&& f) noexcept {
  try {
    f();
  } catch (...) {
  }
}

}  // namespace

// The arguments are taken by value, so the coroutine frame owns them and they outlive any
// suspension of the load.
host::tasks::Task<PreparedCatalog> Coordinator::LoadTargetCatalogAsync(
    ResourceSecurityCatalogCache cache,
    std::shared_ptr<const startup::StartupRemoteConfig> remote_config,
    std::shared_ptr<const startup::ResourceSecurityRuntimeConfig> security,
    std::string target_resource_version) {
  const State& s = S();
  // The loader gets its own copy of the key, so clearing the coordinator's state while the load is
  // suspended does not pull the key away. Without a master key it gets an empty one.
  SecureBytes key = s.master_key ? *s.master_key : SecureBytes();
  co_return co_await ResourceSecurityTargetCatalogLoader::LoadTargetCatalogAsync(
      std::move(cache), std::move(remote_config), std::move(security),
      std::move(target_resource_version), std::move(key), s.key_epoch);
}

void Coordinator::CommitActiveState(const ResourceSecurityCatalogCache& cache,
                                    std::string_view resource_version,
                                    std::string_view catalog_sha256,
                                    const startup::ResourceSecurityRuntimeConfig& security,
                                    std::string_view previous_active_resource_version,
                                    const ResourceSecurityActiveCatalogState* previous_active_state,
                                    bool previous_active_state_available) {
  const State& s = S();
  // Epoch and mode go into the record because TryRestoreActiveCatalog compares them, with platform
  // and version, before it trusts the record again.
  const ResourceSecurityActiveCatalogState record{
      ResourceSecurityCatalogCache::ActiveStateFormatVersion,
      StartupShellConfigRuntime::PlatformSegment(),
      std::string(resource_version),
      std::string(catalog_sha256),
      s.key_epoch,
      security.mode};
  // Kept outside the handler so that the rollback runs after the catch block has ended and the
  // original error can still be raised at the end.
  std::exception_ptr commit_error;
  try {
    // "active.json" first, "ResVersion" second: a crash between them leaves a record whose
    // version the stored version does not name, which the next start does not trust.
    cache.WriteActiveState(record);
    // When this raises, "active.json" already names the new version. Going from "1.2.0" to
    // "1.3.0", the rollback below then rewrites the "1.2.0" record and the stored "1.2.0".
    StartupShellConfigRuntime::CommitValidatedActiveResourceVersion(resource_version);
    ResourceSecurityFlowTrace::Step(
        "ACTIVE_STATE_COMMITTED",
        fmt::format("Active 状态已原子提交。resourceVersion={}, platform={}, mode={}, keyEpoch={}",
                    resource_version, record.platform, record.mode, record.keyEpoch));
    return;
  } catch (...) {
    commit_error = std::current_exception();
  }
  try {
    RestoreActiveStateSnapshot(cache, previous_active_resource_version, previous_active_state,
                               previous_active_state_available);
  } catch (...) {
    const std::exception_ptr rollback_error = std::current_exception();
    throw InvalidDataException(
        "Active 状态提交失败且回滚失败。commit=" + host::ErrorMessage(commit_error) +
            ", rollback=" + host::ErrorMessage(rollback_error),
        rollback_error);
  }
  std::rethrow_exception(commit_error);
}

void Coordinator::RestoreActiveStateSnapshot(
    const ResourceSecurityCatalogCache& cache, std::string_view previous_active_resource_version,
    const ResourceSecurityActiveCatalogState* previous_active_state,
    bool previous_active_state_available) {
  // Both conditions are needed: a record that is present but not marked available counts as
  // unproven, so the file is deleted rather than written back.
  if (previous_active_state && previous_active_state_available)
    cache.WriteActiveState(*previous_active_state);
  else
    ResourceSecurityCatalogCache::DeleteExactCacheFile(cache.GetActiveStateFilePath());
  StartupShellConfigRuntime::RestoreActiveResourceVersion(previous_active_resource_version);
}

// Works synchronously, in an order that keeps failure cheap: check the record, read and decrypt,
// register providers, add the new locator, and remove the old one last. Errors from the mounting
// steps end as false, with only their type in the trace.
bool Coordinator::TryRestoreActiveCatalog(const ResourceSecurityCatalogCache& cache,
                                          std::string_view resource_version,
                                          const ResourceSecurityActiveCatalogState* active_state,
                                          bool active_state_available) {
  State& s = S();
  const std::string version(resource_version);
  const std::string platform = StartupShellConfigRuntime::PlatformSegment();
  // The null test comes first because the later terms read the record. One differing field is
  // enough to refuse: a record with epoch 3 is rejected while the baseline runs under epoch 4.
  if (!active_state || !active_state_available || active_state->resourceVersion != version ||
      active_state->platform != platform || active_state->mode != s.resource_security_mode ||
      active_state->keyEpoch != s.key_epoch) {
    ResourceSecurityFlowTrace::Step(
        "ACTIVE_CACHE_UNAVAILABLE",
        "原 Active 缺少可证明的 active.json 状态，无法恢复。resourceVersion=" + version);
    return false;
  }

  const LocatorPtr remembered = s.locator;
  const std::string sha256 = active_state->catalogSha256;
  std::optional<SecureBytes> encrypted;
  SecureBytes plain;  // wiped on every path
  // Declared outside the try so the handler can reach it. It stays empty when RegisterProviders
  // raises, as that call has then removed its own additions.
  ProviderList providers;
  // Set only after the locator was added, so the handler never removes one that was not
  // registered.
  LocatorPtr added;
  try {
    const auto status = cache.Read(platform, version, sha256, encrypted);
    // Nothing has been registered at this point, so leaving here needs no undo.
    if (status != ResourceSecurityCatalogCacheReadStatus::Hit) {
      ResourceSecurityFlowTrace::Step(
          "ACTIVE_CACHE_UNAVAILABLE",
          fmt::format("原 Active 密文缓存不存在或摘要失效，无法恢复。resourceVersion={}, status={}",
                      version, ResourceSecurityCatalogCacheReadStatusName(status)));
      return false;
    }
    const SecureBytes no_key;
    // Both choices are named objects, so this binds a reference and makes no further copy of the
    // key.
    const SecureBytes& key = s.master_key ? *s.master_key : no_key;
    plain = ResourceSecurityCrypto::DecryptCatalog(*encrypted, key, s.key_epoch, version);
    const host::assets::ContentCatalogData data =
        ParseCatalogData(plain, "Previous Active Catalog cache");
    // Removes what it added itself when it fails.
    providers = RegisterProviders(data, key, s.key_epoch, version, false);
    ConfigureAssetsRuntimeProviders(data);
    LocatorPtr locator = data.CreateLocator();
    if (!locator)
      throw InvalidDataException("Previous Active Catalog locator creation returned null.");
    Assets::AddResourceLocator(locator);
    added = locator;
    // Registration with false let existing encrypted providers accept this version beside their
    // own. This narrows them: a provider accepting "1.0.0" and "1.1.0" accepts only "1.1.0" once
    // that version is restored.
    ConfigureActiveProviderConfiguration(version);
    s.locator = locator;
    s.active_resource_version = version;
    s.active_catalog_sha256 = sha256;
    // The old locator goes only after the new one is registered, so there is no moment without a
    // catalog locator.
    if (remembered) Assets::RemoveResourceLocator(remembered);
    ResourceSecurityFlowTrace::Step(
        "ACTIVE_CATALOG_RESTORED",
        "原 Active 密文 Catalog 已从本地缓存恢复并替换包内 Locator。resourceVersion=" + version +
            ", locatorId=" + locator->LocatorId());
    return true;
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    // Undone in reverse: the locator first, then the providers it relies on, then the
    // configuration of the remaining providers, which registration or the narrowing above may have
    // changed.
    if (added) Quietly([&] { Assets::RemoveResourceLocator(added); });
    Quietly([&] { RemoveProviders(providers); });
    Quietly([] { RestoreBaselineProviderConfiguration(); });
    // The coordinator points again at the locator that was mounted on entry.
    s.locator = remembered;
    ResourceSecurityFlowTrace::Step("ACTIVE_CACHE_UNAVAILABLE",
                                    "原 Active 密文 Catalog 恢复失败。resourceVersion=" + version +
                                        ", errorType=" + host::ErrorTypeName(error));
    return false;
  }
}

}  // namespace corvane::security
