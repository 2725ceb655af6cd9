// The locator refresh after code load: the active catalog's locator was built while only the
// app's own code was loaded, so resource types of the code pack stood as the root type. Once the
// code pack is loaded, the same encrypted catalog is read again, proven, decrypted and turned
// into a new locator, which is swapped in within one frame with a reverse-order rollback.
#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <unordered_set>

#include "host/assets/assets.h"
#include "host/engine/time.h"
#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/log/log.h"
#include "host/text.h"
#include "security/resource_security_catalog_coordinator.h"
#include "security/resource_security_crypto.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/startup_shell_config_runtime.h"

namespace corvane::security {
namespace {

using host::InvalidDataException;
using host::InvalidOperationException;
using host::assets::Assets;
using host::crypto::SecureBytes;
using startup::ResourceSecurityFlowTrace;
using Coordinator = ResourceSecurityCatalogCoordinator;
using Result = Coordinator::Result;

// Goes in front of the error text in the failed Result. The trace step gets the bare message.
constexpr std::string_view kRefreshFailurePrefix = "当前 Catalog Locator 类型刷新失败：";
constexpr std::string_view kRefreshSource = "Current Catalog runtime type refresh";

// Runs one rollback step and swallows whatever it throws, so that the steps after it still run. An
// exception escaping from the noexcept rollback would end the process.
template <class F>
void Quietly(F&& f) noexcept {
  try {
    f();
  } catch (...) {
  }
}

// Overwrites both arrays with zeros however the transaction is left.
struct ClearOnExit {
  // Held by reference, so the guard clears the bytes the arrays hold at the end, not those they
  // held when it was made. It must be declared after both arrays, so that it is destroyed before
  // them.
  SecureBytes& encrypted;
  SecureBytes& plain;
  ~ClearOnExit() {
    Coordinator::ClearBytes(encrypted);
    Coordinator::ClearBytes(plain);
  }
};

}  // namespace

// Records how far the swap has come. Each flag is set only after its step has returned, so a step
// that threw is not undone as if it had happened.
struct ResourceSecurityCatalogCoordinator::RefreshTransaction {
  LocatorPtr old_locator;
  LocatorPtr candidate_locator;
  bool candidate_registered = false;
  bool initialization_operation_replaced = false;
  bool old_locator_removed = false;
  bool transaction_committed = false;
  // The operation displaced by the swap. It stays unreleased until the other steps are done,
  // because a rollback needs it valid.
  LocatorHandle previous_initialization_operation;
};

// Runs the refresh once per state generation and shares the outcome. The first caller does the
// work, callers arriving meanwhile wait frame by frame, and later callers get the stored result.
// Errors of the core come back as a failed Result, not as an exception.
host::tasks::Task<Result> Coordinator::RefreshActiveLocatorAfterRuntimeAssembliesLoadedAsync() {
  State& s = S();
  // A stored failure is returned here too, so a failed refresh is not tried again while this state
  // lasts.
  if (s.runtime_type_refresh_prepared) co_return s.runtime_type_refresh_result;
  if (s.runtime_type_refresh_preparing) {
    while (s.runtime_type_refresh_preparing) co_await host::tasks::NextFrame();
    co_return s.runtime_type_refresh_result;
  }

  // Noted before the first suspension. A different number later means that the state was reset
  // while this refresh was waiting.
  const std::uint64_t generation = s.generation;
  s.runtime_type_refresh_preparing = true;
  // Cleared however the refresh ends, also when its frame is torn down.
  struct Preparing {
    std::uint64_t generation;
    // The generation check keeps a refresh from before a reset from clearing the flag of one
    // started after it.
    ~Preparing() {
      if (S().generation == generation) S().runtime_type_refresh_preparing = false;
    }
  } preparing{generation};

  // The refresh never changes the active version.
  const std::string active_version = s.active_resource_version;
  // Decides where the bytes are read from: the packaged file if the active version is still the
  // baseline version, otherwise the catalog cache.
  const bool used_packaged_catalog = active_version == s.baseline_resource_version;
  ResourceSecurityFlowTrace::Step(
      "ACTIVE_CATALOG_LOCATOR_REFRESH_BEGIN",
      fmt::format("开始在热更程序集加载后刷新当前 Catalog Locator。resourceVersion={}, packaged={}",
                  active_version, host::text::BoolText(used_packaged_catalog)));
  Result result;
  std::exception_ptr error;
  try {
    result = co_await RefreshActiveLocatorCoreAsync(used_packaged_catalog);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    const std::string message = host::ErrorMessage(error);
    result = Result::Failed(std::string(kRefreshFailurePrefix) + message, used_packaged_catalog,
                            active_version);
    // A reset while the refresh was suspended: the new state is not this refresh's to write.
    if (s.generation != generation) co_return result;
    ResourceSecurityFlowTrace::Step(
        "ACTIVE_CATALOG_LOCATOR_REFRESH_FAILED",
        "当前 Catalog Locator 类型刷新失败并阻断动态初始化。"
        "resourceVersion=" +
            active_version + ", errorType=" + host::ErrorTypeName(error) + ", message=" + message);
  }
  // The same check for the success path: a result that belongs to a superseded state goes to its
  // caller but is not stored.
  if (s.generation != generation) co_return result;
  // Stores success and failure alike. Once the prepared flag is set, callers get this value
  // without running the core.
  s.runtime_type_refresh_result = result;
  s.runtime_type_refresh_preparing = false;
  s.runtime_type_refresh_prepared = true;
  co_return result;
}

// Does the work in two phases. Loading, checking and building the new locator change nothing
// shared, so an error there leaves the old locator in service. The swap then changes the asset
// system step by step, with each step noted in the transaction for the rollback.
host::tasks::Task<Result> Coordinator::RefreshActiveLocatorCoreAsync(bool used_packaged_catalog) {
  State& s = S();
  // Both earlier decisions must be finished and successful, since the refresh reuses the version,
  // digest and key they settled on.
  if (!s.prepared || !s.result.Success() || !s.target_prepared || !s.target_result.Success())
    throw InvalidOperationException(
        "Current Catalog decision is not ready for runtime type refresh.");
  // Everything the later steps dereference or compare with is checked up front. Epochs start at 1,
  // so a key epoch of 0 is refused.
  if (!s.locator || !s.master_key || s.master_key->empty() || s.key_epoch < 1 ||
      host::text::IsBlank(s.active_resource_version) ||
      host::text::IsBlank(s.active_catalog_sha256))
    throw InvalidOperationException(
        "Current Catalog security state is incomplete for runtime type refresh.");

  const std::uint64_t generation = s.generation;
  RefreshTransaction t;
  t.old_locator = s.locator;
  host::engine::Stopwatch refresh_watch = host::engine::Stopwatch::StartNew();
  SecureBytes encrypted_catalog;
  SecureBytes catalog_bytes;
  // Declared after the arrays so that it is destroyed first and still finds them alive. It covers
  // the normal return, exceptions and a torn-down frame.
  const ClearOnExit clear{encrypted_catalog, catalog_bytes};
  // Lives outside the try block because the handling after it must still be able to return success
  // once the swap is committed.
  Result committed_result;
  std::exception_ptr error;
  try {
    encrypted_catalog = co_await LoadActiveCatalogForRuntimeTypeRefreshAsync(used_packaged_catalog);
    // The load can suspend, so a reset may have happened meanwhile. Going on would mix the old
    // bytes with the new state's digest and key.
    if (s.generation != generation)
      throw InvalidOperationException("Resource security Catalog Locator refresh was reset.");

    // The digest is taken over the encrypted bytes and compared before decryption, so other
    // content than the active catalog's never reaches the decryption or the parser.
    const std::string actual = ResourceSecurityCrypto::ComputeSha256Hex(encrypted_catalog);
    if (!host::text::EqualsIgnoreAsciiCase(actual, s.active_catalog_sha256))
      throw InvalidDataException(
          "Current Catalog SHA-256 mismatch during runtime type refresh. expected=" +
          s.active_catalog_sha256 + ", actual=" + actual);
    catalog_bytes = ResourceSecurityCrypto::DecryptCatalog(encrypted_catalog, *s.master_key,
                                                           s.key_epoch, s.active_resource_version);
    const host::assets::ContentCatalogData catalog =
        ParseCatalogData(catalog_bytes, kRefreshSource);
    const std::string old_id = t.old_locator->LocatorId();
    // The refresh may change how types resolve but not the locator's identity. The id is checked
    // here in the parsed data and again below on the finished locator.
    if (catalog.LocatorId != old_id)
      throw InvalidDataException(
          "Current Catalog locator id changed during runtime type refresh. expected=" + old_id +
          ", actual=" + catalog.LocatorId);
    ValidateRegisteredProviders(catalog);
    // Counted on the old and the new locator for the result text and the trace. The numbers are
    // not compared, so an unchanged count does not fail the refresh.
    const std::int32_t old_object_location_count = CountObjectResourceLocations(t.old_locator);
    t.candidate_locator = catalog.CreateLocator();
    if (!t.candidate_locator)
      throw InvalidDataException("Current Catalog runtime type refresh returned a null Locator.");
    if (t.candidate_locator->LocatorId() != old_id)
      throw InvalidDataException("Refreshed Catalog locator id is inconsistent. expected=" +
                                 old_id + ", actual=" + t.candidate_locator->LocatorId());
    const std::int32_t new_object_location_count =
        CountObjectResourceLocations(t.candidate_locator);

    co_await host::tasks::SwitchToMainThread();
    // Stopped before the swap, so the reported cost covers loading, checking and building, but not
    // the swap.
    refresh_watch.Stop();
    const std::int64_t cost_ms = refresh_watch.ElapsedMilliseconds();
    // Built before the swap, so that formatting can't throw between its steps and the success
    // value is ready if something fails after the commit.
    committed_result = Result::Succeeded(
        used_packaged_catalog, s.active_resource_version, s.target_result.TargetActivated(),
        fmt::format("当前 Catalog Locator 类型刷新完成。objectLocationsBefore={}, "
                    "objectLocationsAfter={}, costMs={}",
                    old_object_location_count, new_object_location_count, cost_ms));

    // The swap: no await from here to the commit, so it happens within this frame.
    Assets::AddResourceLocator(t.candidate_locator);
    t.candidate_registered = true;
    ThrowIfRefreshFault(RefreshFault::AfterCandidateRegistered);
    // Returns the displaced operation unreleased. If the call throws, the flag below stays false
    // and the rollback leaves the operation alone.
    t.previous_initialization_operation = ReplaceAssetsInitializationLocator(t.candidate_locator);
    t.initialization_operation_replaced = true;
    ThrowIfRefreshFault(RefreshFault::AfterInitializationReplaced);
    // Has no flag of its own, because the rollback always writes the old locator back.
    s.locator = t.candidate_locator;
    ThrowIfRefreshFault(RefreshFault::AfterLocatorReplaced);
    // Removed only after the new locator is registered and in use, so there is no moment without a
    // registered locator for this catalog.
    Assets::RemoveResourceLocator(t.old_locator);
    t.old_locator_removed = true;
    ThrowIfRefreshFault(RefreshFault::AfterOldLocatorRemoved);
    // The old operation can't be restored after this, so the release comes after the other steps
    // that might need a rollback.
    ReleaseAssetsInitializationOperation(t.previous_initialization_operation);
    // From here the new locator is there to stay, so it no longer counts as something to remove.
    t.candidate_registered = false;
    t.transaction_committed = true;

    // Lies behind the commit, so an error here or in the trace step ends in the warning below and
    // not in a rollback.
    ThrowIfRefreshFault(RefreshFault::InDiagnostics);
    ResourceSecurityFlowTrace::Step(
        "ACTIVE_CATALOG_LOCATOR_REFRESH_COMMITTED",
        fmt::format("当前 Catalog Locator 已在动态初始化前完成类型刷新。resourceVersion={}, "
                    "locatorId={}, objectLocationsBefore={}, objectLocationsAfter={}, costMs={}",
                    s.active_resource_version, t.candidate_locator->LocatorId(),
                    old_object_location_count, new_object_location_count, cost_ms));
    co_return committed_result;
  } catch (...) {
    error = std::current_exception();
  }
  // After the commit the old operation is gone and the new locator serves, so an error is only
  // logged and the caller still gets success.
  if (t.transaction_committed) {
    host::log::Warning(
        "[ResourceSecurity] Catalog Locator refresh committed, but post-commit diagnostics "
        "failed. errorType=" +
        host::ErrorTypeName(error));
    co_return committed_result;
  }
  // Nothing of a superseded refresh was swapped in; the state belongs to the reset now.
  if (s.generation == generation) RollBackRefresh(t);
  // Passes the original error on to the caller above, which turns it into the failed Result.
  std::rethrow_exception(error);
}

// Undoes the noted steps from last to first. If the swap stopped right after the operation was
// replaced, the first step is skipped, the old operation is restored, and then the new locator is
// removed.
void Coordinator::RollBackRefresh(RefreshTransaction& t) noexcept {
  if (t.old_locator_removed && t.old_locator)
    Quietly([&] { Assets::AddResourceLocator(t.old_locator); });
  if (t.initialization_operation_replaced)
    Quietly([&] { RestoreAssetsInitializationOperation(t.previous_initialization_operation); });
  if (t.candidate_registered && t.candidate_locator)
    Quietly([&] { Assets::RemoveResourceLocator(t.candidate_locator); });
  // Needs no flag: if the locator had not been replaced yet, this writes back the value already
  // there.
  S().locator = t.old_locator;
}

// Fetches the encrypted bytes only. The core checks their digest, whichever source they came from.
host::tasks::Task<SecureBytes> Coordinator::LoadActiveCatalogForRuntimeTypeRefreshAsync(
    bool used_packaged_catalog) {
  const State& s = S();
  if (used_packaged_catalog) {
    // With the packaged version active, both recorded digests must agree. Otherwise the state
    // contradicts itself and the file is not read.
    if (!host::text::EqualsIgnoreAsciiCase(s.active_catalog_sha256, s.baseline_catalog_sha256))
      throw InvalidDataException(
          "Packaged Catalog digest is inconsistent with the active Catalog state.");
    co_return co_await LoadRuntimeFileAsync(std::string(PackagedCatalogFileName));
  }
  const ResourceSecurityCatalogCache cache(host::fs::PersistentDataPath());
  std::optional<SecureBytes> bytes;
  const ResourceSecurityCatalogCacheReadStatus status =
      cache.Read(startup::StartupShellConfigRuntime::PlatformSegment(), s.active_resource_version,
                 s.active_catalog_sha256, bytes);
  // A hit with no bytes counts as unavailable, like any other status.
  if (status == ResourceSecurityCatalogCacheReadStatus::Hit && bytes && !bytes->empty())
    co_return std::move(*bytes);
  // Bytes that came back without being accepted are zeroed before the throw, as the core's guard
  // does not reach this local.
  if (bytes) ClearBytes(*bytes);
  throw InvalidDataException(
      fmt::format("Current active Catalog cache is unavailable during runtime type refresh. "
                  "resourceVersion={}, status={}",
                  s.active_resource_version, ResourceSecurityCatalogCacheReadStatusName(status)));
}

// Runs before the locator is built, so a Provider that isn't registered stops the refresh while
// nothing has been swapped. Blank ids are skipped, but an empty list is an error.
void Coordinator::ValidateRegisteredProviders(const host::assets::ContentCatalogData& catalog) {
  if (catalog.ProviderIds.empty())
    throw InvalidDataException("Current Catalog runtime type refresh has no ProviderId list.");
  for (const std::string& id : catalog.ProviderIds)
    if (!host::text::IsBlank(id) && !FindProvider(id))
      throw InvalidDataException(
          "Current Catalog runtime type refresh found an unregistered ProviderId. id=" + id);
}

// Counts distinct locations whose type is the root object type. A location listed under two keys
// counts once, since it is recognised by its address.
std::int32_t Coordinator::CountObjectResourceLocations(const LocatorPtr& locator) {
  const auto* map = dynamic_cast<const host::assets::ResourceLocationMap*>(locator.get());
  // Not a location map, or a null locator: -1 sets "can't be counted" apart from a true count of
  // 0.
  if (!map) return -1;
  std::unordered_set<const host::assets::ResourceLocation*> seen;
  std::int32_t count = 0;
  for (const auto& [key, locations] : map->Locations())
    for (const host::assets::LocationPtr& location : locations)
      if (location && seen.insert(location.get()).second &&
          location->ResourceType() == host::assets::asset_types::Object &&
          count < std::numeric_limits<std::int32_t>::max())
        ++count;
  return count;
}

// Returns a reference into the shared state, so what it shows changes when a refresh stores its
// result.
const Result& Coordinator::RuntimeTypeRefreshResult() { return S().runtime_type_refresh_result; }

// Throws at the one point chosen in the state. The points sit right after the steps of the swap,
// so a test can stop it at each stage and check the rollback.
void Coordinator::ThrowIfRefreshFault(RefreshFault point) {
  if (S().refresh_fault == point)
    throw host::IOException("Catalog Locator refresh fault injected by a test.");
}

}  // namespace corvane::security
