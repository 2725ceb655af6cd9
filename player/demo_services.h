// The demo's loopback services: the remote configuration service on 127.0.0.1 (a free port), and
// a packaged data folder for the run that names it: the build's packaged content with the
// packaged startup configuration "data" added.
// Threading: construct and destroy on the main thread; the server answers on its own threads.
#pragma once

#include <filesystem>
#include <string>

#include "testing/http_server.h"

namespace corvane::player {

class DemoServices {
 public:
  // The path the remote configuration is served at.
  static constexpr std::string_view kRemoteConfigPath = "/config";

  // Serves the remote configuration and stages `<data_dir>/packaged` from `packaged_source`.
  // IOException when the source folder is missing or the folder cannot be written.
  DemoServices(const std::filesystem::path& packaged_source, const std::filesystem::path& data_dir);

  const std::filesystem::path& packaged_dir() const noexcept { return packaged_dir_; }
  std::string RemoteConfigUrl() const;
  // The reply of the remote configuration service.
  std::string RemoteConfigReply() const;

 private:
  corvane::testing::HttpServer server_;
  std::filesystem::path packaged_dir_;
};

}  // namespace corvane::player
