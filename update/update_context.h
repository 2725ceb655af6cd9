// What one run of the update flow works on: a snapshot of what is installed (app version,
// active resource version, platform) and of what the remote configuration offers (resource
// version under its content-delivery base URL, app version, native-library package). The
// coordinator and every plug-in of a run share one context.
// Threading: main thread; no locks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "update/update_records.h"
#include "update/update_version_utility.h"

namespace corvane::startup {
struct StartupRemoteConfig;
}  // namespace corvane::startup

namespace corvane::update {

// The remote side of the resource comparison. The update flow's own twin of the shell's
// StartupAssetsRoute.
class UpdateAssetsRoute {
 public:
  UpdateAssetsRoute() = default;
  // Both trimmed; blank becomes empty.
  UpdateAssetsRoute(std::string_view resource_version, std::string_view remote_base_url);

  const std::string& ResourceVersion() const noexcept { return resource_version_; }
  // The content-delivery base URL of that version's platform folder.
  const std::string& RemoteBaseUrl() const noexcept { return remote_base_url_; }

  // Every "version" becomes the resource version (when there is one); with a base URL, every
  // "{RemoteBaseUrl}", or else a leading "RemoteBaseUrl/" or "RemoteBaseUrl\", becomes the
  // base without trailing slashes (the rest of a leading form with "/" for "\"). Ordinal.
  std::string TransformInternalId(std::string_view internal_id) const;

 private:
  std::string resource_version_;
  std::string remote_base_url_;
};

class UpdateAppInfo {
 public:
  UpdateAppInfo() = default;
  // Texts trimmed; blank becomes empty.
  UpdateAppInfo(std::string_view target_version, std::string_view local_version,
                std::string_view update_url, bool update_check_enabled);

  // Offered by the remote configuration.
  const std::string& TargetVersion() const noexcept { return target_version_; }
  // Installed.
  const std::string& LocalVersion() const noexcept { return local_version_; }
  // Where a new app package can be opened.
  const std::string& UpdateUrl() const noexcept { return update_url_; }
  bool UpdateCheckEnabled() const noexcept { return update_check_enabled_; }

  // False with no version while the check is off.
  bool TryGetTargetVersion(std::optional<UpdateVersion>& version) const;
  bool TryGetLocalVersion(std::optional<UpdateVersion>& version) const;

 private:
  std::string target_version_;
  std::string local_version_;
  std::string update_url_;
  bool update_check_enabled_ = false;
};

class UpdateNativeInfo {
 public:
  UpdateNativeInfo() = default;
  // Texts trimmed; blank becomes empty.
  UpdateNativeInfo(std::string_view target_version, std::string_view url, std::string_view md5,
                   bool restart_required);

  // The resource version whose native-library package is offered.
  const std::string& TargetVersion() const noexcept { return target_version_; }
  // Base URL of the package.
  const std::string& Url() const noexcept { return url_; }
  // Expected MD5 of the package.
  const std::string& Md5() const noexcept { return md5_; }
  bool RestartRequired() const noexcept { return restart_required_; }
  // `Url` is not blank.
  bool HasUpdate() const noexcept { return !url_.empty(); }

  bool TryGetComparableVersion(std::optional<UpdateVersion>& version) const;

 private:
  std::string target_version_;
  std::string url_;
  std::string md5_;
  bool restart_required_ = false;
};

class UpdateContext final {
 public:
  // Every text empty and both flags false; the system builds contexts only with the factories.
  UpdateContext() = default;

  // From the startup shell's current values. Raises the shell's InvalidOperationException when
  // no remote configuration has been obtained.
  static UpdateContextPtr FromCurrentConfig();
  // From explicit values, for the hot-updated game. A blank platform becomes "pc"; the native
  // package is offered only on "android" (any case); an unparsable local resource version
  // takes the local app version, and "0.0.0" when neither parses.
  static UpdateContextPtr FromRuntimeValues(std::string_view local_app_version,
                                            std::string_view local_res_version,
                                            std::string_view remote_app_version,
                                            std::string_view remote_res_version,
                                            std::string_view remote_cdn_root,
                                            std::string_view platform_segment);

  const UpdateAssetsRoute& AssetsRoute() const noexcept { return assets_route_; }
  const UpdateAppInfo& AppUpdate() const noexcept { return app_update_; }
  const UpdateNativeInfo& NativeUpdate() const noexcept { return native_update_; }
  const std::string& LocalAppVersion() const noexcept { return local_app_version_; }
  const std::string& LocalResVersion() const noexcept { return local_res_version_; }
  // The platform folder of content-delivery paths ("android", "pc", ...).
  const std::string& PlatformSegment() const noexcept { return platform_segment_; }

  // UpdateVersionUtility::TryParse of the route's resource version.
  bool TryGetRemoteResVersion(std::optional<UpdateVersion>& version) const;
  bool TryGetLocalResVersion(std::optional<UpdateVersion>& version) const;

  // Commits the canonical text of `res_version` (the current LocalResVersion when it does not
  // parse) as the shell's active resource version, then takes it as LocalResVersion. The shell
  // accepts only the version that its target catalog decision activated; its
  // InvalidOperationException reaches the caller and the context keeps its version.
  void SaveLocalResVersion(std::string_view res_version);

 private:
  friend class UpdateFeatureRuntime;
  friend struct UpdateContextTestPeer;

  // From the shell's current values; the argument is not read. Raises the shell's error when
  // the shell left its packaged baseline and has no remote configuration.
  static UpdateContextPtr FromRemoteConfig(
      const std::shared_ptr<startup::StartupRemoteConfig>& remote_config);
  // The canonical text of the first of `value` and `fallback` that parses, else "0.0.0".
  static std::string GetComparableVersionText(std::string_view value, std::string_view fallback);

  UpdateAssetsRoute assets_route_;
  UpdateAppInfo app_update_;
  UpdateNativeInfo native_update_;
  std::string local_app_version_;
  std::string local_res_version_;
  std::string platform_segment_;
};

}  // namespace corvane::update
