// Fetches the release manifest: one GET, awaited frame by frame, read as JSON. The manifest
// names the native-library package to install, so it is taken only over TLS (plain HTTP only
// to a loopback host, for development), with a time-out and a cap on the body.
// Threading: main thread.
#pragma once

#include <cstdint>
#include <string>

#include "host/tasks/task.h"
#include "update/release/startup_release_records.h"

namespace corvane::update::release {

class StartupReleaseManifestClient {
 public:
  StartupReleaseManifestClient() = delete;

  static constexpr double RequestTimeoutSeconds = 10;
  static constexpr std::uint64_t MaxManifestBytes = 1 << 20;

  // Never raises: every failure is a result with its error text.
  static host::tasks::Task<StartupReleaseManifestLoadResult> LoadAsync(std::string manifest_url);
};

}  // namespace corvane::update::release
