// The target decision: which catalog the process runs on after the baseline, committed as the
// active state, with the rollback of everything it did when a step fails.
#include <fmt/format.h>

#include <exception>
#include <functional>
#include <optional>

#include "host/assets/assets.h"
#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/log/log.h"
#include "security/resource_security_catalog_coordinator.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/resource_security_runtime_config.h"
#include "startup/startup_remote_config.h"
#include "startup/startup_shell_config_runtime.h"

namespace corvane::security {
namespace {

using host::InvalidDataException;
using host::assets::Assets;
using startup::ResourceSecurityFlowTrace;
using startup::ResourceSecurityRuntimeConfig;
using startup::StartupShellConfigRuntime;
using Coordinator = ResourceSecurityCatalogCoordinator;
using Result = Coordinator::Result;

constexpr char kNotReadyMessage[] = "目标 Catalog 激活前随包基线未就绪。";

// Holds the test hook, empty by default. Being a function-local static, it is built on first use
// and is shared by the setter and the fault points.
std::function<void(std::string_view)>& TargetFault() {
  static std::function<void(std::string_view)> fault;
  return fault;
}
// Does nothing without a hook. A hook that throws makes the surrounding step fail at exactly this
// point, and the exception takes the same way to the rollback as a real error.
void FaultPoint(std::string_view point) {
  if (const auto& fault = TargetFault()) fault(point);
}

}  // namespace

// The journal of one decision. DecideTargetAsync notes here each effect that would have to be
// undone, and FailTarget reads it back. It lives in the frame of TryActivateTargetAsync, so it
// outlasts an exception that ends the inner task.
struct ResourceSecurityCatalogCoordinator::TargetDecision {
  std::string previous_active_version;
  LocatorPtr starting_locator;
  std::optional<ResourceSecurityCatalogCache> cache;
  std::optional<ResourceSecurityActiveCatalogState> previous_state;
  // True when the state on disk was read and agrees with the running configuration. It does not
  // decide whether the target may be activated; commit and restore receive it along with the
  // previous state.
  bool previous_state_proven = false;
  std::optional<PreparedCatalog> target_catalog;
  // The providers RegisterProviders returned for the target, which a rollback has to take out
  // again.
  ProviderList target_providers;
  LocatorPtr target_locator;
  bool committed = false;
  // Set from the removal's own return value, so a rollback does not register a starting locator
  // that was never taken out.
  bool starting_locator_removed = false;

  // Gives null when no earlier state was read, the form in which commit and restore take "none".
  const ResourceSecurityActiveCatalogState* PreviousState() const {
    return previous_state ? &*previous_state : nullptr;
  }
};

// Runs the decision once per process state. Later callers get the stored result, callers during a
// running decision wait frame by frame for it, and the errors of DecideTargetAsync are turned into
// a rollback by FailTarget.
host::tasks::Task<Result> Coordinator::TryActivateTargetAsync(
    std::shared_ptr<const startup::StartupRemoteConfig> remote_config) {
  State& s = S();
  if (s.target_prepared) co_return s.target_result;
  if (s.target_preparing) {
    while (s.target_preparing) co_await host::tasks::NextFrame();
    co_return s.target_result;
  }
  // Returned without being stored and before the preparing flag is set, so a call made once the
  // baseline is mounted still gets a real decision.
  if (!IsReady())
    co_return Result::Failed(kNotReadyMessage, true,
                             StartupShellConfigRuntime::PackagedResourceVersion());

  // Taken before the first suspension. A reset during the download changes the state's generation,
  // and the comparison with this value then keeps the old decision from writing into the new
  // state.
  const std::uint64_t generation = s.generation;
  s.target_preparing = true;
  // Cleared however the decision ends, also when its frame is torn down.
  struct Preparing {
    std::uint64_t generation;
    // Compares generations because a decision started after a reset may have set the flag for
    // itself; clearing it here would let a further caller start a second one beside it.
    ~Preparing() {
      if (S().generation == generation) S().target_preparing = false;
    }
  } preparing{generation};

  TargetDecision d;
  // Read before anything is committed, since a commit changes the active version and the rollback
  // needs the one from before.
  d.previous_active_version = StartupShellConfigRuntime::ActiveResourceVersion();
  d.starting_locator = s.locator;
  Result result;
  std::exception_ptr error;
  try {
    result = co_await DecideTargetAsync(d, std::move(remote_config));
  } catch (...) {
    // Kept for use after the handler, so that clearing the catalog and checking the generation
    // happen in one place for both outcomes.
    error = std::current_exception();
  }
  if (d.target_catalog) d.target_catalog->Clear();
  // A reset while the download ran: the new state is not this decision's to write.
  if (s.generation != generation)
    co_return error ? Result::Failed(host::ErrorMessage(error), true) : result;
  if (!error) {
    s.target_result = result;
    s.target_prepared = true;
    co_return result;
  }
  try {
    // If the rollback itself throws, this caller sees the exception, but the decision still counts
    // as taken: later callers get the stored result and no second transaction starts on partly
    // restored state.
    result = FailTarget(d, error);
  } catch (...) {
    s.target_prepared = true;
    throw;
  }
  s.target_result = result;
  s.target_prepared = true;
  co_return result;
}

// Returns successful outcomes and reports every failure by throwing. It undoes nothing itself; it
// records its effects in the decision it was given and leaves the rollback to the caller.
host::tasks::Task<Result> Coordinator::DecideTargetAsync(
    TargetDecision& d, std::shared_ptr<const startup::StartupRemoteConfig> remote_config) {
  State& s = S();
  if (!remote_config) throw InvalidDataException("Target Catalog remote configuration is null.");
  const std::shared_ptr<ResourceSecurityRuntimeConfig> security =
      remote_config->GetResourceSecurityConfig();
  security->Validate();
  ResourceSecurityFlowTrace::Step("TARGET_CATALOG_PREPARE",
                                  "LoadingView 已绑定，开始严格目标 Catalog 决策。" +
                                      ResourceSecurityFlowTrace::DescribeMode(security->mode) +
                                      ", targetResourceVersion=" + remote_config->resVersion);
  const std::int32_t target_key_epoch = ResolveTargetKeyEpoch(security.get());
  // The target is opened with the master key and epoch of the baseline's session. With a baseline
  // at epoch 3 and a target at epoch 4 that key would not belong to the target, so the decision
  // stops before any download.
  if (target_key_epoch != s.key_epoch || security->mode != s.resource_security_mode)
    throw InvalidDataException(fmt::format(
        "Target Catalog security session does not match the verified baseline. baselineMode={}, "
        "targetMode={}, baselineKeyEpoch={}, targetKeyEpoch={}",
        s.resource_security_mode, security->mode, s.key_epoch, target_key_epoch));
  if (!s.master_key || s.master_key->size() != 32)
    throw InvalidDataException("Target Catalog activation has no current session master key.");

  const std::string platform = StartupShellConfigRuntime::PlatformSegment();
  // Created inside the decision so that the rollback can use it. Failures before this line leave
  // it empty, and a previous version other than the packaged one can then not be restored.
  d.cache.emplace(host::fs::PersistentDataPath());
  const auto status = d.cache->ReadActiveState(d.previous_state);
  // Each part must match. If the running configuration says 1.3.0 while the state file says 1.2.9,
  // or was written for another platform, mode or key epoch, the previous state counts as unproven.
  d.previous_state_proven =
      status == ResourceSecurityCatalogCacheReadStatus::Hit && d.previous_state &&
      !ResourceSecurityRuntimeConfig::NormalizeText(d.previous_active_version).empty() &&
      d.previous_state->platform == platform &&
      d.previous_state->resourceVersion == d.previous_active_version &&
      d.previous_state->mode == security->mode && d.previous_state->keyEpoch == target_key_epoch;

  auto commit = [&](std::string_view version, std::string_view sha256) {
    CommitActiveState(*d.cache, version, sha256, *security, d.previous_active_version,
                      d.PreviousState(), d.previous_state_proven);
    // Reached only when CommitActiveState returns. If it throws, the flag stays false and
    // FailTarget does not call the snapshot restore.
    d.committed = true;
  };
  // Changes the version and digest in memory and leaves the locator alone, because the baseline's
  // locator is the one already mounted.
  auto use_baseline = [&] {
    s.active_resource_version = s.baseline_resource_version;
    s.active_catalog_sha256 = s.baseline_catalog_sha256;
  };

  // Handled before the remote version is parsed, so an invalid or different resVersion has no
  // influence in this mode. The baseline is still committed, which replaces whatever active
  // version was on disk.
  if (security->mode == 2) {
    if (ResourceSecurityRuntimeConfig::NormalizeText(s.baseline_resource_version).empty() ||
        ResourceSecurityRuntimeConfig::NormalizeText(s.baseline_catalog_sha256).empty())
      throw InvalidDataException(
          "Packaged mode has no verified baseline resource version or catalog digest.");
    ResourceSecurityFlowTrace::Step(
        "MODE2_PACKAGED_ONLY",
        "mode=2 仅使用已验证随包基线，忽略 GM resVersion/catalogSha256，不请求目标 "
        "catalog.enc。resourceVersion=" +
            s.baseline_resource_version);
    commit(s.baseline_resource_version, s.baseline_catalog_sha256);
    use_baseline();
    co_return Result::Succeeded(
        true, s.baseline_resource_version, false,
        "mode=2 仅使用随包基线 Catalog，忽略 GM 目标版本，不请求远端 Catalog。");
  }

  std::string target, packaged, effective;
  if (!StartupShellConfigRuntime::TryNormalizeResourceVersion(remote_config->resVersion, target) ||
      !StartupShellConfigRuntime::TryNormalizeResourceVersion(
          StartupShellConfigRuntime::PackagedResourceVersion(), packaged) ||
      !StartupShellConfigRuntime::TryNormalizeResourceVersion(
          StartupShellConfigRuntime::EffectiveActiveResourceVersion(), effective))
    throw InvalidDataException("Packaged, Active or Target resource version is invalid.");
  // Both values are later tested for zero or not zero, never for their sign. A target 1.2.0 below
  // a packaged 1.2.3 therefore takes the same path as a 1.3.0 above it.
  int to_active = 0, to_packaged = 0;
  if (!StartupShellConfigRuntime::TryCompareResourceVersions(target, effective, to_active) ||
      !StartupShellConfigRuntime::TryCompareResourceVersions(target, packaged, to_packaged))
    throw InvalidDataException("Packaged, Active or Target resource version comparison failed.");
  ResourceSecurityFlowTrace::Step(
      "RESOURCE_VERSION_DECISION",
      fmt::format("Packaged={}, Active={}, EffectiveActive={}, Target={}, targetToActive={}, "
                  "targetToPackaged={}",
                  packaged,
                  ResourceSecurityRuntimeConfig::NormalizeText(d.previous_active_version).empty()
                      ? std::string("empty")
                      : d.previous_active_version,
                  effective, target, to_active, to_packaged));

  // Target, packaged and effective version all agree, for example 1.2.3 each, so nothing has to be
  // written to disk.
  if (to_packaged == 0 && to_active == 0) {
    ResourceSecurityFlowTrace::Step(
        "EQUAL_USE_PACKAGED",
        "Target 与 EffectiveActive、Packaged 严格相等，复用已验证包内 Catalog，不请求 "
        "CDN。resourceVersion=" +
            packaged);
    use_baseline();
    co_return Result::Succeeded(true, s.baseline_resource_version, false,
                                "Target == EffectiveActive == Packaged，复用随包基线 Catalog。");
  }
  // The target is the packaged version but another one is active, for example packaged 1.2.3 and
  // active 1.3.0. The change is committed first, so a failed write leaves the values in memory
  // untouched.
  if (to_packaged == 0) {
    ResourceSecurityFlowTrace::Step(
        "TARGET_RESTORE_PACKAGED",
        "GM Target 指向包内版本，按授权还原到随包 Catalog。resourceVersion=" + packaged);
    commit(packaged, s.baseline_catalog_sha256);
    use_baseline();
    co_return Result::Succeeded(true, s.baseline_resource_version, true,
                                "Target 已校验为包内版本，Active 已提交为 Packaged。");
  }

  // Asked for this late because the branches above use the baseline's own digest and work without
  // an announced one.
  if (!ResourceSecurityRuntimeConfig::IsSha256(security->catalogSha256))
    throw InvalidDataException(fmt::format(
        "Target Catalog catalogSha256 is required when Target differs from Packaged. mode={}, "
        "resourceVersion={}",
        security->mode, target));
  d.target_catalog.emplace(
      co_await LoadTargetCatalogAsync(*d.cache, remote_config, security, target));
  const host::assets::ContentCatalogData& data = d.target_catalog->Data();
  ResourceSecurityFlowTrace::Step(
      "TARGET_CATALOG_DECRYPTED",
      fmt::format("目标 catalog.enc 已完成摘要、AEAD 和 JSON 结构校验。locatorId={}, "
                  "providerData={}, resourceVersion={}",
                  data.LocatorId, data.ResourceProviderData.size(), target));
  // Registered before the locator, so that no location of the target can be found while its
  // provider is still missing.
  d.target_providers = RegisterProviders(data, *s.master_key, s.key_epoch, target, false);
  ResourceSecurityFlowTrace::Step(
      "TARGET_BUNDLE_PROVIDERS_READY",
      fmt::format(
          "目标密文 Bundle Provider 已注册，仍保留旧 Locator 以便事务回滚。newProviders={}, "
          "resourceVersion={}",
          d.target_providers.size(), target));
  ConfigureAssetsRuntimeProviders(data);
  LocatorPtr locator = data.CreateLocator();
  if (!locator) throw InvalidDataException("Target Catalog locator creation returned null.");
  Assets::AddResourceLocator(locator);
  // From here until the swap both locators are registered, so a failure has to take out the new
  // one and nothing else.
  d.target_locator = locator;
  ResourceSecurityFlowTrace::Step(
      "TARGET_LOCATOR_REGISTERED",
      "目标密文 Locator 已注册，旧 Locator 尚未移除。locatorId=" + locator->LocatorId());
  // The active state goes to disk before the coordinator switches. A failure up to here finds the
  // old locator still mounted; a later one must restore the disk as well, which the committed flag
  // tells FailTarget.
  commit(target, security->catalogSha256);
  FaultPoint("committed");
  s.locator = locator;
  s.active_resource_version = target;
  s.active_catalog_sha256 = security->catalogSha256;
  if (d.starting_locator)
    d.starting_locator_removed = Assets::RemoveResourceLocator(d.starting_locator);
  FaultPoint("baseline-locator-removed");
  // The activated flag is false when the target was the effective version already, as on a later
  // start with 1.3.0 active and 1.3.0 announced.
  co_return Result::Succeeded(
      false, target, to_active != 0,
      fmt::format(
          "mode={} 目标密文 Catalog 已校验、缓存并提交 Active。keyEpoch={}, resourceVersion={}",
          security->mode, s.key_epoch, target));
}

// Undoes the journal without suspending, then chooses what the process runs on: the previous
// active catalog, or the packaged baseline when there was no other. It reports failure when a
// previous version that is not the packaged one cannot be restored.
Result Coordinator::FailTarget(TargetDecision& d, const std::exception_ptr& error) {
  State& s = S();
  const std::string message = host::ErrorMessage(error);
  ResourceSecurityFlowTrace::Step("TARGET_CATALOG_FAILURE",
                                  "目标 Catalog 事务失败，开始恢复原 Active。errorType=" +
                                      host::ErrorTypeName(error) + ", message=" + message);
  if (d.target_locator) Assets::RemoveResourceLocator(d.target_locator);
  // Failed after the swap: the starting locator serves again until a restore replaces it.
  if (d.starting_locator_removed) Assets::AddResourceLocator(d.starting_locator);
  if (d.committed && d.cache) {
    // A failed restore is logged and not passed on, so that the providers, the locator and the
    // version in memory are still put back.
    try {
      RestoreActiveStateSnapshot(*d.cache, d.previous_active_version, d.PreviousState(),
                                 d.previous_state_proven);
    } catch (...) {
      host::log::Error(
          "[ResourceSecurity.Flow] ACTIVE_STATE_ROLLBACK_FAILED: commit rollback failed. error=" +
          host::ErrorMessage(std::current_exception()));
    }
  }
  // Follows the removal of the target's locator, so no registered target location is left pointing
  // at a provider that is gone.
  RemoveProviders(std::move(d.target_providers));
  RestoreBaselineProviderConfiguration();
  // The baseline is put in place first, so the state is consistent whether or not the restore
  // below succeeds.
  s.locator = d.starting_locator;
  s.active_resource_version = s.baseline_resource_version;
  s.active_catalog_sha256 = s.baseline_catalog_sha256;

  const bool has_previous =
      !ResourceSecurityRuntimeConfig::NormalizeText(d.previous_active_version).empty();
  int to_packaged = 0;
  // With no previous version nothing is compared and the baseline is used. A previous 1.3.0 over a
  // packaged 1.2.3 leads to a restore, a previous 1.2.3 to the baseline, and a version that cannot
  // be compared to a failure.
  const bool compared =
      has_previous && StartupShellConfigRuntime::TryCompareResourceVersions(
                          d.previous_active_version,
                          StartupShellConfigRuntime::PackagedResourceVersion(), to_packaged);
  if (compared && to_packaged != 0 && d.cache &&
      TryRestoreActiveCatalog(*d.cache, d.previous_active_version, d.PreviousState(),
                              d.previous_state_proven))
    return Result::Succeeded(false, s.active_resource_version, false,
                             "目标 Catalog 失败，已恢复原 Active Catalog：" + message);
  if (has_previous && !(compared && to_packaged == 0))
    return Result::Failed("目标 Catalog 失败且原 Active 无法恢复，阻断 CodePack：" + message, true,
                          s.baseline_resource_version);
  s.active_resource_version = s.baseline_resource_version;
  s.active_catalog_sha256 = s.baseline_catalog_sha256;
  return Result::Succeeded(
      true, s.baseline_resource_version, false,
      "目标 Catalog 失败，原 Active 为包内版本，继续使用已验证基线：" + message);
}

std::int32_t Coordinator::ResolveTargetKeyEpoch(const ResourceSecurityRuntimeConfig* security) {
  const State& s = S();
  if (!security) throw InvalidDataException("Target Catalog security configuration is missing.");
  // Mode 2 takes the epoch from the packaged profile, not from the remote configuration, and
  // accepts it only if it is positive and equals the epoch of the current session.
  if (security->mode == 2) {
    if (s.profile && s.profile->keyEpoch > 0 && s.profile->keyEpoch == s.key_epoch)
      return s.profile->keyEpoch;
    throw InvalidDataException("Target Catalog mode=2 has no verified packaged key epoch.");
  }
  if (security->keyEpoch > 0) return security->keyEpoch;
  throw InvalidDataException(
      fmt::format("Target Catalog security key epoch is invalid. mode={}", security->mode));
}

// Refers to the live state and is no copy. Until a decision is stored it shows the state's initial
// value, also after a call that was refused because the baseline was not ready.
const Result& Coordinator::TargetResult() { return S().target_result; }

// The hook stays in place until it is replaced; an empty function switches the fault points off
// again.
void Coordinator::SetTargetFaultForTest(std::function<void(std::string_view)> fault) {
  TargetFault() = std::move(fault);
}

}  // namespace corvane::security
