// Builds release snapshots from the packaged bootstrap and from a remote manifest. Every path
// ends in a usable snapshot: what is missing or unreadable gives the fallback of the app's
// version.
// Threading: main thread (reads packaged resources and the application settings).
#pragma once

#include <optional>
#include <string_view>

#include "update/release/startup_release_records.h"

namespace corvane::update::release {

class StartupReleaseConfigAdapter {
 public:
  StartupReleaseConfigAdapter() = delete;

  static constexpr std::string_view BootstrapResourcePath = "Startup/ReleaseBootstrap";

  // The packaged bootstrap; none when the resource is missing, blank or no JSON object.
  static std::optional<StartupReleaseBootstrap> LoadBootstrap();
  static SnapshotPtr CreateFromBootstrap();
  // The manifest's snapshot, or `fallback` (else the fallback of the app's version) when there
  // is no manifest or it names no release version. Either argument may be null.
  static SnapshotPtr CreateFromManifest(const SnapshotPtr& fallback,
                                        const StartupReleaseManifest* manifest);
};

}  // namespace corvane::update::release
