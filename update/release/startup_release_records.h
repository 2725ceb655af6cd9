// The release runtime's records: the packaged bootstrap and the remote manifest as read from
// JSON, and the immutable parts of a release snapshot. Every text is stored trimmed, blank as
// empty, unless said otherwise.
// Threading: immutable values; any thread.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/release/startup_release_version.h"

namespace corvane::update::release {

// The packaged resource "Startup/ReleaseBootstrap"; every key optional.
struct StartupReleaseBootstrap {
  std::string releaseVersion;
  std::string manifestUrl;
  std::string appUpdateUrl;
};

struct StartupReleaseAppManifest {
  std::string url;
  std::string md5;
};

struct StartupReleaseNativeManifest {
  std::string url;
  std::string md5;
  bool restartRequired = false;
};

struct StartupReleaseAssetsManifest {
  std::string remoteBaseUrl;
  std::vector<std::string> startupLabels;
};

// What the release-manifest endpoint answers; every key optional, a section absent when it is
// missing or no object.
struct StartupReleaseManifest {
  std::string releaseVersion;
  std::string minimumAppVersion;
  std::optional<StartupReleaseAppManifest> app;
  std::optional<StartupReleaseNativeManifest> native;
  std::optional<StartupReleaseAssetsManifest> addressables;
};

// Loose readers, as the platform fills plain records: a member of a kind that cannot stand for
// its field keeps the default; a label that is an object or array is InvalidDataException.
void from_json(const nlohmann::json& j, StartupReleaseBootstrap& bootstrap);
void from_json(const nlohmann::json& j, StartupReleaseManifest& manifest);

class AppUpdateInfo {
 public:
  AppUpdateInfo(StartupReleaseVersion release_version, std::string_view local_version,
                std::string_view update_url, bool update_check_enabled = true);

  // The app version to reach.
  const StartupReleaseVersion& ReleaseVersion() const noexcept { return release_version_; }
  const std::string& LocalVersion() const noexcept { return local_version_; }
  const std::string& UpdateUrl() const noexcept { return update_url_; }
  bool UpdateCheckEnabled() const noexcept { return update_check_enabled_; }

  // None while the check is off.
  std::optional<ReleaseComparableVersion> TryGetTargetVersion() const noexcept;
  // None when the local version is blank.
  std::optional<ReleaseComparableVersion> TryGetLocalVersion() const noexcept;

 private:
  StartupReleaseVersion release_version_;
  std::string local_version_;
  std::string update_url_;
  bool update_check_enabled_;
};

class AssetsCatalogRoute {
 public:
  AssetsCatalogRoute(StartupReleaseVersion release_version, std::string_view remote_base_url);

  const StartupReleaseVersion& ReleaseVersion() const noexcept { return release_version_; }
  // The release version's text.
  const std::string& ResourceVersion() const noexcept { return release_version_.Raw(); }
  const std::string& RemoteBaseUrl() const noexcept { return remote_base_url_; }

  // Every "version" (inside longer words too) becomes the resource version; then, with a base
  // URL, every "{RemoteBaseUrl}" becomes the base without trailing "/". Case-sensitive; no
  // other form is rewritten.
  std::string TransformInternalId(std::string_view internal_id) const;

 private:
  StartupReleaseVersion release_version_;
  std::string remote_base_url_;
};

class NativeLibraryUpdateInfo {
 public:
  NativeLibraryUpdateInfo(StartupReleaseVersion release_version, std::string_view url,
                          std::string_view md5, bool restart_required);

  const StartupReleaseVersion& ReleaseVersion() const noexcept { return release_version_; }
  const std::string& Url() const noexcept { return url_; }
  const std::string& Md5() const noexcept { return md5_; }
  bool RestartRequired() const noexcept { return restart_required_; }
  bool HasUpdate() const noexcept { return !url_.empty(); }

 private:
  StartupReleaseVersion release_version_;
  std::string url_;
  std::string md5_;
  bool restart_required_;
};

class StartupRequiredResourceInfo {
 public:
  // Blank labels are dropped, the others trimmed, in their order.
  explicit StartupRequiredResourceInfo(const std::vector<std::string>& labels = {});

  // The shared empty list when there are none.
  static const std::vector<std::string>& EmptyLabels();
  const std::vector<std::string>& Labels() const noexcept {
    return labels_ ? *labels_ : EmptyLabels();
  }
  bool HasLabels() const noexcept { return !Labels().empty(); }

 private:
  std::shared_ptr<const std::vector<std::string>> labels_;
};

class StartupReleaseSnapshot {
 public:
  StartupReleaseSnapshot(StartupReleaseVersion release_version, std::string_view local_version,
                         AppUpdateInfo app_update, AssetsCatalogRoute catalog_route,
                         NativeLibraryUpdateInfo native_library,
                         StartupRequiredResourceInfo startup_resources,
                         std::string_view manifest_url);

  // From the app's version alone: no update check, no base URL, no native package, no labels.
  static std::shared_ptr<const StartupReleaseSnapshot> CreateFallback();

  const StartupReleaseVersion& ReleaseVersion() const noexcept { return release_version_; }
  const std::string& LocalVersion() const noexcept { return local_version_; }
  const AppUpdateInfo& AppUpdate() const noexcept { return app_update_; }
  const AssetsCatalogRoute& CatalogRoute() const noexcept { return catalog_route_; }
  const NativeLibraryUpdateInfo& NativeLibrary() const noexcept { return native_library_; }
  const StartupRequiredResourceInfo& StartupResources() const noexcept {
    return startup_resources_;
  }
  const std::string& ManifestUrl() const noexcept { return manifest_url_; }

 private:
  StartupReleaseVersion release_version_;
  std::string local_version_;
  AppUpdateInfo app_update_;
  AssetsCatalogRoute catalog_route_;
  NativeLibraryUpdateInfo native_library_;
  StartupRequiredResourceInfo startup_resources_;
  std::string manifest_url_;
};

using SnapshotPtr = std::shared_ptr<const StartupReleaseSnapshot>;

struct StartupReleaseManifestLoadResult {
  // `error` blank becomes empty; other text is kept as it is.
  StartupReleaseManifestLoadResult(bool success,
                                   std::shared_ptr<const StartupReleaseManifest> manifest,
                                   std::string_view error);

  bool Success;
  std::shared_ptr<const StartupReleaseManifest> Manifest;
  std::string Error;
};

// The app's version as the platform reports it, trimmed.
std::string AppVersion();

}  // namespace corvane::update::release
