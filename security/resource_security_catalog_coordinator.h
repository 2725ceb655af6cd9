// The process-wide owner of the encrypted asset catalog. It mounts the packaged "catalog.enc" as
// the baseline: decrypted in memory with the master key of the configured key mode, its
// encrypted bundle providers registered and configured, its locator and the dynamic locator
// registered, and the asset system marked initialised with that locator, so the asset system's
// own initialisation never runs and no plaintext catalog is ever read. It also owns the bridge
// into the asset system's internal state (reached through AssetsInternals): everything it
// replaces there is recorded and put back when the baseline fails or on ResetForTest.
//
//   auto result = co_await ResourceSecurityCatalogCoordinator::EnsureBaselineAsync(remote);
//
// The baseline runs once per process; its result, a failure included, is stored and handed to
// every later caller. A failed baseline leaves nothing of itself installed and no key material.
// Threading: main thread; the asynchronous operations are tasks resumed in the per-frame update.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/assets/assets_impl.h"
#include "host/assets/assets_internals.h"
#include "host/assets/content_catalog.h"
#include "host/assets/dynamic_resource_locator.h"
#include "host/assets/resource_manager.h"
#include "host/assets/resource_provider.h"
#include "host/crypto/crypto.h"
#include "host/tasks/task.h"
#include "security/resource_security_catalog_cache.h"
#include "security/resource_security_runtime_profile.h"
#include "security/resource_security_target_catalog_loader.h"
#include "startup/startup_assets_catalog_preparation_result.h"

namespace corvane::startup {
struct StartupRemoteConfig;
struct ResourceSecurityRuntimeConfig;
}  // namespace corvane::startup

namespace corvane::security {

class ResourceSecurityCatalogCoordinator {
 public:
  using Result = startup::StartupAssetsCatalogPreparationResult;
  using ProviderList = std::vector<std::shared_ptr<host::assets::IResourceProvider>>;
  using LocatorPtr = std::shared_ptr<host::assets::IResourceLocator>;
  using LocatorHandle = host::assets::InitializationOperationHandle;

  ResourceSecurityCatalogCoordinator() = delete;

  static constexpr std::string_view MainCatalogLocatorId = host::assets::kMainCatalogLocatorId;
  static constexpr std::string_view DynamicLocatorId = host::assets::kDynamicLocatorId;
  // Provider ids that begin with this text name encrypted bundle providers. Catalogs carry it as
  // data, so it keeps the text the packaging tools write.
  static constexpr std::string_view EncryptedProviderIdPrefix =
      "Corvane.Startup.Shell.Core.EncryptedAssetBundleProvider";
  static constexpr std::string_view PackagedCatalogFileName = "catalog.enc";

  // --- Baseline ---

  // The stored baseline result; the first call prepares it. Never raises.
  static host::tasks::Task<Result> EnsureBaselineAsync(
      std::shared_ptr<const startup::StartupRemoteConfig> remote_config);
  // The baseline is prepared, succeeded and its locator is present.
  static bool IsReady();
  // The preparation itself; raises at the first failure. Undoes only its providers and runtime
  // providers: the locators and the initialisation state are EnsureBaselineAsync's to undo.
  static host::tasks::Task<Result> PrepareBaselineAsync(
      std::shared_ptr<const startup::StartupRemoteConfig> remote_config);

  // --- Providers named by a decrypted catalog ---

  // Creates, configures and registers the providers the catalog names and checks that every
  // listed id is served; returns the providers this call created. With
  // `reset_existing_configuration`, encrypted providers already registered are configured anew;
  // without, they accept `resource_version` beside their versions. InvalidDataException at the
  // first broken rule, after removing the providers this call had added.
  static ProviderList RegisterProviders(const host::assets::ContentCatalogData& catalog,
                                        std::span<const std::uint8_t> master_key,
                                        std::int32_t key_epoch, std::string_view resource_version,
                                        bool reset_existing_configuration);
  // The first registered provider with that id (ordinal), or null.
  static std::shared_ptr<host::assets::IResourceProvider> FindProvider(
      std::string_view provider_id);
  static bool IsEncryptedProviderId(std::string_view provider_id);
  // Removes each from the asset system and from OwnedProviders, clearing its configuration.
  static void RemoveProviders(ProviderList providers);
  // An encrypted bundle provider forgets its key and versions; anything else is left alone.
  static void ClearProviderConfiguration(
      const std::shared_ptr<host::assets::IResourceProvider>& provider);
  // Every owned encrypted provider accepts exactly `resource_version` under the baseline's key
  // and epoch; nothing without a key or for a blank version.
  static void ConfigureActiveProviderConfiguration(std::string_view resource_version);
  static void RestoreBaselineProviderConfiguration();
  // Every provider the coordinator created and registered, in order of creation.
  static const ProviderList& OwnedProviders();

  // --- Shared helpers ---

  // The catalog in UTF-8 JSON plaintext. InvalidDataException `source` + " is empty." for no
  // bytes, `source` + " has no locator id." for a blank id; the parser's error for other text.
  static host::assets::ContentCatalogData ParseCatalogData(std::span<const std::uint8_t> bytes,
                                                           std::string_view source);
  // Removes every registered locator whose id is the main catalog's, `catalog_locator_id` or the
  // dynamic locator's.
  static void RemoveMainCatalogLocators(std::string_view catalog_locator_id);
  // A copy of "{runtime folder}/{file_name}". InvalidDataException for a blank name or one with
  // "..", "/" or "\" (before any request), a failed request or an empty file.
  static host::tasks::Task<host::crypto::SecureBytes> LoadRuntimeFileAsync(std::string file_name);
  // True for a blank `expected`, equal texts, or one being the other followed by "-" (ordinal).
  static bool IsCompatibleResourceVersion(std::string_view actual, std::string_view expected);
  static void ClearBytes(std::span<std::uint8_t> value) noexcept;
  // Wipes and drops the key copy; forgets the profile, epoch, mode, versions and digests.
  static void ClearSecurityState() noexcept;
  // Removes everything the coordinator installed and returns it to its initial state.
  static void ResetForTest();

  // --- Target catalog and active state (resource_security_catalog_coordinator_active_state.cc) --

  // The target catalog from the cache or the network, under the baseline's key and epoch
  // (ResourceSecurityTargetCatalogLoader).
  static host::tasks::Task<PreparedCatalog> LoadTargetCatalogAsync(
      ResourceSecurityCatalogCache cache,
      std::shared_ptr<const startup::StartupRemoteConfig> remote_config,
      std::shared_ptr<const startup::ResourceSecurityRuntimeConfig> security,
      std::string target_resource_version);
  // Makes the catalog active in both stores, "active.json" first and "ResVersion" second, under
  // the platform segment, the baseline's epoch and `security.mode`. When either write fails, both
  // stores are put back to the previous values and the error is raised unchanged; when that
  // rollback fails too, InvalidDataException names both errors, the rollback's as inner error.
  static void CommitActiveState(const ResourceSecurityCatalogCache& cache,
                                std::string_view resource_version, std::string_view catalog_sha256,
                                const startup::ResourceSecurityRuntimeConfig& security,
                                std::string_view previous_active_resource_version,
                                const ResourceSecurityActiveCatalogState* previous_active_state,
                                bool previous_active_state_available);
  // Writes a proven previous record back (deletes "active.json" otherwise), then restores the
  // stored version (a blank one deletes "ResVersion"). Raises what those writes raise.
  static void RestoreActiveStateSnapshot(
      const ResourceSecurityCatalogCache& cache, std::string_view previous_active_resource_version,
      const ResourceSecurityActiveCatalogState* previous_active_state,
      bool previous_active_state_available);
  // Re-mounts the cached catalog of `resource_version` in place of the mounted locator, when the
  // proven record names it under this platform, mode and epoch; every owned encrypted provider
  // then accepts only that version. False, with an ACTIVE_CACHE_UNAVAILABLE line and nothing of
  // the attempt left registered, when it cannot.
  static bool TryRestoreActiveCatalog(const ResourceSecurityCatalogCache& cache,
                                      std::string_view resource_version,
                                      const ResourceSecurityActiveCatalogState* active_state,
                                      bool active_state_available);

  // --- Target decision (resource_security_catalog_coordinator_target.cc) ---

  // Once per process: mounts the catalog of the remote configuration's resource version, keeps
  // or restores the packaged baseline, and commits what is active to "active.json" and
  // "ResVersion". A failure rolls back what it registered and committed, then re-mounts the
  // previous active catalog from the cache or stays on the baseline. The result is stored and
  // handed to every later caller; while the baseline is not ready nothing is stored. Raises only
  // what the rollback itself raises.
  static host::tasks::Task<Result> TryActivateTargetAsync(
      std::shared_ptr<const startup::StartupRemoteConfig> remote_config);
  // The key epoch the decision runs under: the packaged profile's for mode 2, the section's
  // otherwise. InvalidDataException when it is missing or not above 0.
  static std::int32_t ResolveTargetKeyEpoch(const startup::ResourceSecurityRuntimeConfig* security);
  static const Result& TargetResult();
  // Test seam: called at the named points of a target decision after its commit ("committed",
  // "baseline-locator-removed"); what it raises fails the decision there. ResetForTest clears it.
  static void SetTargetFaultForTest(std::function<void(std::string_view point)> fault);

  // --- Locator refresh after code load (resource_security_catalog_coordinator_refresh.cc) ---

  // Once per process, after the code pack's assemblies are loaded: rebuilds the active catalog's
  // locator from the same encrypted catalog, so that resource types of the loaded code resolve,
  // and swaps it in. The result, a failure included, is stored and handed to every later caller.
  // Never raises.
  static host::tasks::Task<Result> RefreshActiveLocatorAfterRuntimeAssembliesLoadedAsync();
  // Proves the active catalog's bytes against the active digest, checks its locator id and
  // providers, builds the candidate and swaps it in within one frame. A failure before the commit
  // rolls the swap back in reverse order and raises; after it, a failure is only a warning.
  static host::tasks::Task<Result> RefreshActiveLocatorCoreAsync(bool used_packaged_catalog);
  // The packaged "catalog.enc" when it is the active catalog, otherwise the cache hit of the
  // active version and digest; never a download. InvalidDataException when neither holds.
  static host::tasks::Task<host::crypto::SecureBytes> LoadActiveCatalogForRuntimeTypeRefreshAsync(
      bool used_packaged_catalog);
  // Every listed provider id is served already: the refresh registers none.
  // InvalidDataException for an empty list or the first id without a provider.
  static void ValidateRegisteredProviders(const host::assets::ContentCatalogData& catalog);
  // Distinct locations of the root Object type in a location map; -1 for null or another kind
  // of locator.
  static std::int32_t CountObjectResourceLocations(const LocatorPtr& locator);
  static const Result& RuntimeTypeRefreshResult();

  // --- Bridge into the asset system ---

  // The asset system's implementation object, cached. InvalidOperationException when its
  // accessor is missing or reads null.
  static host::assets::AssetsImpl* GetAssetsImplementation();
  // Null when the member is missing or of another type.
  static std::shared_ptr<host::assets::IInstanceProvider> GetInstanceProvider(
      host::assets::AssetsImpl* implementation);
  static void SetInstanceProvider(host::assets::AssetsImpl* implementation,
                                  std::shared_ptr<host::assets::IInstanceProvider> provider);
  static std::shared_ptr<host::assets::ISceneProvider> GetSceneProvider(
      host::assets::AssetsImpl* implementation);
  static void SetSceneProvider(host::assets::AssetsImpl* implementation,
                               std::shared_ptr<host::assets::ISceneProvider> provider);
  // Installs the catalog's instance and scene providers where the asset system has none.
  static void ConfigureAssetsRuntimeProviders(const host::assets::ContentCatalogData& catalog);
  static void RestoreAssetsRuntimeProviders();
  static LocatorPtr CreateDynamicLocator(host::assets::AssetsImpl* implementation);
  // Marks the asset system initialised with a completed operation whose result is `locator`:
  // every check runs before the first write, and a failed write is undone before the error
  // leaves.
  static void ConfigureAssetsInitializationState(LocatorPtr locator);
  static void RestoreAssetsInitializationState();
  // A field of the implementation object. InvalidOperationException when it is missing.
  static const host::assets::AssetsMember& GetRequiredAssetsField(std::string_view field_name);
  // That handler of the implementation object as a callback. InvalidOperationException when it
  // is missing or takes something else.
  static host::assets::HandleCallback CreateAssetsCallback(host::assets::AssetsImpl& implementation,
                                                           std::string_view method_name);
  // Installs a completed operation for the refreshed locator and returns the one it replaced,
  // which the caller releases after its commit or hands back on rollback.
  static LocatorHandle ReplaceAssetsInitializationLocator(LocatorPtr locator);
  static void RestoreAssetsInitializationOperation(LocatorHandle previous_operation);
  // Releases the operation; a failure is only logged.
  static void ReleaseAssetsInitializationOperation(const LocatorHandle& operation) noexcept;

  // --- State, read-only ---

  static const Result& BaselineResult();
  static const LocatorPtr& Locator();
  static const LocatorPtr& DynamicLocator();
  static std::shared_ptr<const ResourceSecurityRuntimeProfileData> Profile();
  static bool HasMasterKey();
  static std::int32_t KeyEpoch();
  static std::int32_t ResourceSecurityMode();
  static const std::string& BaselineResourceVersion();
  static const std::string& BaselineCatalogSha256();
  static const std::string& ActiveResourceVersion();
  static const std::string& ActiveCatalogSha256();

 private:
  // Tests only: where the refresh's swap raises, to prove each rollback step.
  enum class RefreshFault {
    None,
    AfterCandidateRegistered,
    AfterInitializationReplaced,
    AfterLocatorReplaced,
    AfterOldLocatorRemoved,
    InDiagnostics,
  };
  struct State {
    ProviderList owned_providers;
    // The profile keeps its key epoch and version; its key text is wiped once the key is read.
    std::shared_ptr<ResourceSecurityRuntimeProfileData> profile;
    std::optional<host::crypto::SecureBytes> master_key;
    LocatorPtr locator;
    LocatorPtr dynamic_locator;
    host::assets::AssetsImpl* assets_implementation = nullptr;
    std::shared_ptr<host::assets::IInstanceProvider> previous_instance_provider;
    std::shared_ptr<host::assets::ISceneProvider> previous_scene_provider;
    bool instance_provider_changed = false;
    bool scene_provider_changed = false;
    bool preparing = false;
    bool prepared = false;
    Result result;
    std::int32_t key_epoch = 0;
    std::int32_t resource_security_mode = 0;
    std::string baseline_resource_version;
    std::string baseline_catalog_sha256;
    std::string active_resource_version;
    std::string active_catalog_sha256;
    bool target_preparing = false;
    bool target_prepared = false;
    Result target_result;
    bool runtime_type_refresh_preparing = false;
    bool runtime_type_refresh_prepared = false;
    Result runtime_type_refresh_result;
    bool assets_initialization_changed = false;
    LocatorHandle security_initialization_operation;
    LocatorHandle previous_initialization_operation;
    bool previous_has_started_initialization = false;
    host::assets::HandleCallback previous_on_handle_complete_action;
    host::assets::HandleCallback previous_on_scene_handle_complete_action;
    host::assets::HandleCallback previous_on_handle_destroyed_action;
    bool exception_handler_changed = false;
    host::assets::ResourceManager::ExceptionHandlerFunc previous_exception_handler;
    RefreshFault refresh_fault = RefreshFault::None;
    // Bumped by ResetForTest: an operation suspended across a reset leaves the new state alone.
    std::uint64_t generation = 0;
  };
  static State& S();
  friend struct ResourceSecurityCatalogCoordinatorTestPeer;
  struct RefreshTransaction;
  static void ThrowIfRefreshFault(RefreshFault point);
  // Undoes the swap steps that ran, last first; each step runs even when an earlier one fails.
  static void RollBackRefresh(RefreshTransaction& t) noexcept;
  struct TargetDecision;
  static host::tasks::Task<Result> DecideTargetAsync(
      TargetDecision& d, std::shared_ptr<const startup::StartupRemoteConfig> remote_config);
  // Undoes what the decision registered and committed; returns the outcome after a failure.
  static Result FailTarget(TargetDecision& d, const std::exception_ptr& error);
  // The failure path of the baseline: everything it installed is removed again.
  static void UndoBaseline() noexcept;
};

}  // namespace corvane::security
