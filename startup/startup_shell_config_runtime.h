// The process-wide startup configuration service. This module holds the whole state of the
// service and its local side: the packaged startup configuration "data" and resource version
// "Startup/LocalResVersion", the application version and platform segment, the rules for
// resource-version texts and the stored active version "ResVersion" in the persistent data
// folder. The remote configuration and the catalog operations add their operations to the same
// class. Main thread only, except the pure version rules, which any thread may call.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <regex>
#include <string>
#include <string_view>

#include "host/assets/resource_location.h"
#include "host/tasks/task.h"
#include "startup/startup_assets_catalog_preparation_result.h"
#include "startup/startup_assets_route.h"

namespace corvane::startup {

struct StartupRemoteConfig;
class StartupAppUpdateInfo;
class StartupNativeUpdateInfo;
struct ResourceSecurityRemoteConfigData;
struct ResourceSecurityRuntimeConfig;
class IStartupCatalogProvider;

// The packaged startup configuration. Missing keys leave 0 or an empty text.
struct StartupLocalConfig {
  std::int32_t gameId = 0;
  std::string clientChannel;
  // May be blank: then no remote configuration can be requested.
  std::string remoteConfigUrl;

  // Trims both texts.
  void Normalize();
  // gameId > 0 and clientChannel not blank.
  bool IsValid() const;
};
void from_json(const nlohmann::json& j, StartupLocalConfig& config);

// The packaged resource version.
struct LocalResVersionPayload {
  std::string resVersion;
};
void from_json(const nlohmann::json& j, LocalResVersionPayload& payload);

// A version of three or four numbers. A missing fourth number sorts below 0, so 1.2.3 comes
// before 1.2.3.0.
struct ComparableVersion {
  std::int32_t Major = 0;
  std::int32_t Minor = 0;
  std::int32_t Build = 0;
  std::int32_t Revision = -1;  // -1: no fourth number

  auto operator<=>(const ComparableVersion&) const = default;
  // "1.2.3" or "1.2.3.4".
  std::string ToString() const;
};

class StartupShellConfigRuntime {
 public:
  static constexpr std::string_view DataResourceName = "data";
  static constexpr std::string_view DefaultPlatformSegment = "pc";
  static constexpr std::string_view RemoteBaseToken = "{RemoteBaseUrl}";
  static constexpr std::string_view LocalResVersionResourceName = "Startup/LocalResVersion";
  static constexpr std::string_view LocalResVersionStoreFileName = "ResVersion";
  static constexpr std::string_view LocalResVersionStoreTemporarySuffix = ".resource-security.tmp";
  static constexpr std::size_t MaxResourceVersionLength = 128;
  static constexpr int RemoteConfigRequestTimeoutSeconds = 10;
  // Three dot-separated numbers, then an optional suffix that begins with a letter, "_" or "-".
  static const std::regex& ResourceVersionPattern();

  // --- Local configuration ---

  // Reads the application version, the packaged version, the stored active version and the
  // packaged configuration, then records the LocalConfigReady checkpoint. Raises
  // InvalidDataException or InvalidOperationException for missing or invalid packaged
  // resources, leaving the service uninitialised so the next call tries again.
  static void InitializeFromLocalConfig();

  // --- Getters; none of them initialises anything ---

  // "0.0.0" when the engine reports a blank version.
  static std::string AppVersion();
  // Path segment of the platform in content-delivery URLs and cache folders: "pc" until
  // initialised, then "android".
  static std::string PlatformSegment();
  static std::string PackagedResourceVersion();
  // The stored active version, empty when none is stored.
  static std::string ActiveResourceVersion();
  // The effective active version as last set.
  static std::string LocalResVersion();
  static std::string StartupConfigJson();
  static std::string RemoteConfigJson();
  // The stored active version when there is one, else the packaged one.
  static std::string EffectiveActiveResourceVersion();
  static bool UsesPackagedResourceBaseline();

  // --- Version rules (pure; internal to the shell) ---

  // True with the trimmed text when it is at most 128 characters, matches the pattern and has a
  // comparable numeric prefix; false with an empty text otherwise.
  static bool TryNormalizeResourceVersion(std::string_view value, std::string& normalized);
  // True with the sign of left - right (suffixes ignored) when both are valid resource
  // versions; false with 0 otherwise.
  static bool TryCompareResourceVersions(std::string_view left, std::string_view right,
                                         int& comparison);
  // The leading run of digits and dots of the trimmed text when it ends with a digit and holds
  // two or three dots; empty otherwise.
  static std::string ExtractNumericPrefix(std::string_view value);
  // The numeric prefix as three or four numbers, each fitting a 32-bit signed integer. Accepts a
  // fourth number, which resource versions do not: the update facts lean on that.
  static bool TryParseComparableVersion(std::string_view value, ComparableVersion& version);

  // --- Stored active version ---

  // Validates, stores atomically, then makes the version active. Storage errors are raised
  // with the active version in memory unchanged.
  static void CommitValidatedActiveResourceVersion(std::string_view res_version);
  // Puts back a previous active version; a blank one deletes the stored file, so the packaged
  // version becomes effective.
  static void RestoreActiveResourceVersion(std::string_view res_version);
  // The update flow's entry: commits only the version that this process's target decision
  // activated; anything else raises InvalidOperationException and changes nothing.
  static void SaveLocalResVersion(std::string_view res_version);

  // --- Remote configuration and update facts (startup/startup_remote_config.h) ---

  // The accepted remote configuration. Requested once per process until one is accepted; a
  // caller that overlaps a running request waits for it frame by frame.
  static host::tasks::Task<std::shared_ptr<StartupRemoteConfig>> EnsureRemoteConfigAsync();
  // The accepted configuration; InvalidOperationException before one was accepted.
  static std::shared_ptr<StartupRemoteConfig> GetRemoteConfig();
  static StartupAppUpdateInfo GetAppUpdateInfo();
  static StartupNativeUpdateInfo GetNativeUpdateInfo();
  // Seconds the request may take: RemoteConfigRequestTimeoutSeconds unless changed.
  static double RemoteConfigRequestTimeout();
  static void SetRemoteConfigRequestTimeout(double seconds);

  // --- Catalog operations and the asset route (startup_shell_config_runtime_catalog.cc) ---
  // Every operation completes with a result instead of raising, except for errors of the local
  // or remote configuration and a missing provider, which fail only that call and are not
  // stored. The first catalog operation fixes the registered provider for the process.

  using StartupAssetsRoute = startup::StartupAssetsRoute;

  // The baseline: the packaged catalog mounted by the provider. Single flight; the provider's
  // result, failures included, is stored and replayed to every later caller.
  static host::tasks::Task<StartupAssetsCatalogPreparationResult> EnsureAssetsCatalogReadyAsync();
  // The target decision, taken once the loading view is bound or failed (a failed view decides
  // for the packaged catalog without asking the provider). Single flight and stored like the
  // baseline; records the TargetCatalogDecisionCompleted checkpoint once per decision. A failed
  // baseline is returned as it is.
  static host::tasks::Task<StartupAssetsCatalogPreparationResult>
  EnsureCurrentAssetsCatalogReadyAsync();
  // After the code pack's assemblies are loaded: the provider's refresh, once the target decision
  // has succeeded (its failure otherwise). Stores nothing.
  static host::tasks::Task<StartupAssetsCatalogPreparationResult>
  RefreshAssetsCatalogAfterRuntimeAssembliesLoadedAsync();
  // The baseline's result; `reason` is not used.
  static host::tasks::Task<StartupAssetsCatalogPreparationResult> EnsurePackagedAssetsCatalogAsync(
      std::string_view reason);
  // The packaged route (packaged version, no base URL) until a decision selected another
  // catalog; then the selected version under the platform base URL of the remote configuration.
  static StartupAssetsRoute GetAssetsRoute();
  // Install the rewrite of the current, or of the packaged, route in the asset catalog system
  // (replacing any earlier rewrite) and return that route.
  static StartupAssetsRoute ApplyAssetsRoute();
  static StartupAssetsRoute ApplyPackagedAssetsRoute();

  // Clears the whole service (the registered provider's state and the flow trace included). The
  // stored file, the installed rewrite and the registration stay.
  static void ResetForTest();

 private:
  // Lets tests put the service into states that later operations produce.
  friend struct StartupShellConfigRuntimeTestPeer;
  friend struct StartupRemoteConfigTestPeer;
  friend struct StartupCatalogTestPeer;
  friend struct StartupRemoteConfigFuzzPeer;

  struct State {
    StartupLocalConfig local_config;
    std::shared_ptr<StartupRemoteConfig> remote_config;
    std::string startup_config_json;
    std::string remote_config_json;
    std::string app_version;
    std::string platform_segment{DefaultPlatformSegment};
    std::string local_res_version;
    std::string packaged_resource_version;
    std::string active_resource_version;
    std::string selected_resource_version;
    bool selected_uses_packaged_catalog = true;
    bool target_decision_completed = false;
    bool local_initialized = false;
    bool remote_initialized = false;
    bool remote_requesting = false;
    double remote_config_request_timeout = RemoteConfigRequestTimeoutSeconds;
    bool use_packaged_resource_baseline = false;
    bool catalog_preparing = false;
    bool catalog_prepared = false;
    StartupAssetsCatalogPreparationResult catalog_preparation_result;
    bool target_preparing = false;
    bool target_prepared = false;
    StartupAssetsCatalogPreparationResult target_preparation_result;
    std::shared_ptr<IStartupCatalogProvider> catalog_provider;
  };
  static State& GetState();

  static void EnsureLocalInitialized();
  static std::string GetEffectiveActiveResourceVersion();
  // Blank becomes empty, else trimmed.
  static std::string Normalize(std::string_view value);

  // The trimmed text of "ResVersion", empty when there is no file.
  static std::string ReadStoredLocalResVersion();
  // The normalised stored version, or empty when there is none or its text is rejected.
  static std::string ResolveActiveResourceVersion();
  static void WriteStoredLocalResVersion(std::string_view res_version);
  static void DeleteStoredLocalResVersion();
  static std::filesystem::path GetLocalResVersionStorePath();

  static host::tasks::Task<std::shared_ptr<StartupRemoteConfig>>
  InitializeSecurityRemoteConfigAsync();
  static host::tasks::Task<std::shared_ptr<StartupRemoteConfig>> RequestRemoteSecurityConfigAsync();
  static std::string BuildRemoteConfigRequestUrl();
  // `key_transport`: the reply came over TLS (or from a loopback host), so a master key in it
  // may be trusted.
  static std::shared_ptr<StartupRemoteConfig> ParseSecurityRemoteConfigResponse(
      std::string_view response_text, std::string_view source, bool key_transport);
  static std::shared_ptr<StartupRemoteConfig> CreateRemoteConfig(
      const ResourceSecurityRemoteConfigData& data,
      std::shared_ptr<ResourceSecurityRuntimeConfig> section);
  // "{cdnRoot}/{PlatformSegment}/" without doubled slashes; empty for a blank root.
  static std::string BuildPlatformBaseUrl(std::string_view cdn_root);

  // The provider of this process: the registry's, fixed at the first call.
  static std::shared_ptr<IStartupCatalogProvider> ResolveCatalogProvider();
  // True once the loading view is bound, false once it failed (failure wins); no time limit.
  static host::tasks::Task<bool> WaitForLoadingViewBoundAsync();
  static std::string TransformInternalId(const host::assets::LocationPtr& location,
                                         const StartupAssetsRoute& route);
  static void InstallAssetsRoute(const StartupAssetsRoute& route);
  // Selects the packaged catalog for a decision that ended without a usable provider result.
  static void SelectPackagedCatalog();
};

}  // namespace corvane::startup
