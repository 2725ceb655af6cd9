/*
 * Hands out the app's release snapshot from one process-wide state that these functions share. The
 * bootstrap snapshot is built on first need; the remote load replaces it once the manifest has
 * arrived, while pointers handed out earlier stay on the old one. Installing the asset route is a
 * separate step, to be repeated after a replacement, because the installed function holds its own
 * snapshot.
 */
#include "update/release/startup_release_runtime.h"

#include <cstdint>

#include "host/assets/assets.h"
#include "host/log/log.h"
#include "update/release/startup_release_config_adapter.h"
#include "update/release/startup_release_manifest_client.h"

namespace corvane::update::release {

namespace {

struct State {
  SnapshotPtr snapshot;
  bool route_applied = false;
  bool remote_initialized = false;
  // Counts resets, so a load that outlives one leaves the new state alone.
  std::uint64_t generation = 0;
};

State& GetState() {
  static State& state = *new State;
  return state;
}

}  // namespace

SnapshotPtr StartupReleaseRuntime::EnsureInitialized() {
  State& s = GetState();
  if (!s.snapshot) s.snapshot = StartupReleaseConfigAdapter::CreateFromBootstrap();
  return s.snapshot;
}

host::tasks::Task<SnapshotPtr> StartupReleaseRuntime::EnsureRemoteInitializedAsync() {
  const SnapshotPtr bootstrap = EnsureInitialized();
  State& s = GetState();
  if (s.remote_initialized) co_return s.snapshot;
  // Set before the first suspension, so a second call during the load returns at once instead of
  // sending another request.
  s.remote_initialized = true;
  if (bootstrap->ManifestUrl().empty()) co_return s.snapshot;

  const std::uint64_t generation = s.generation;
  const StartupReleaseManifestLoadResult result =
      co_await StartupReleaseManifestClient::LoadAsync(bootstrap->ManifestUrl());
  // A reset during the wait has emptied the state, so this load's result is dropped and the caller
  // gets the new state's snapshot.
  if (GetState().generation != generation) co_return EnsureInitialized();
  if (result.Success) {
    s.snapshot = StartupReleaseConfigAdapter::CreateFromManifest(bootstrap, result.Manifest.get());
    s.route_applied = false;
    host::log::Info("[StartupRelease] remote manifest loaded. releaseVersion=" +
                    s.snapshot->ReleaseVersion().Raw());
  } else {
    host::log::Warning("[StartupRelease] load remote manifest failed. url=" +
                       bootstrap->ManifestUrl() + ", error=" + result.Error);
  }
  co_return s.snapshot;
}

SnapshotPtr StartupReleaseRuntime::ApplyAssetsRoute() {
  SnapshotPtr snapshot = EnsureInitialized();
  host::assets::Assets::SetInternalIdTransformFunc(
      [snapshot](const host::assets::LocationPtr& location) {
        return location ? snapshot->CatalogRoute().TransformInternalId(location->InternalId())
                        : std::string();
      });
  GetState().route_applied = true;
  return snapshot;
}

bool StartupReleaseRuntime::IsRouteApplied() { return GetState().route_applied; }

void StartupReleaseRuntime::ResetForTest() {
  State& s = GetState();
  // State{} alone would put the count back to 0, and a load begun at generation 0 would take the
  // new state for its own.
  const std::uint64_t generation = s.generation + 1;
  s = State{};
  s.generation = generation;
  host::assets::Assets::SetInternalIdTransformFunc({});
}

}  // namespace corvane::update::release
