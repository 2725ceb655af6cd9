/*
 * Gathers what an update run needs to know about the app, its resources and the platform into one
 * UpdateContext, either from the startup shell or from plain values. The infos hold trimmed text,
 * and the TryGet methods parse it into versions at each call, so unparsable text shows up there
 * and not at construction. The asset route also rewrites internal ids with its version and base
 * address. SaveLocalResVersion changes a built context, going through the startup shell first.
 */
#include "update/update_context.h"

#include <algorithm>

#include "host/engine/application.h"
#include "host/text.h"
#include "startup/startup_remote_config.h"
#include "startup/startup_shell_config_runtime.h"

namespace corvane::update {
namespace {

using host::text::IsBlank;
using host::text::TrimCopy;
using startup::StartupShellConfigRuntime;

// A bare word without braces, matched anywhere in an id and with case: at 1.2.0,
// "a/version/b_version" becomes "a/1.2.0/b_1.2.0".
constexpr std::string_view kVersionToken = "version";
constexpr std::string_view kRemoteBaseToken = "{RemoteBaseUrl}";
constexpr std::string_view kRemoteBaseWord = "RemoteBaseUrl";
constexpr std::string_view kDefaultPlatformSegment = "pc";
constexpr std::string_view kAndroidPlatformSegment = "android";
constexpr std::string_view kNoVersion = "0.0.0";

// Every occurrence of `token` (left to right, not overlapping) replaced by `value`.
std::string ReplaceAll(std::string_view text, std::string_view token, std::string_view value) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0;;) {
    const std::size_t found = text.find(token, at);
    if (found == std::string_view::npos) {
      out.append(text.substr(at));
      return out;
    }
    out.append(text.substr(at, found - at)).append(value);
    // Goes on behind the token in the source text, so a value that itself holds the token is not
    // expanded again. The token must not be empty, or the position would never advance.
    at = found + token.size();
  }
}

// Drops the whole run, "cdn//" to "cdn", and leaves nothing of a text of slashes alone. The result
// points into the caller's text.
std::string_view TrimTrailingSlashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

// --- UpdateAssetsRoute ---

UpdateAssetsRoute::UpdateAssetsRoute(std::string_view resource_version,
                                     std::string_view remote_base_url)
    : resource_version_(TrimCopy(resource_version)), remote_base_url_(TrimCopy(remote_base_url)) {}

// The version goes in before the base, so a base that contains the word "version" is left as it
// is. With 1.2.0 and base "cdn/pc/", "{RemoteBaseUrl}/version/a" turns into "cdn/pc/1.2.0/a"; with
// a blank base the version is still filled in and the token stays.
std::string UpdateAssetsRoute::TransformInternalId(std::string_view internal_id) const {
  if (internal_id.empty()) return {};
  std::string id(internal_id);
  if (!IsBlank(resource_version_) && id.find(kVersionToken) != std::string::npos)
    id = ReplaceAll(id, kVersionToken, resource_version_);
  if (IsBlank(remote_base_url_)) return id;

  const std::string_view base = TrimTrailingSlashes(remote_base_url_);
  if (id.find(kRemoteBaseToken) != std::string::npos) return ReplaceAll(id, kRemoteBaseToken, base);
  const std::string_view view = id;
  // The word counts as a prefix only with a separator behind it, so "RemoteBaseUrlX/a" is
  // untouched. The length test comes first to keep the index in range. The separator stays in the
  // rest: "RemoteBaseUrl\a\b" gives the base followed by "/a/b".
  if (view.size() > kRemoteBaseWord.size() && view.starts_with(kRemoteBaseWord) &&
      (view[kRemoteBaseWord.size()] == '/' || view[kRemoteBaseWord.size()] == '\\')) {
    std::string rest(view.substr(kRemoteBaseWord.size()));
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return std::string(base).append(rest);
  }
  return id;
}

// --- UpdateAppInfo, UpdateNativeInfo ---

UpdateAppInfo::UpdateAppInfo(std::string_view target_version, std::string_view local_version,
                             std::string_view update_url, bool update_check_enabled)
    : target_version_(TrimCopy(target_version)),
      local_version_(TrimCopy(local_version)),
      update_url_(TrimCopy(update_url)),
      update_check_enabled_(update_check_enabled) {}

bool UpdateAppInfo::TryGetTargetVersion(std::optional<UpdateVersion>& version) const {
  if (!update_check_enabled_) {
    // Clears what the caller passed in, so a switched-off check cannot leave an older version
    // behind.
    version.reset();
    return false;
  }
  return UpdateVersionUtility::TryParse(target_version_, version);
}

bool UpdateAppInfo::TryGetLocalVersion(std::optional<UpdateVersion>& version) const {
  return UpdateVersionUtility::TryParse(local_version_, version);
}

UpdateNativeInfo::UpdateNativeInfo(std::string_view target_version, std::string_view url,
                                   std::string_view md5, bool restart_required)
    : target_version_(TrimCopy(target_version)),
      url_(TrimCopy(url)),
      md5_(TrimCopy(md5)),
      restart_required_(restart_required) {}

bool UpdateNativeInfo::TryGetComparableVersion(std::optional<UpdateVersion>& version) const {
  return UpdateVersionUtility::TryParse(target_version_, version);
}

// --- UpdateContext ---

UpdateContextPtr UpdateContext::FromCurrentConfig() {
  return FromRemoteConfig(StartupShellConfigRuntime::GetRemoteConfig());
}

UpdateContextPtr UpdateContext::FromRemoteConfig(
    const std::shared_ptr<startup::StartupRemoteConfig>&) {
  auto context = std::make_shared<UpdateContext>();
  const startup::StartupAssetsRoute route = StartupShellConfigRuntime::GetAssetsRoute();
  context->assets_route_ = UpdateAssetsRoute(route.ResourceVersion(), route.RemoteBaseUrl());
  const startup::StartupAppUpdateInfo app = StartupShellConfigRuntime::GetAppUpdateInfo();
  context->app_update_ = UpdateAppInfo(app.TargetVersion(), app.LocalVersion(), app.UpdateUrl(),
                                       app.UpdateCheckEnabled());
  const startup::StartupNativeUpdateInfo native = StartupShellConfigRuntime::GetNativeUpdateInfo();
  context->native_update_ = UpdateNativeInfo(native.TargetVersion(), native.Url(), native.Md5(),
                                             native.RestartRequired());
  // Taken as the shell gives them, whereas FromRuntimeValues trims and normalizes its local
  // versions.
  context->local_app_version_ = StartupShellConfigRuntime::AppVersion();
  context->local_res_version_ = StartupShellConfigRuntime::LocalResVersion();
  context->platform_segment_ = StartupShellConfigRuntime::PlatformSegment();
  return context;
}

UpdateContextPtr UpdateContext::FromRuntimeValues(std::string_view local_app_version,
                                                  std::string_view local_res_version,
                                                  std::string_view remote_app_version,
                                                  std::string_view remote_res_version,
                                                  std::string_view remote_cdn_root,
                                                  std::string_view platform_segment) {
  const std::string platform =
      IsBlank(platform_segment) ? std::string(kDefaultPlatformSegment) : TrimCopy(platform_segment);
  std::string base_url;
  if (!IsBlank(remote_cdn_root)) {
    const std::string_view root = TrimTrailingSlashes(host::text::Trim(remote_cdn_root));
    // Root " cdn/ " and platform "android" give "cdn/android/"; a root of slashes alone leaves the
    // base empty, as a blank one does.
    if (!root.empty()) base_url = std::string(root).append("/").append(platform).append("/");
  }
  // Just Android gets a native address; the comparison ignores case, but the address keeps the
  // platform's spelling.
  const std::string native_url =
      host::text::EqualsIgnoreAsciiCase(platform, kAndroidPlatformSegment) ? base_url : "";
  const std::string app_version = IsBlank(local_app_version) ? host::engine::Application::version()
                                                             : TrimCopy(local_app_version);

  auto context = std::make_shared<UpdateContext>();
  context->assets_route_ = UpdateAssetsRoute(remote_res_version, base_url);
  // A blank remote version switches the check off, so TryGetTargetVersion reports none.
  context->app_update_ =
      UpdateAppInfo(remote_app_version, app_version, "", !IsBlank(remote_app_version));
  context->native_update_ = UpdateNativeInfo(remote_res_version, native_url, "", true);
  context->local_app_version_ = app_version;
  context->local_res_version_ = GetComparableVersionText(local_res_version, app_version);
  context->platform_segment_ = platform;
  return context;
}

bool UpdateContext::TryGetRemoteResVersion(std::optional<UpdateVersion>& version) const {
  return UpdateVersionUtility::TryParse(assets_route_.ResourceVersion(), version);
}

bool UpdateContext::TryGetLocalResVersion(std::optional<UpdateVersion>& version) const {
  return UpdateVersionUtility::TryParse(local_res_version_, version);
}

void UpdateContext::SaveLocalResVersion(std::string_view res_version) {
  // Text that does not parse falls back to the current local version, so saving "abc" over 1.4.0
  // writes 1.4.0 again.
  std::string version = GetComparableVersionText(res_version, local_res_version_);
  // The shell first, so a refused version never shows in the context.
  StartupShellConfigRuntime::SaveLocalResVersion(version);
  local_res_version_ = std::move(version);
}

std::string UpdateContext::GetComparableVersionText(std::string_view value,
                                                    std::string_view fallback) {
  std::optional<UpdateVersion> version;
  // The fallback is parsed only when the value fails; if neither parses, the answer is 0.0.0, so
  // the result is a version text in every case.
  if (UpdateVersionUtility::TryParse(value, version) ||
      UpdateVersionUtility::TryParse(fallback, version))
    return version->ToString();
  return std::string(kNoVersion);
}

}  // namespace corvane::update
