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

#include "host/tasks/task.h"
#include "startup/startup_assets_catalog_preparation_result.h"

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

  // Clears the whole service (and the flow trace). The stored file stays.
  static void ResetForTest();

 private:
  // Lets tests put the service into states that later operations produce.
  friend struct StartupShellConfigRuntimeTestPeer;
  friend struct StartupRemoteConfigTestPeer;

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
};

}  // namespace corvane::startup
