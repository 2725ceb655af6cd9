// The route of asset loading: the resource version and the remote base URL of the selected
// catalog. The configuration service installs its rewrite in the asset catalog system, so every
// asset request is resolved against that catalog version.
// Threading: an immutable value; any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvane::startup {

class StartupAssetsRoute {
 public:
  StartupAssetsRoute() = default;
  // Both texts are trimmed; blank becomes empty.
  StartupAssetsRoute(std::string_view resource_version, std::string_view remote_base_url);

  const std::string& ResourceVersion() const noexcept { return resource_version_; }
  const std::string& RemoteBaseUrl() const noexcept { return remote_base_url_; }

  // The text an asset's provider loads for `internal_id`: every "version" (also inside longer
  // words) becomes the resource version; with a base URL, every "{RemoteBaseUrl}", or else a
  // leading "RemoteBaseUrl/" or "RemoteBaseUrl\", becomes the base without trailing slashes
  // (the rest of a leading form with "/" for "\"). Ordinal and case-sensitive.
  std::string TransformInternalId(std::string_view internal_id) const;

  bool operator==(const StartupAssetsRoute&) const = default;

 private:
  std::string resource_version_;
  std::string remote_base_url_;
};

}  // namespace corvane::startup
