// The demo's loopback services on 127.0.0.1 (a free port): the remote configuration service with
// its resource-security section for the chosen key mode, the key service (mode 1) and the
// content-delivery folder the content tool wrote; and a packaged data folder for the run that
// names them: the build's packaged content with the packaged startup configuration "data" added,
// holding only what the run's catalog road uses (the runtime profile, which carries the key,
// only in mode 2).
//
// What the demo serves comes from its own configuration folder: the content description (its
// platform, key epoch and the newest target version, which the remote configuration announces
// with the digest of that target's catalog) and the demo master key.
// Threading: construct and destroy on the main thread; the server answers on its own threads.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/crypto/crypto.h"
#include "testing/http_server.h"
#include "tools/content_description.h"

namespace corvane::player {

struct DemoSettings {
  // The build's packaged content, staged for the run.
  std::filesystem::path packaged_source;
  // content.json, master-key.txt and the content-delivery folder cdn/.
  std::filesystem::path demo_dir;
  std::filesystem::path data_dir;
  // The resource-security key mode the remote configuration selects: 0, 1 or 2.
  int mode = 1;
  // The run uses the plain catalog and plain content.
  bool plain_catalog = false;
};

class DemoServices {
 public:
  // The paths the services answer at; the content-delivery folder is served under kCdnPath.
  static constexpr std::string_view kRemoteConfigPath = "/config";
  static constexpr std::string_view kKeyPath = "/key";
  static constexpr std::string_view kCdnPath = "/cdn";
  static constexpr std::string_view kDescriptionFile = "content.json";
  static constexpr std::string_view kKeyFile = "master-key.txt";
  static constexpr std::string_view kDeliveryFolder = "cdn";

  // Reads the demo's configuration, serves and stages `<data_dir>/packaged` afresh.
  // IOException when the packaged content is missing or the folder cannot be written; the
  // errors of the content description and of the key file (InvalidDataException).
  explicit DemoServices(const DemoSettings& settings);

  const std::filesystem::path& packaged_dir() const noexcept { return packaged_dir_; }
  std::string RemoteConfigUrl() const;
  // The reply of the remote configuration service.
  std::string RemoteConfigReply() const;
  // The version the remote configuration announces: the newest target's (the packaged version
  // when the description has no target).
  const std::string& TargetResourceVersion() const noexcept { return target_version_; }
  // The paths asked for so far, in order.
  std::vector<std::string> RequestedPaths() const;

 private:
  void ServeDeliveryFolder(const std::filesystem::path& folder);
  void StagePackaged(const std::filesystem::path& source) const;

  DemoSettings settings_;
  tools::ContentDescription description_;
  // The demo key's Base64 text, as the key service and mode 0 hand it out.
  host::crypto::SecureBytes key_text_;
  std::string target_version_;
  std::string target_catalog_sha256_;
  corvane::testing::HttpServer server_;
  std::filesystem::path packaged_dir_;
};

}  // namespace corvane::player
