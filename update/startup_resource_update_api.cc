/*
 * Prepares the startup asset catalog and, when asked, downloads what a list of keys depends on,
 * reporting through callbacks. The path runs from catalog preparation to key clean-up, then a size
 * request, then the download if the size is above zero. A shared Call travels along this path and
 * holds the callbacks; whichever step ends the work schedules the outcome there. Request handles
 * are passed along too and released just before the final callbacks. Progress is reported only
 * once, as 1 on success.
 */
#include "update/startup_resource_update_api.h"

#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "host/assets/assets.h"
#include "host/errors.h"
#include "host/text.h"
#include "startup/startup_shell_config_runtime.h"
#include "update/online_update_callback_scheduler.h"

namespace corvane::update {

namespace assets = host::assets;
using startup::StartupShellConfigRuntime;

namespace {

constexpr std::string_view kCatalogException =
    "StartupCatalog encrypted Catalog preparation exception: ";
constexpr std::string_view kResourcesCatalogException =
    "StartupResources encrypted Catalog preparation exception: ";
constexpr std::string_view kSizeException = "StartupResources GetDownloadSizeAsync exception: ";
constexpr std::string_view kSizeError = "StartupResources GetDownloadSizeAsync error";
constexpr std::string_view kDownloadException =
    "StartupResources DownloadDependenciesAsync exception: ";
constexpr std::string_view kDownloadError = "StartupResources DownloadDependenciesAsync error";

// To be called inside a catch block, as it reads the exception being handled.
std::string CurrentErrorMessage() { return host::ErrorMessage(std::current_exception()); }

// The full text of a failed request's error, or `fallback` when it carries none.
std::string RequestError(const assets::AsyncOperationHandle<>& handle, std::string_view fallback) {
  const std::exception_ptr error = handle.OperationException();
  return error ? host::ErrorText(error) : std::string(fallback);
}

}  // namespace

// One call's callbacks. Exactly one outcome is scheduled, whatever reports it.
struct StartupResourceUpdateApi::Call {
  ProgressCallback on_progress;
  CompleteCallback on_complete;
  FailedCallback on_failed;
  // Set when an outcome is scheduled, not when its callbacks run, so a second report in the same
  // frame is already ignored.
  bool finished = false;

  // Next frame: release the handles, then onFailed.
  void Fail(std::string message, std::vector<assets::AsyncOperationHandle<>> handles = {}) {
    // exchange returns the old value: the first report sees false and goes on, a later one sees
    // true and leaves. This matters because the callbacks are moved out below and could not be
    // called from here again.
    if (std::exchange(finished, true)) return;
    CompleteNextFrame([on_failed = std::move(on_failed), message = std::move(message),
                       handles = std::move(handles)] {
      // Releasing comes before the callback, so the handles are already given back when the
      // callback starts new work or throws.
      for (const auto& handle : handles) ReleaseHandle(handle);
      if (on_failed) on_failed(message);
    });
  }
  // Next frame: release the handles, then onProgress(1) and onComplete.
  void Succeed(std::vector<assets::AsyncOperationHandle<>> handles = {}) {
    if (std::exchange(finished, true)) return;
    CompleteNextFrame([on_progress = std::move(on_progress), on_complete = std::move(on_complete),
                       handles = std::move(handles)] {
      for (const auto& handle : handles) ReleaseHandle(handle);
      if (on_progress) on_progress(1.0f);
      if (on_complete) on_complete();
    });
  }
};

// The two asset requests sit behind replaceable functions, and the steps below fetch them through
// this reference at each use, so a replacement takes effect from the next request on.
StartupResourceUpdateApi::Requests& StartupResourceUpdateApi::AssetRequests() {
  static Requests& requests =
      *new Requests{[](std::vector<std::string> keys) {
                      return assets::Assets::GetDownloadSizeAsync(std::move(keys));
                    },
                    [](std::vector<std::string> keys) {
                      return assets::Assets::DownloadDependenciesAsync(std::move(keys), false);
                    }};
  return requests;
}

// --- Public operations ---

void StartupResourceUpdateApi::UpdateCatalogOnly(CompleteCallback on_complete,
                                                 FailedCallback on_failed) {
  // The task is let go, so nobody awaits it. The steps therefore catch exceptions themselves and
  // turn them into onFailed.
  PrepareCatalogThenComplete(std::move(on_complete), std::move(on_failed)).Forget();
}

// The same operation as the overload without a route; the route's values are not read.
void StartupResourceUpdateApi::UpdateCatalogOnly(const UpdateAssetsRoute&,
                                                 CompleteCallback on_complete,
                                                 FailedCallback on_failed) {
  UpdateCatalogOnly(std::move(on_complete), std::move(on_failed));
}

void StartupResourceUpdateApi::UpdateCatalogAndDownloadDependencies(std::vector<std::string> keys,
                                                                    ProgressCallback on_progress,
                                                                    CompleteCallback on_complete,
                                                                    FailedCallback on_failed) {
  PrepareCatalogThenDownload(std::move(keys), std::move(on_progress), std::move(on_complete),
                             std::move(on_failed))
      .Forget();
}

void StartupResourceUpdateApi::DownloadDependencies(std::vector<std::string> keys,
                                                    ProgressCallback on_progress,
                                                    CompleteCallback on_complete,
                                                    FailedCallback on_failed) {
  // Despite the shorter name, this prepares the catalog first as well.
  UpdateCatalogAndDownloadDependencies(std::move(keys), std::move(on_progress),
                                       std::move(on_complete), std::move(on_failed));
}

void StartupCatalogUpdateRunner::UpdateCatalogOnly(
    const UpdateAssetsRoute& route, StartupResourceUpdateApi::CompleteCallback on_complete,
    StartupResourceUpdateApi::FailedCallback on_failed) {
  StartupResourceUpdateApi::UpdateCatalogOnly(route, std::move(on_complete), std::move(on_failed));
}

// --- Steps ---

host::tasks::Task<void> StartupResourceUpdateApi::PrepareCatalogThenComplete(
    CompleteCallback on_complete, FailedCallback on_failed) {
  // Shared ownership keeps the callbacks alive across the wait.
  auto call = std::make_shared<Call>();
  call->on_complete = std::move(on_complete);
  call->on_failed = std::move(on_failed);
  // Declared outside the try so that the outcome is reported after it. The catch, and with it the
  // catalog prefix, then covers the preparation alone.
  std::optional<startup::StartupAssetsCatalogPreparationResult> result;
  try {
    result = co_await StartupShellConfigRuntime::EnsureCurrentAssetsCatalogReadyAsync();
  } catch (...) {
    call->Fail(std::string(kCatalogException) + CurrentErrorMessage());
    co_return;
  }
  if (result->Success()) {
    // Only the catalog: onProgress is not part of this operation.
    call->Succeed();
  } else {
    call->Fail(result->Message());
  }
}

host::tasks::Task<void> StartupResourceUpdateApi::PrepareCatalogThenDownload(
    std::vector<std::string> keys, ProgressCallback on_progress, CompleteCallback on_complete,
    FailedCallback on_failed) {
  auto call = std::make_shared<Call>();
  call->on_progress = std::move(on_progress);
  call->on_complete = std::move(on_complete);
  call->on_failed = std::move(on_failed);
  // Unlike in the catalog-only step, the start of the download is inside the try too. The request
  // steps catch their own errors and report them first, and the flag in Call then ignores another
  // report from here.
  try {
    const startup::StartupAssetsCatalogPreparationResult result =
        co_await StartupShellConfigRuntime::EnsureCurrentAssetsCatalogReadyAsync();
    if (!result.Success()) {
      call->Fail(result.Message());
      co_return;
    }
    DownloadDependenciesFromReadyCatalog(call, std::move(keys));
  } catch (...) {
    call->Fail(std::string(kResourcesCatalogException) + CurrentErrorMessage());
  }
}

void StartupResourceUpdateApi::DownloadDependenciesFromReadyCatalog(
    const std::shared_ptr<Call>& call, std::vector<std::string> keys) {
  std::vector<std::string> normalized = NormalizeKeys(keys);
  // A list of nothing but blanks, such as {"", "  "}, counts as success, with progress 1 and
  // onComplete, once the catalog is ready.
  if (normalized.empty()) {
    call->Succeed();  // nothing is asked of the asset system
    return;
  }
  DownloadDependenciesAfterCatalog(call, std::move(normalized));
}

void StartupResourceUpdateApi::DownloadDependenciesAfterCatalog(const std::shared_ptr<Call>& call,
                                                                std::vector<std::string> keys) {
  // Declared outside the try so the catch can hand it over for release. If the request itself
  // threw, it is still the empty handle, which ReleaseHandle skips.
  assets::AsyncOperationHandle<std::int64_t> size_handle;
  try {
    // The keys are copied here because the callback needs them again for the download.
    size_handle = AssetRequests().get_download_size(keys);
    // The callbacks take their own operation from `done`: a handle kept in the operation's own
    // callback would keep it alive.
    size_handle.Completed([call, keys](const assets::AsyncOperationHandle<>& done) mutable {
      const auto size = done.Convert<std::int64_t>();
      // The status is checked before the size is read, since a failed request has no size to
      // offer.
      if (done.Status() != assets::AsyncOperationStatus::Succeeded) {
        call->Fail(RequestError(done, kSizeError), {done});
      } else if (size.Result() > 0) {
        // The size handle is not released yet; it moves on to the download step, which releases it
        // together with its own. A size of 1 byte is enough to come here, while 0 ends in success
        // below.
        DownloadDependenciesInternal(call, std::move(keys), size);
      } else {
        call->Succeed({done});  // everything is local already
      }
    });
  } catch (...) {
    call->Fail(std::string(kSizeException) + CurrentErrorMessage(), {size_handle});
  }
}

void StartupResourceUpdateApi::DownloadDependenciesInternal(
    const std::shared_ptr<Call>& call, std::vector<std::string> keys,
    assets::AsyncOperationHandle<std::int64_t> size_handle) {
  assets::AsyncOperationHandle<std::vector<std::any>> download_handle;
  try {
    // From here each way out passes on the size handle as well, because this step is now the one
    // responsible for it.
    download_handle = AssetRequests().download_dependencies(std::move(keys));
    download_handle.Completed([call, size_handle](const assets::AsyncOperationHandle<>& done) {
      if (done.Status() == assets::AsyncOperationStatus::Succeeded) {
        call->Succeed({size_handle, done});
      } else {
        call->Fail(RequestError(done, kDownloadError), {size_handle, done});
      }
    });
  } catch (...) {
    // If the request threw, download_handle is still empty and only the size handle is really
    // released.
    call->Fail(std::string(kDownloadException) + CurrentErrorMessage(),
               {size_handle, download_handle});
  }
}

// Trims the keys, drops blank ones and keeps the first of equal ones, in the order given: {" ui ",
// "boot", "ui", ""} becomes {"ui", "boot"}. Comparison is by exact text, so "UI" and "ui" both
// stay.
std::vector<std::string> StartupResourceUpdateApi::NormalizeKeys(
    const std::vector<std::string>& keys) {
  std::vector<std::string> normalized;
  // The views point into the caller's strings, which do not change during the loop, so no second
  // copy of each key is needed.
  std::unordered_set<std::string_view> seen;
  normalized.reserve(keys.size());
  for (const std::string& key : keys) {
    const std::string_view trimmed = host::text::Trim(key);
    // The blank test comes first, so blanks never enter the set; insert then reports false for a
    // key that was seen before.
    if (trimmed.empty() || !seen.insert(trimmed).second) continue;
    normalized.emplace_back(trimmed);
  }
  return normalized;
}

void StartupResourceUpdateApi::CompleteNextFrame(std::function<void()> action) {
  OnlineUpdateCallbackScheduler::CompleteNextFrame(std::move(action));
}

void StartupResourceUpdateApi::ReleaseHandle(const assets::AsyncOperationHandle<>& handle) {
  // Steps that failed early pass handles that were never filled in, and those must not reach
  // Release.
  if (handle.IsValid()) assets::Assets::Release(handle);
}

}  // namespace corvane::update
