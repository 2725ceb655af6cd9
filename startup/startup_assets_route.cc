/*
 * Rewrites asset ids for the selected catalog: the version is substituted first, then the remote
 * base in one of its two forms.
 */
#include "startup/startup_assets_route.h"

#include <algorithm>

#include "host/text.h"
#include "startup/startup_shell_config_runtime.h"

namespace corvane::startup {

namespace {

constexpr std::string_view kVersionToken = "version";
constexpr std::string_view kRemoteBaseToken = StartupShellConfigRuntime::RemoteBaseToken;
constexpr std::string_view kRemoteBaseWord = "RemoteBaseUrl";

// The search resumes after the token in the source text, so a value that contains the token is not
// expanded again. The token must not be empty, or the loop would never advance.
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
    at = found + token.size();
  }
}

}  // namespace

StartupAssetsRoute::StartupAssetsRoute(std::string_view resource_version,
                                       std::string_view remote_base_url)
    : resource_version_(host::text::TrimCopy(resource_version)),
      remote_base_url_(host::text::TrimCopy(remote_base_url)) {}

std::string StartupAssetsRoute::TransformInternalId(std::string_view internal_id) const {
  if (internal_id.empty()) return {};
  // Doing this before the base is inserted keeps a "version" inside the base URL intact.
  std::string id = ReplaceAll(internal_id, kVersionToken, resource_version_);
  if (host::text::IsBlank(remote_base_url_)) return id;

  // The id brings its own separator, so "cdn///" is cut to "cdn" and "{RemoteBaseUrl}/a" gives
  // "cdn/a".
  std::string_view base = remote_base_url_;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (id.find(kRemoteBaseToken) != std::string::npos) return ReplaceAll(id, kRemoteBaseToken, base);
  const std::string_view view = id;
  // The size check guards the index that follows when the id is the bare word.
  if (view.starts_with(kRemoteBaseWord) && view.size() > kRemoteBaseWord.size() &&
      (view[kRemoteBaseWord.size()] == '/' || view[kRemoteBaseWord.size()] == '\\')) {
    // The separator stays in the rest: "RemoteBaseUrl\x" leaves "\x", which becomes "/x" and joins
    // the base.
    std::string rest(view.substr(kRemoteBaseWord.size()));
    std::replace(rest.begin(), rest.end(), '\\', '/');
    return std::string(base).append(rest);
  }
  return id;
}

}  // namespace corvane::startup
