// The release the app belongs to, as one immutable snapshot: first from the packaged bootstrap,
// then, at most once per process, from the release manifest that the bootstrap names. Its
// catalog route can be installed as the asset catalog system's internal-id rewrite.
// Threading: main thread; the manifest request is awaited in the frame loop.
#pragma once

#include "host/tasks/task.h"
#include "update/release/startup_release_records.h"

namespace corvane::update::release {

class StartupReleaseRuntime {
 public:
  StartupReleaseRuntime() = delete;

  // The kept snapshot; the bootstrap's on first use.
  static SnapshotPtr EnsureInitialized();
  static SnapshotPtr GetSnapshot() { return EnsureInitialized(); }
  // Loads the manifest once per process (the attempt counts from its start, so a failed or
  // still running one is not repeated) and completes with the snapshot of then. A failed load
  // is a warning line and keeps the bootstrap snapshot.
  static host::tasks::Task<SnapshotPtr> EnsureRemoteInitializedAsync();
  // Installs the rewrite of the current snapshot's catalog route, replacing any rewrite before;
  // it keeps that snapshot even when a newer one comes.
  static SnapshotPtr ApplyAssetsRoute();
  // Whether the installed rewrite is the current snapshot's.
  static bool IsRouteApplied();

  // Forgets the snapshot and both flags and removes the rewrite. A manifest load still running
  // no longer changes anything.
  static void ResetForTest();
};

}  // namespace corvane::update::release
