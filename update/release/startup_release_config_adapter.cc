/*
 * Builds the startup release snapshot from a bootstrap resource or from a manifest. Both paths
 * need a release version and give a fallback snapshot without one. A snapshot made from the
 * bootstrap can serve as the fallback for the manifest, which then takes over its local version
 * and manifest address.
 */
#include "update/release/startup_release_config_adapter.h"

#include "host/engine/resources.h"
#include "host/json/json.h"
#include "host/text.h"

namespace corvane::update::release {

using host::text::IsBlank;

std::optional<StartupReleaseBootstrap> StartupReleaseConfigAdapter::LoadBootstrap() {
  // Errors in loading, parsing or converting all end as an empty result, so the caller has a
  // single case to handle.
  try {
    const std::optional<std::string> text =
        host::engine::Resources::LoadText(BootstrapResourcePath);
    if (!text || IsBlank(*text)) return std::nullopt;
    const nlohmann::json j = host::json::Parse(*text);
    if (!j.is_object()) return std::nullopt;
    return j.get<StartupReleaseBootstrap>();
  } catch (...) {
    return std::nullopt;
  }
}

SnapshotPtr StartupReleaseConfigAdapter::CreateFromBootstrap() {
  const std::string local = AppVersion();
  const std::optional<StartupReleaseBootstrap> bootstrap = LoadBootstrap();
  if (!bootstrap || IsBlank(bootstrap->releaseVersion))
    return StartupReleaseSnapshot::CreateFallback();
  const StartupReleaseVersion version =
      StartupReleaseVersion::CreateOrFallback(bootstrap->releaseVersion, local);
  // The bootstrap supplies only the version, the app address and the manifest address; the catalog
  // base address and the native details stay empty.
  return std::make_shared<const StartupReleaseSnapshot>(
      version, local,
      AppUpdateInfo(version, local, bootstrap->appUpdateUrl, !IsBlank(bootstrap->appUpdateUrl)),
      AssetsCatalogRoute(version, {}), NativeLibraryUpdateInfo(version, {}, {}, true),
      StartupRequiredResourceInfo(), bootstrap->manifestUrl);
}

SnapshotPtr StartupReleaseConfigAdapter::CreateFromManifest(
    const SnapshotPtr& fallback, const StartupReleaseManifest* manifest) {
  // The fallback's local version is preferred, so both snapshots measure against the same app
  // version.
  const std::string local =
      fallback && !IsBlank(fallback->LocalVersion()) ? fallback->LocalVersion() : AppVersion();
  if (!manifest || IsBlank(manifest->releaseVersion))
    return fallback ? fallback : StartupReleaseSnapshot::CreateFallback();

  const StartupReleaseVersion version =
      StartupReleaseVersion::CreateOrFallback(manifest->releaseVersion, local);
  const bool has_minimum = !IsBlank(manifest->minimumAppVersion);
  // The app is measured against the minimum when there is one, otherwise against the release:
  // release 1.4.0 with minimum 1.2.0 gives 1.2.0, with a blank minimum 1.4.0.
  const StartupReleaseVersion app_version =
      has_minimum
          ? StartupReleaseVersion::CreateOrFallback(manifest->minimumAppVersion, version.Raw())
          : version;
  const std::string update_url =
      manifest->app && !IsBlank(manifest->app->url) ? host::text::TrimCopy(manifest->app->url) : "";
  // A manifest without a native section counts as requiring a restart, the same value
  // CreateFromBootstrap passes.
  const StartupReleaseNativeManifest native =
      manifest->native.value_or(StartupReleaseNativeManifest{.restartRequired = true});
  const std::string base_url =
      manifest->addressables ? manifest->addressables->remoteBaseUrl : std::string();
  const StartupRequiredResourceInfo labels =
      manifest->addressables ? StartupRequiredResourceInfo(manifest->addressables->startupLabels)
                             : StartupRequiredResourceInfo();
  return std::make_shared<const StartupReleaseSnapshot>(
      version, local,
      AppUpdateInfo(app_version, local, update_url, has_minimum || !update_url.empty()),
      AssetsCatalogRoute(version, base_url),
      NativeLibraryUpdateInfo(version, native.url, native.md5, native.restartRequired), labels,
      fallback ? fallback->ManifestUrl() : std::string());
}

}  // namespace corvane::update::release
