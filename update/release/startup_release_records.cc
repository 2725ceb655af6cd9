/*
 * Reads the bootstrap and manifest from JSON and builds the immutable values that make up a
 * release snapshot. The readers fill plain records and leave defaults where a member is unusable;
 * the constructors then trim texts and drop blank labels, so the getters need no further checks.
 * CreateFallback puts the same parts together from the app version alone. Snapshot parts hold
 * their own copy of the version they belong to, and the label list is shared between copies.
 */
#include "update/release/startup_release_records.h"

#include <utility>

#include "host/engine/application.h"
#include "host/json/json.h"
#include "host/text.h"

namespace corvane::update::release {

using host::text::IsBlank;
using host::text::TrimCopy;

namespace {

// Accepts real booleans only: "yes" or 1 leaves `out` at its default.
void ReadLooseBool(const nlohmann::json& j, std::string_view key, bool& out) {
  const nlohmann::json* v = host::json::Find(j, key);
  if (v && v->is_boolean()) out = v->get<bool>();
}

// A missing or non-array value leaves `out` untouched; an array replaces it. Numbers and booleans
// become their JSON text, so 7 gives "7" and true gives "true".
void ReadLabels(const nlohmann::json& j, std::string_view key, std::vector<std::string>& out) {
  const nlohmann::json* v = host::json::Find(j, key);
  if (!v || !v->is_array()) return;
  out.clear();
  out.reserve(v->size());
  for (const nlohmann::json& entry : *v) {
    if (entry.is_string()) {
      out.push_back(entry.get<std::string>());
    } else if (entry.is_null()) {
      // Keeps a place for the null entry; StartupRequiredResourceInfo drops it later as blank.
      out.emplace_back();
    } else if (entry.is_number() || entry.is_boolean()) {
      out.push_back(entry.dump());
    } else {
      host::json::ThrowInvalidValue(key);
    }
  }
}

void from_json(const nlohmann::json& j, StartupReleaseAppManifest& app) {
  host::json::ReadLoose(j, "url", app.url);
  host::json::ReadLoose(j, "md5", app.md5);
}

void from_json(const nlohmann::json& j, StartupReleaseNativeManifest& native) {
  host::json::ReadLoose(j, "url", native.url);
  host::json::ReadLoose(j, "md5", native.md5);
  ReadLooseBool(j, "restartRequired", native.restartRequired);
}

void from_json(const nlohmann::json& j, StartupReleaseAssetsManifest& assets) {
  host::json::ReadLoose(j, "remoteBaseUrl", assets.remoteBaseUrl);
  ReadLabels(j, "startupLabels", assets.startupLabels);
}

// An empty object still yields a section, filled with defaults, which differs from no section. The
// readers above must stay declared before this template: they sit in an unnamed namespace, where
// lookup by argument type does not find them.
template <class Section>
void ReadSection(const nlohmann::json& j, std::string_view key, std::optional<Section>& out) {
  const nlohmann::json* v = host::json::FindObject(j, key);
  if (!v) return;
  // Filled aside and moved in at the end, so a throwing reader leaves `out` as it was.
  Section section;
  from_json(*v, section);
  out = std::move(section);
}

}  // namespace

void from_json(const nlohmann::json& j, StartupReleaseBootstrap& bootstrap) {
  host::json::ReadLoose(j, "releaseVersion", bootstrap.releaseVersion);
  host::json::ReadLoose(j, "manifestUrl", bootstrap.manifestUrl);
  host::json::ReadLoose(j, "appUpdateUrl", bootstrap.appUpdateUrl);
}

// Does not judge the release version; a blank one passes here and is refused by the callers.
void from_json(const nlohmann::json& j, StartupReleaseManifest& manifest) {
  host::json::ReadLoose(j, "releaseVersion", manifest.releaseVersion);
  host::json::ReadLoose(j, "minimumAppVersion", manifest.minimumAppVersion);
  ReadSection(j, "app", manifest.app);
  ReadSection(j, "native", manifest.native);
  ReadSection(j, "addressables", manifest.addressables);
}

AppUpdateInfo::AppUpdateInfo(StartupReleaseVersion release_version, std::string_view local_version,
                             std::string_view update_url, bool update_check_enabled)
    : release_version_(std::move(release_version)),
      local_version_(TrimCopy(local_version)),
      update_url_(TrimCopy(update_url)),
      update_check_enabled_(update_check_enabled) {}

// Also none when the check is on but the release version has no comparable form.
std::optional<ReleaseComparableVersion> AppUpdateInfo::TryGetTargetVersion() const noexcept {
  if (!update_check_enabled_) return std::nullopt;
  return release_version_.TryGetComparableVersion();
}

// Also none when the text does not parse, as with "1.0".
std::optional<ReleaseComparableVersion> AppUpdateInfo::TryGetLocalVersion() const noexcept {
  if (local_version_.empty()) return std::nullopt;
  return StartupReleaseVersion::TryParseComparableVersion(local_version_);
}

// Trailing slashes are kept here and cut only in TransformInternalId.
AssetsCatalogRoute::AssetsCatalogRoute(StartupReleaseVersion release_version,
                                       std::string_view remote_base_url)
    : release_version_(std::move(release_version)), remote_base_url_(TrimCopy(remote_base_url)) {}

namespace {

// Scans once from left to right and never looks again at inserted text, so a value containing the
// token cannot loop. The token must not be empty, or `at` would not advance. For
// "assets/conversion_table" and "version", the match is at 10 and the scan resumes at 17, giving
// "assets/con1.0.7_table" for 1.0.7.
std::string ReplaceAll(std::string_view text, std::string_view token, std::string_view value) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0;;) {
    const std::size_t found = text.find(token, at);
    if (found == std::string_view::npos) return out.append(text.substr(at));
    out.append(text.substr(at, found - at)).append(value);
    at = found + token.size();
  }
}

}  // namespace

std::string AssetsCatalogRoute::TransformInternalId(std::string_view internal_id) const {
  if (internal_id.empty()) return {};
  // The version goes first: a base URL that itself contains "version" is inserted afterwards and
  // so stays intact.
  std::string id = ReplaceAll(internal_id, "version", ResourceVersion());
  if (remote_base_url_.empty()) return id;
  std::string_view base = remote_base_url_;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return ReplaceAll(id, "{RemoteBaseUrl}", base);
}

// Trimming decides HasUpdate as well: a URL of spaces becomes empty and counts as no package.
NativeLibraryUpdateInfo::NativeLibraryUpdateInfo(StartupReleaseVersion release_version,
                                                 std::string_view url, std::string_view md5,
                                                 bool restart_required)
    : release_version_(std::move(release_version)),
      url_(TrimCopy(url)),
      md5_(TrimCopy(md5)),
      restart_required_(restart_required) {}

StartupRequiredResourceInfo::StartupRequiredResourceInfo(const std::vector<std::string>& labels) {
  std::vector<std::string> kept;
  for (const std::string& label : labels)
    if (!IsBlank(label)) kept.push_back(TrimCopy(label));
  // The pointer stays null when nothing is left, which makes Labels return the shared empty list.
  // Otherwise copies of this object share one constant vector.
  if (!kept.empty()) labels_ = std::make_shared<const std::vector<std::string>>(std::move(kept));
}

// The list is allocated once and never destroyed, so references to it stay valid even while other
// static objects are torn down at exit.
const std::vector<std::string>& StartupRequiredResourceInfo::EmptyLabels() {
  static const std::vector<std::string>& empty = *new std::vector<std::string>;
  return empty;
}

StartupReleaseSnapshot::StartupReleaseSnapshot(
    StartupReleaseVersion release_version, std::string_view local_version, AppUpdateInfo app_update,
    AssetsCatalogRoute catalog_route, NativeLibraryUpdateInfo native_library,
    StartupRequiredResourceInfo startup_resources, std::string_view manifest_url)
    : release_version_(std::move(release_version)),
      local_version_(TrimCopy(local_version)),
      app_update_(std::move(app_update)),
      catalog_route_(std::move(catalog_route)),
      native_library_(std::move(native_library)),
      startup_resources_(std::move(startup_resources)),
      manifest_url_(TrimCopy(manifest_url)) {}

SnapshotPtr StartupReleaseSnapshot::CreateFallback() {
  const std::string local = AppVersion();
  // The same text is candidate and substitute, so "2.5.0" is taken as it is and an unusable
  // "2.5/0" ends as "0.0.0".
  const StartupReleaseVersion version = StartupReleaseVersion::CreateOrFallback(local, local);
  return std::make_shared<const StartupReleaseSnapshot>(
      version, local, AppUpdateInfo(version, local, {}, false), AssetsCatalogRoute(version, {}),
      NativeLibraryUpdateInfo(version, {}, {}, true), StartupRequiredResourceInfo(), "");
}

// Success and manifest are stored as given, without checking one against the other; callers must
// pass a manifest with every success.
StartupReleaseManifestLoadResult::StartupReleaseManifestLoadResult(
    bool success, std::shared_ptr<const StartupReleaseManifest> manifest, std::string_view error)
    : Success(success),
      Manifest(std::move(manifest)),
      Error(IsBlank(error) ? std::string() : std::string(error)) {}

// Read afresh on each call, so a snapshot keeps the version that held when it was built.
std::string AppVersion() { return TrimCopy(host::engine::Application::version()); }

}  // namespace corvane::update::release
