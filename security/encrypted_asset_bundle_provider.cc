/*
 * Serves requests for encrypted bundles by turning a location into a URL, finding a source for it
 * and handing the engine a decrypting stream. Provide tries the cache, then a local file, then a
 * download; each road ends in StartBundleLoad, and CompleteLoadedBundle turns the loaded bundle
 * into the result. A ProviderRequestState is shared by the download, load and synchronous wait
 * callbacks, and its atomic claims decide which of them processes the download, retries or
 * finishes. Failures after the state exists go through FailRequest, which must win the
 * finalization claim before it cleans up and completes. A key must be configured before Provide is
 * called, or the request fails at once.
 */
#include "security/encrypted_asset_bundle_provider.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "host/assets/resource_manager.h"
#include "host/engine/application.h"
#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/http/jar_url.h"
#include "host/http/url.h"
#include "host/log/log.h"
#include "host/text.h"

namespace corvane::security {

namespace fs = host::fs;
namespace http = host::http;
using host::assets::AssetBundle;
using host::assets::AssetBundleCreateRequest;
using host::assets::IAssetBundleResource;

namespace {

// 2^30 = 1,073,741,824 bytes. Provide applies it to downloads without a temporary file, because
// their whole body sits in memory before the stream is built.
constexpr std::uint64_t kMaxMemoryBundleBytes = std::uint64_t{1} << 30;

// Registration happens as a side effect of initializing this constant, so the object file has to
// be linked in for the factory to know the type.
const bool kRegistered =
    host::assets::ResourceProviderFactory::Register<EncryptedAssetBundleProvider>();

// Limits the names in one log line; the logged count is still the full one.
constexpr std::size_t kDescribedAssetNames = 32;

// Builds an error as an exception_ptr without throwing it, so failures found by a check and
// failures caught from a call reach FailRequest and Complete in the same form.
template <typename E>
std::exception_ptr Error(std::string message) {
  return std::make_exception_ptr(E(std::move(message)));
}

}  // namespace

// --- ProviderRequestState ---

EncryptedAssetBundleProvider::ProviderRequestState::ProviderRequestState(
    std::shared_ptr<EncryptedAssetBundleProvider> provider, host::assets::ProvideHandle handle,
    std::string bundle_name, std::optional<std::string> cache_path,
    std::optional<std::string> temporary_path)
    : Provider(std::move(provider)),
      ProvideHandle(std::move(handle)),
      BundleName(std::move(bundle_name)),
      CachePath(std::move(cache_path)),
      temporary_path_(std::move(temporary_path)) {}

// A stream still pending here was taken by no completion or failure, so this is the last chance to
// close it.
EncryptedAssetBundleProvider::ProviderRequestState::~ProviderRequestState() {
  DisposePendingStream();
}

// The exchange lets the first caller through and turns later ones away: the first reads 0 and
// completes, a second reads 1 and returns false. A caller that gets false still owns its result
// and must dispose of it, as CompleteLoadedBundle does.
bool EncryptedAssetBundleProvider::ProviderRequestState::TryComplete(
    std::shared_ptr<IAssetBundleResource> result, bool success, std::exception_ptr error) {
  if (completed_.exchange(1) != 0) return false;
  std::any value;
  // The any holds exactly shared_ptr<IAssetBundleResource>, the type Release casts back to;
  // storing the derived pointer type would make that cast fail. Without a result the any stays
  // empty.
  if (result) value = std::move(result);
  // The member is const, so completion goes through a copy of the handle.
  host::assets::ProvideHandle handle = ProvideHandle;
  handle.Complete(std::move(value), success, std::move(error));
  return true;
}

// Replaces path, request and operation together. A request already held is destroyed by the
// assignment, so a caller that wants to keep it must take it out with ClearDownload first.
void EncryptedAssetBundleProvider::ProviderRequestState::SetDownload(
    std::optional<std::string> temporary_path, std::unique_ptr<http::WebRequest> request,
    host::tasks::AsyncOperationPtr operation) {
  temporary_path_ = std::move(temporary_path);
  request_ = std::move(request);
  operation_ = std::move(operation);
}

// The temporary path is kept on purpose: FailRequest still needs it to delete the file after the
// request is gone. A null or outdated pointer changes nothing, which makes repeated calls
// harmless.
std::unique_ptr<http::WebRequest> EncryptedAssetBundleProvider::ProviderRequestState::ClearDownload(
    const http::WebRequest* request) {
  if (!request || request != request_.get()) return nullptr;
  operation_.reset();
  return std::move(request_);
}

void EncryptedAssetBundleProvider::ProviderRequestState::DisposePendingStream() noexcept {
  // The exchange empties the slot in one step, so this and TakePendingStream can never both get
  // the same stream.
  if (auto stream = pending_stream_.exchange(nullptr)) stream->Dispose();
}

// --- Configuration ---

void EncryptedAssetBundleProvider::Configure(std::span<const std::uint8_t> master_key,
                                             std::int32_t key_epoch,
                                             std::string_view resource_version) {
  // Checked before anything is cleared, so a key of the wrong size leaves the previous
  // configuration in force.
  if (master_key.size() != ResourceSecurityCrypto::KeySize)
    throw host::ArgumentException("Encrypted AssetBundle Provider master key is invalid.",
                                  "masterKey");
  // Versions accepted under the previous key must not carry over to the new one.
  ClearConfiguration();
  master_key_ = host::crypto::ToSecureBytes(master_key);
  key_epoch_ = key_epoch;
  AddResourceVersion(resource_version);
}

// The set drops duplicates, and trimming comes first, so " 1.2 " and "1.2" are one entry.
void EncryptedAssetBundleProvider::AddResourceVersion(std::string_view resource_version) {
  const std::string_view trimmed = host::text::Trim(resource_version);
  if (!master_key_ || key_epoch_ <= 0 || host::text::IsBlank(trimmed))
    throw host::InvalidOperationException(
        "Encrypted AssetBundle Provider is not configured for a resource version.");
  resource_versions_.emplace(trimmed);
}

void EncryptedAssetBundleProvider::ClearConfiguration() noexcept {
  // The key's allocator overwrites it with zeros as it goes.
  master_key_.reset();
  key_epoch_ = 0;
  resource_versions_.clear();
}

// The span points into the provider's own key and is valid until the next Configure or
// ClearConfiguration.
std::span<const std::uint8_t> EncryptedAssetBundleProvider::MasterKey() const noexcept {
  if (!master_key_) return {};
  return *master_key_;
}

// --- URLs and names ---

std::string EncryptedAssetBundleProvider::ResolveUrl(std::string_view raw_path) {
  if (host::text::IsBlank(raw_path))
    throw host::InvalidDataException("Encrypted AssetBundle internal id is empty.");
  std::string url(raw_path);
  std::replace(url.begin(), url.end(), '\\', '/');
  // A drive path such as C:\data\a.bundle has become C:/data/a.bundle by now; it contains ":/" but
  // not "://", so it goes on to become a file URL.
  if (url.find("://") != std::string::npos || IsJarUrl(url)) return url;
  return http::ToFileUrl(std::filesystem::absolute(url));
}

bool EncryptedAssetBundleProvider::IsRemoteUrl(std::string_view url) {
  return http::IsRemoteUrl(url);
}

// The blank check comes first, so an empty or blank text counts as no jar URL without being
// parsed.
bool EncryptedAssetBundleProvider::IsJarUrl(std::string_view url) {
  return !host::text::IsBlank(url) && http::IsJarUrl(url);
}

std::string EncryptedAssetBundleProvider::GetFileName(std::string_view value) {
  if (host::text::IsBlank(value)) return {};
  std::string path(value.substr(0, value.find('?')));
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string EncryptedAssetBundleProvider::GetUrlScheme(std::string_view url) {
  // The URL parser knows no nested scheme; a jar URL is still an absolute one.
  if (IsJarUrl(url)) return host::text::AsciiLower(url.substr(0, 3));
  // Returns the same word for plain paths and for URLs that do not parse, so the log field always
  // has a value.
  if (url.find("://") == std::string_view::npos) return "path";
  const auto parsed = http::ParseAbsoluteUrl(url);
  return parsed ? parsed->scheme : "path";
}

bool EncryptedAssetBundleProvider::IsAndroid() {
  return host::engine::Application::platform() == host::engine::RuntimePlatform::Android;
}

// --- The asset system's calls ---

std::string EncryptedAssetBundleProvider::GetDefaultType(
    const host::assets::ResourceLocation&) const {
  return std::string(host::assets::asset_types::AssetBundle);
}

// Ignores an empty any, another type, a null pointer and resources of another class, so an asset
// from a failed request can be released without effect.
void EncryptedAssetBundleProvider::Release(const host::assets::ResourceLocation&,
                                           const std::any& asset) {
  const auto* resource = std::any_cast<std::shared_ptr<IAssetBundleResource>>(&asset);
  if (!resource || !*resource) return;
  if (auto* own = dynamic_cast<EncryptedAssetBundleResource*>(resource->get())) own->Dispose();
}

void EncryptedAssetBundleProvider::Provide(host::assets::ProvideHandle handle) {
  if (!master_key_) {
    // No state exists yet, so the handle is completed directly instead of through FailRequest.
    handle.Complete(std::any(), false,
                    Error<host::InvalidOperationException>(
                        "Encrypted AssetBundle Provider is not configured."));
    return;
  }
  // Declared outside the try so the handler can tell whether a state exists; that decides how the
  // error is reported.
  RequestStatePtr state;
  try {
    const host::assets::LocationPtr& location = handle.Location();
    const std::string raw = handle.GetResourceManager().TransformInternalId(location);
    const std::string url = ResolveUrl(raw);
    std::optional<std::string> cache_path;
    std::optional<std::string> temporary_path;
    // File URLs get no cache path, since the file can be opened where it lies. An empty cache path
    // for a remote URL means the bundle is downloaded into memory.
    if (IsRemoteUrl(url) || IsJarUrl(url)) cache_path = TryGetBundleCachePath(*location, url);
    // A jar entry is always extracted to a file first, so without a cache path the request cannot
    // continue.
    if (IsJarUrl(url) && !cache_path)
      throw host::InvalidOperationException(
          "Encrypted AssetBundle jar source requires a writable encrypted cache path.");
    if (cache_path) temporary_path = CreateTemporaryCachePath(*cache_path);

    const std::string internal_file = GetFileName(location->InternalId());
    // The name comes from the untransformed id; the URL's file name stands in when that id is
    // blank.
    std::string bundle_name =
        host::text::IsBlank(location->InternalId()) ? GetFileName(url) : internal_file;
    state = std::make_shared<ProviderRequestState>(
        shared_from_this(), handle, std::move(bundle_name), cache_path, temporary_path);
    host::log::Info(fmt::format(
        "{}Bundle request started. name={}, provider={}, requestedType={}, internalIdFile={}, "
        "transformedFile={}, urlScheme={}, persistentCache={}",
        LogPrefix, state->BundleName, location->ProviderId(),
        handle.Type().empty() ? "<null>" : handle.Type(), internal_file, GetFileName(raw),
        GetUrlScheme(url), cache_path ? "enabled" : "disabled"));

    if (cache_path) {
      if (auto stream = TryOpenCachedBundleStream(cache_path)) {
        // Set before the load starts, because CompleteLoadedBundle allows a retry only for a
        // bundle that came from the cache.
        state->MarkLoadedFromPersistentCache();
        host::log::Info(fmt::format("{}Bundle cache hit. name={}, file={}", LogPrefix,
                                    state->BundleName, GetFileName(*cache_path)));
        RegisterWaitForCompletion(state, url);
        StartBundleLoad(state, std::move(stream), url, false);
        return;
      }
    }

    const std::optional<std::filesystem::path> local = http::FromFileUrl(url);
    if (local && !local->empty() && fs::FileExists(*local)) {
      std::shared_ptr<EncryptedAssetBundleReadStream> stream;
      // A failure here does not end the request: control falls through to a web request for the
      // same file URL. The stream is passed as a copy so that the handler can still close it.
      try {
        stream = OpenBundleFile(local->string());
        RegisterWaitForCompletion(state, url);
        StartBundleLoad(state, stream, url, false);
        return;
      } catch (...) {
        const std::string type = host::ErrorTypeName(std::current_exception());
        if (stream) stream->Dispose();
        // Empties the slot StartBundleLoad may have filled, so the closed stream is not mistaken
        // for the one of the download that follows.
        state->TakePendingStream();
        host::log::Warning(std::string(LogPrefix) +
                           "Local encrypted Bundle stream unavailable. file=" +
                           GetFileName(local->string()) + ", exception=" + type);
      }
    }

    std::unique_ptr<http::WebRequest> request =
        temporary_path ? CreateCachedDownloadRequest(*temporary_path, url)
                       : http::WebRequest::Get(url);
    // A bundle downloaded into memory is held whole: a server cannot make it unbounded.
    if (!temporary_path) request->SetMaxBodyBytes(kMaxMemoryBundleBytes);
    SendDownload(state, std::move(request), temporary_path, url);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (!state) {
      handle.Complete(std::any(), false, error);
      return;
    }
    // The request is dropped before FailRequest deletes the temporary file, so it no longer holds
    // that file.
    state->ClearDownload(state->Request()).reset();
    FailRequest(state, "request-create", error);
  }
}

// --- Downloads ---

std::unique_ptr<http::WebRequest> EncryptedAssetBundleProvider::CreateCachedDownloadRequest(
    const std::string& temporary_path, const std::string& url) {
  // Prepares the target before the request exists: the folder must be there, and a leftover from
  // an earlier attempt is removed so its bytes cannot mix with the new body.
  const std::string folder = std::filesystem::path(temporary_path).parent_path().string();
  if (host::text::IsBlank(folder))
    throw host::InvalidDataException("Encrypted AssetBundle temporary directory is empty.");
  fs::CreateDirectories(folder);
  DeleteExactFile(temporary_path);
  return http::WebRequest::GetToFile(url, temporary_path, true);
}

void EncryptedAssetBundleProvider::SendDownload(const RequestStatePtr& state,
                                                std::unique_ptr<http::WebRequest> request,
                                                std::optional<std::string> temporary_path,
                                                const std::string& url) {
  const auto& options = state->ProvideHandle.Location()->Data();
  // A timeout of 0 or less leaves the request's own default in place.
  if (options && options->Timeout > 0) request->SetTimeout(options->Timeout);
  http::WebRequest* sent = request.get();
  // Recorded before sending, so a failure to send still finds the request to release.
  state->SetDownload(std::move(temporary_path), std::move(request), nullptr);
  host::tasks::AsyncOperationPtr operation = sent->SendWebRequest();
  // Stores the operation next to the same request. ClearDownload takes the request out first,
  // because SetDownload would otherwise be given nothing to keep.
  state->SetDownload(state->TemporaryPath(), state->ClearDownload(sent), operation);
  RegisterWaitForCompletion(state, url);
  // Runs at once when the operation is already done.
  AwaitDownload(state, sent, url, std::move(operation)).Forget();
}

host::tasks::Task<void> EncryptedAssetBundleProvider::AwaitDownload(
    RequestStatePtr state, const http::WebRequest* request, std::string url,
    host::tasks::AsyncOperationPtr operation) {
  // The completion is taken at the frame's update, as the engine delivers it: a synchronous wait
  // that sees the request done before then processes it itself, with a synchronous load.
  co_await host::tasks::WaitUntil([&operation] { return operation->IsDone(); });
  state->Provider->CompleteDownload(state, request, url, false);
}

void EncryptedAssetBundleProvider::CompleteDownload(const RequestStatePtr& state,
                                                    const http::WebRequest* request,
                                                    const std::string& url, bool synchronous_load) {
  // Both the awaited completion and a synchronous wait can arrive here for one download; the claim
  // lets one of them process it. The retry reopens the claim through ResetDownloadProcessing.
  if (!state->TryBeginDownloadProcessing()) return;
  // A request the state no longer holds was released; it counts as absent.
  http::WebRequest* current = request && request == state->Request() ? state->Request() : nullptr;
  const std::optional<std::string> temporary_path = state->TemporaryPath();
  try {
    if (!current || current->Result() != http::WebRequestResult::Success) {
      FailRequest(state, "download",
                  Error<host::InvalidOperationException>(fmt::format(
                      "Encrypted AssetBundle request failed. name={}, url={}, error={}",
                      state->BundleName, url, current ? current->Error() : "request is null")));
    } else if (!state->CachePath) {
      const std::vector<std::uint8_t>* data = current->Data();
      if (!data || data->empty()) {
        FailRequest(state, "download-empty",
                    Error<host::InvalidDataException>(
                        fmt::format("Encrypted AssetBundle response is empty. name={}, url={}",
                                    state->BundleName, url)));
      } else {
        host::log::Info(fmt::format("{}Bundle bytes received. name={}, bytes={}", LogPrefix,
                                    state->BundleName, data->size()));
        try {
          // The read stream closes the memory stream when it cannot be built.
          auto stream = std::make_shared<EncryptedAssetBundleReadStream>(
              std::make_unique<host::MemoryStream>(*data), MasterKey(), key_epoch_,
              ResourceVersions());
          // The load may fail before or after the stream became the pending one, so it is closed
          // here and the error passed on to the handler that reports it.
          try {
            StartBundleLoad(state, stream, url, synchronous_load);
          } catch (...) {
            stream->Dispose();
            throw;
          }
        } catch (...) {
          FailRequest(state, "assetbundle-start", std::current_exception());
        }
      }
    } else {
      // The body is whole; releasing the request now leaves the file where it is.
      state->ClearDownload(current).reset();
      current = nullptr;
      std::shared_ptr<EncryptedAssetBundleReadStream> stream;
      // The lazy commit skips the pass over the whole file and leaves chunk checks to the reads of
      // the loader. A synchronous load takes the other branch, which verifies every chunk before
      // committing. A bad chunk in a lazily committed file fails this request; a later one finds
      // it in the cache and downloads it again.
      if (IsAndroid() && IsJarUrl(url) && !synchronous_load) {
        stream = CommitDownloadedBundle(temporary_path.value_or(std::string()), *state->CachePath,
                                        state->BundleName, ValidationJarLazy);
        StartBundleLoad(state, std::move(stream), url, false);
      } else {
        stream = PrepareDownloadedBundleStream(temporary_path, state->CachePath, state->BundleName);
        StartBundleLoad(state, std::move(stream), url, synchronous_load);
      }
    }
  } catch (...) {
    FailRequest(state, "download-callback", std::current_exception());
  }
  // Does nothing when the request was already released above. It comes before the deletion so the
  // request is gone when its file is removed.
  state->ClearDownload(request).reset();
  try {
    // After a commit the file has been moved away and there is nothing to delete; after a failure
    // this removes the partial download.
    DeleteExactFile(temporary_path);
  } catch (...) {
    host::log::Exception(std::current_exception());
  }
}

// --- Loading ---

void EncryptedAssetBundleProvider::StartBundleLoad(
    const RequestStatePtr& state, std::shared_ptr<EncryptedAssetBundleReadStream> stream,
    const std::string& url, bool synchronous_load) {
  if (!stream) throw host::InvalidDataException("Encrypted AssetBundle stream is null.");
  // Recorded before the load starts, because a completion takes the stream from here; a load that
  // finished first would find the slot empty.
  state->SetPendingStream(stream);
  if (synchronous_load) {
    std::shared_ptr<AssetBundle> bundle = AssetBundle::LoadFromStream(std::move(stream));
    CompleteLoadedBundle(state, std::move(bundle), url);
    return;
  }
  std::shared_ptr<AssetBundleCreateRequest> load =
      AssetBundle::LoadFromStreamAsync(std::move(stream));
  // Stored before the callback is attached. If the callback ran at once and started a retry,
  // storing the load afterwards would undo the retry's SetLoadRequest(nullptr).
  state->SetLoadRequest(load);
  load->Completed([state, url](AssetBundleCreateRequest& done) {
    state->Provider->CompleteLoadedBundle(state, done.assetBundle(), url);
  });
}

// Can run twice for one load, from the callback and from a synchronous wait. The first call takes
// the stream; a later one finds none and stops at the retry check or at the finalization claim.
void EncryptedAssetBundleProvider::CompleteLoadedBundle(const RequestStatePtr& state,
                                                        std::shared_ptr<AssetBundle> bundle,
                                                        const std::string& url) {
  std::shared_ptr<EncryptedAssetBundleReadStream> stream = state->TakePendingStream();
  // The load that a cache retry replaced.
  if (!stream && state->IsCacheRetryStarted() && !state->IsCompleted()) return;

  // A null bundle alone is not enough for a retry: the stream must have seen a chunk fail its
  // check, and the file must have come from the cache. The retry claim is never reopened, so a
  // request downloads again at most once.
  if (!bundle && stream && state->IsLoadedFromPersistentCache &&
      stream->ChunkAuthenticationFailed() && state->TryBeginCacheRetry()) {
    // The stream is closed before BeginCachedBundleRetry deletes the cache file it reads from.
    stream->Dispose();
    state->ClearLoadedFromPersistentCache();
    BeginCachedBundleRetry(state, url);
    return;
  }

  // Losing the claim means a failure or another completion already settled the request, so the
  // stream taken above has no other owner left to close it.
  if (!state->TryBeginBundleFinalization()) {
    if (stream) stream->Dispose();
    return;
  }
  try {
    if (!bundle) {
      if (stream) stream->Dispose();
      const std::exception_ptr error = Error<host::InvalidDataException>(fmt::format(
          "Encrypted AssetBundle load returned null. name={}, url={}", state->BundleName, url));
      LogProviderFailure(state.get(), "assetbundle-null", error);
      state->TryComplete(nullptr, false, error);
      return;
    }
    host::log::Info(fmt::format("{}Bundle load completed. name={}, {}", LogPrefix,
                                state->BundleName, DescribeAssetNames(bundle.get())));
    auto resource =
        std::make_shared<EncryptedAssetBundleResource>(bundle, stream, state->BundleName);
    // On success the resource keeps the bundle and its stream. If the request was completed
    // elsewhere, nobody will release the resource, so it is disposed of here.
    if (!state->TryComplete(resource, true, nullptr)) resource->Dispose();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    // The bundle is unloaded first because it reads from the stream closed on the next line.
    if (bundle) bundle->Unload(true);
    if (stream) stream->Dispose();
    LogProviderFailure(state.get(), "assetbundle-callback", error);
    state->TryComplete(nullptr, false, error);
  }
}

std::string EncryptedAssetBundleProvider::DescribeAssetNames(const AssetBundle* bundle) {
  if (!bundle) return "assetCount=0, assetNames=<bundle-null>";
  const std::vector<std::string> names = bundle->GetAllAssetNames();
  if (names.empty()) return "assetCount=0, assetNames=<empty>";
  std::string joined;
  // With 40 names the result says assetCount=40 and lists the first 32, separated by "|".
  for (std::size_t i = 0; i < names.size() && i < kDescribedAssetNames; ++i) {
    if (i > 0) joined += '|';
    joined += names[i];
  }
  return fmt::format("assetCount={}, assetNames={}", names.size(), joined);
}

// Runs after the damaged stream was closed and the cache flag cleared, so the second load counts
// as a download, and its failure is final.
void EncryptedAssetBundleProvider::BeginCachedBundleRetry(const RequestStatePtr& state,
                                                          const std::string& url) {
  if (state->IsCompleted() || !state->CachePath) return;
  std::optional<std::string> temporary_path;
  try {
    // The damaged file goes first; if the download then fails, the next request finds no cache
    // file instead of the same bad one.
    DeleteExactFile(state->CachePath);
    temporary_path = CreateTemporaryCachePath(*state->CachePath);
    // Forgets the failed load, so a synchronous wait follows the new download's operation instead.
    state->SetLoadRequest(nullptr);
    state->ResetDownloadProcessing();
    SendDownload(state, CreateCachedDownloadRequest(*temporary_path, url), temporary_path, url);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    state->ClearDownload(state->Request()).reset();
    try {
      // The state may not hold the new path yet when the failure came before SendDownload, so it
      // is deleted here too. The path is empty if it was never built.
      DeleteExactFile(temporary_path);
    } catch (...) {
      host::log::Exception(std::current_exception());
    }
    FailRequest(state, "cache-retry-create", error);
  }
}

// --- Synchronous wait ---

void EncryptedAssetBundleProvider::RegisterWaitForCompletion(const RequestStatePtr& state,
                                                             const std::string& url) {
  // The operation holds the callback and the state holds no operation, so this makes no cycle.
  host::assets::ProvideHandle handle = state->ProvideHandle;
  handle.SetWaitForCompletionCallback(
      [state, url] { return state->Provider->WaitForCompletion(state, url); });
}

// Returns whether the request is complete, without blocking on a download. A running operation
// gives false, and so does a cached load that turned into a retry; a later call then finds the
// retry's operation. A finished download is loaded synchronously in this call.
bool EncryptedAssetBundleProvider::WaitForCompletion(const RequestStatePtr& state,
                                                     const std::string& url) {
  if (state->IsCompleted()) return true;
  try {
    // The operation is checked before the load request: ClearDownload drops it once the download
    // is processed, and from then on the load is what remains to wait for.
    if (const host::tasks::AsyncOperationPtr operation = state->Operation()) {
      if (!operation->IsDone()) return false;
      CompleteDownload(state, state->Request(), url, true);
    } else if (const std::shared_ptr<AssetBundleCreateRequest> load = state->LoadRequest()) {
      // Reading the bundle finishes the load now.
      CompleteLoadedBundle(state, load->assetBundle(), url);
    } else {
      FailRequest(
          state, "wait-load-request-null",
          Error<host::InvalidOperationException>("Encrypted AssetBundle load operation is null."));
    }
  } catch (...) {
    FailRequest(state, "wait", std::current_exception());
  }
  return state->IsCompleted();
}

// --- Failures ---

void EncryptedAssetBundleProvider::FailRequest(const RequestStatePtr& state, std::string_view stage,
                                               std::exception_ptr error) {
  // Taking the finalization claim first means a load that finishes later cannot report success; it
  // finds the claim gone and closes its own stream. A second failure of the same request is
  // dropped without a log entry.
  if (!state->TryBeginBundleFinalization()) return;
  state->DisposePendingStream();
  // A download still running is stopped, so nothing writes the temporary file after it is gone.
  if (const http::WebRequest* running = state->Request(); running && !running->IsDone())
    state->ClearDownload(running).reset();
  try {
    // An error while deleting is logged and swallowed, because the request still has to be
    // completed below.
    DeleteExactFile(state->TemporaryPath());
  } catch (...) {
    host::log::Exception(std::current_exception());
  }
  LogProviderFailure(state.get(), stage, error);
  state->TryComplete(nullptr, false, std::move(error));
}

// Accepts a null state and a null error and writes placeholders for them, so logging a failure
// cannot itself fail on a missing value.
void EncryptedAssetBundleProvider::LogProviderFailure(const ProviderRequestState* state,
                                                      std::string_view stage,
                                                      const std::exception_ptr& error) {
  host::log::Error(
      fmt::format("{}Bundle request failed. stage={}, name={}, exception={}, message={}", LogPrefix,
                  stage, state ? state->BundleName : std::string("<unknown>"),
                  error ? host::ErrorTypeName(error) : std::string("<null>"),
                  error ? host::ErrorMessage(error) : std::string("<null>")));
  if (error) host::log::Exception(error);
}

}  // namespace corvane::security
