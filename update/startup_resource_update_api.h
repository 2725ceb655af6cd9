// Resource updates for the game, with plain callbacks: make the current resource catalog ready
// (the startup shell's target catalog decision, which activates the remote catalog version),
// then download what a set of asset keys depends on. Every call is independent and keeps nothing
// once it has called exactly one of its final callbacks (onComplete or onFailed) and released
// the asset-system handles it took. Progress is reported once, with 1, right before onComplete.
// Threading: main thread only; every callback runs on the main thread on a later frame than the
// one that produced its outcome, never inside the call.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/assets/async_operation_handle.h"
#include "host/tasks/task.h"
#include "update/update_context.h"

namespace corvane::update {

class StartupResourceUpdateApi {
 public:
  // Each callback is optional.
  using CompleteCallback = std::function<void()>;
  using FailedCallback = std::function<void(const std::string& message)>;
  using ProgressCallback = std::function<void(float progress)>;

  StartupResourceUpdateApi() = delete;

  // Makes the current catalog ready.
  static void UpdateCatalogOnly(CompleteCallback on_complete, FailedCallback on_failed);
  // Makes the catalog ready, then downloads the dependencies of `keys` (blank keys skipped, the
  // others trimmed and taken once, ordinal) in one request over the union of their locations.
  static void UpdateCatalogAndDownloadDependencies(std::vector<std::string> keys,
                                                   ProgressCallback on_progress,
                                                   CompleteCallback on_complete,
                                                   FailedCallback on_failed);
  // The same operation as UpdateCatalogAndDownloadDependencies.
  static void DownloadDependencies(std::vector<std::string> keys, ProgressCallback on_progress,
                                   CompleteCallback on_complete, FailedCallback on_failed);

 private:
  friend class StartupCatalogUpdateRunner;
  friend struct StartupResourceUpdateApiTestPeer;

  struct Call;

  // The asset-system requests, a seam for tests.
  struct Requests {
    std::function<host::assets::AsyncOperationHandle<std::int64_t>(std::vector<std::string>)>
        get_download_size;
    // Over the union of the keys' locations, without releasing the handle by itself.
    std::function<host::assets::AsyncOperationHandle<std::vector<std::any>>(
        std::vector<std::string>)>
        download_dependencies;
  };
  static Requests& AssetRequests();

  // The catalog-only operation; the route is not used.
  static void UpdateCatalogOnly(const UpdateAssetsRoute& route, CompleteCallback on_complete,
                                FailedCallback on_failed);

  static host::tasks::Task<void> PrepareCatalogThenComplete(CompleteCallback on_complete,
                                                            FailedCallback on_failed);
  static host::tasks::Task<void> PrepareCatalogThenDownload(std::vector<std::string> keys,
                                                            ProgressCallback on_progress,
                                                            CompleteCallback on_complete,
                                                            FailedCallback on_failed);
  static void DownloadDependenciesFromReadyCatalog(const std::shared_ptr<Call>& call,
                                                   std::vector<std::string> keys);
  static void DownloadDependenciesAfterCatalog(const std::shared_ptr<Call>& call,
                                               std::vector<std::string> keys);
  static void DownloadDependenciesInternal(
      const std::shared_ptr<Call>& call, std::vector<std::string> keys,
      host::assets::AsyncOperationHandle<std::int64_t> size_handle);
  static std::vector<std::string> NormalizeKeys(const std::vector<std::string>& keys);
  static void CompleteNextFrame(std::function<void()> action);
  static void ReleaseHandle(const host::assets::AsyncOperationHandle<>& handle);
};

// The catalog-only operation, for the update plug-ins of this library.
class StartupCatalogUpdateRunner {
 public:
  StartupCatalogUpdateRunner() = delete;

  // As StartupResourceUpdateApi::UpdateCatalogOnly; the route is not used.
  static void UpdateCatalogOnly(const UpdateAssetsRoute& route,
                                StartupResourceUpdateApi::CompleteCallback on_complete,
                                StartupResourceUpdateApi::FailedCallback on_failed);
};

}  // namespace corvane::update
