// The resource provider of every encrypted bundle the decrypted catalog names. A request is
// served from the persistent bundle cache, from a local file, or by a download (a jar URL of the
// Android package included) that is verified chunk by chunk and committed into the cache; the
// engine's bundle loader always reads an EncryptedAssetBundleReadStream, so no bundle is ever
// decrypted whole. Each request completes exactly once, with an EncryptedAssetBundleResource or
// an error, and logs its steps under "[ResourceSecurity.Provider] ".
//
// The bundle cache is the provider's file layer: {persistent data}/ResourceSecurity/Bundle/
// {platform segment}/{version key}/{file key}.rsbd (on Android, {persistent data}/RSB when that
// path is too long). It is never listed, pruned or expired: a file is only replaced by a newer
// download of the same key or deleted when it fails to open or fails a chunk check.
//
// Create the provider with std::make_shared (the asset system's factory does): requests keep it
// alive while they run. Threading: main thread; the request flags are atomic claims because one
// request is driven from several places (download completion, load completion, synchronous
// wait, a stale load after a cache retry).
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/assets/asset_bundle.h"
#include "host/assets/resource_provider.h"
#include "host/crypto/crypto.h"
#include "host/http/web_request.h"
#include "host/stream.h"
#include "host/tasks/task.h"
#include "security/encrypted_asset_bundle_read_stream.h"
#include "security/encrypted_asset_bundle_resource.h"

namespace corvane::security {

class EncryptedAssetBundleProvider final
    : public host::assets::ResourceProviderBase,
      public std::enable_shared_from_this<EncryptedAssetBundleProvider> {
 public:
  static constexpr std::string_view LogPrefix = "[ResourceSecurity.Provider] ";
  static constexpr std::string_view BundleCacheDirectoryName = "ResourceSecurity/Bundle";
  static constexpr std::string_view BundleCacheCompactDirectoryName = "RSB";
  static constexpr std::string_view BundleCacheFileExtension = ".rsbd";
  static constexpr std::string_view BundleCacheTemporarySuffix = ".tmp";
  static constexpr std::size_t AndroidBundlePathByteBudget = 240;
  static constexpr std::size_t CacheValidationBufferSize = 65536;
  static constexpr std::string_view ValidationFull = "full";
  static constexpr std::string_view ValidationJarLazy = "jar-lazy";

  // What one provide request has claimed so far. Every stage that two callers could reach is
  // claimed by an atomic compare-and-set, completion by an exchange, and the pending stream is
  // taken by an exchange, so exactly one owner closes or keeps it.
  class ProviderRequestState {
   public:
    ProviderRequestState(std::shared_ptr<EncryptedAssetBundleProvider> provider,
                         host::assets::ProvideHandle handle, std::string bundle_name,
                         std::optional<std::string> cache_path,
                         std::optional<std::string> temporary_path);
    ProviderRequestState(const ProviderRequestState&) = delete;
    ProviderRequestState& operator=(const ProviderRequestState&) = delete;
    ~ProviderRequestState();

    // Completes the provide request when nobody did before; returns whether this call did.
    bool TryComplete(std::shared_ptr<host::assets::IAssetBundleResource> result, bool success,
                     std::exception_ptr error);
    bool IsCompleted() const noexcept { return completed_.load() != 0; }
    bool TryBeginDownloadProcessing() noexcept { return Claim(download_processing_started_); }
    bool TryBeginBundleFinalization() noexcept { return Claim(bundle_finalization_started_); }
    bool TryBeginCacheRetry() noexcept { return Claim(cache_retry_started_); }
    void ResetDownloadProcessing() noexcept { download_processing_started_.exchange(0); }
    bool IsCacheRetryStarted() const noexcept { return cache_retry_started_.load() != 0; }
    void MarkLoadedFromPersistentCache() noexcept { IsLoadedFromPersistentCache = true; }
    void ClearLoadedFromPersistentCache() noexcept { IsLoadedFromPersistentCache = false; }

    void SetDownload(std::optional<std::string> temporary_path,
                     std::unique_ptr<host::http::WebRequest> request,
                     host::tasks::AsyncOperationPtr operation);
    // Drops request and operation only when `request` is the current one; returns the request so
    // the caller decides when it goes.
    std::unique_ptr<host::http::WebRequest> ClearDownload(const host::http::WebRequest* request);
    host::http::WebRequest* Request() const noexcept { return request_.get(); }
    const host::tasks::AsyncOperationPtr& Operation() const noexcept { return operation_; }
    const std::optional<std::string>& TemporaryPath() const noexcept { return temporary_path_; }

    void SetPendingStream(std::shared_ptr<EncryptedAssetBundleReadStream> stream) {
      pending_stream_.store(std::move(stream));
    }
    std::shared_ptr<EncryptedAssetBundleReadStream> TakePendingStream() {
      return pending_stream_.exchange(nullptr);
    }
    void DisposePendingStream() noexcept;
    void SetLoadRequest(std::shared_ptr<host::assets::AssetBundleCreateRequest> load) {
      load_request_ = std::move(load);
    }
    const std::shared_ptr<host::assets::AssetBundleCreateRequest>& LoadRequest() const noexcept {
      return load_request_;
    }

    const std::shared_ptr<EncryptedAssetBundleProvider> Provider;
    const host::assets::ProvideHandle ProvideHandle;
    const std::string BundleName;
    const std::optional<std::string> CachePath;
    bool IsLoadedFromPersistentCache = false;

   private:
    static bool Claim(std::atomic<int>& flag) noexcept {
      int expected = 0;
      return flag.compare_exchange_strong(expected, 1);
    }

    std::atomic<int> completed_{0};
    std::atomic<int> download_processing_started_{0};
    std::atomic<int> bundle_finalization_started_{0};
    std::atomic<int> cache_retry_started_{0};
    std::shared_ptr<host::assets::AssetBundleCreateRequest> load_request_;
    std::atomic<std::shared_ptr<EncryptedAssetBundleReadStream>> pending_stream_;
    std::unique_ptr<host::http::WebRequest> request_;
    host::tasks::AsyncOperationPtr operation_;
    std::optional<std::string> temporary_path_;
  };
  using RequestStatePtr = std::shared_ptr<ProviderRequestState>;

  EncryptedAssetBundleProvider() = default;
  ~EncryptedAssetBundleProvider() override { ClearConfiguration(); }

  // --- Configuration (the catalog coordinator's) ---

  // Clears the previous configuration, copies the 32-byte key, stores the epoch and makes
  // `resource_version` the one accepted version. ArgumentException ("masterKey") for a key that
  // is not 32 bytes; then the errors of AddResourceVersion (key and epoch stay set, with nothing
  // accepted).
  void Configure(std::span<const std::uint8_t> master_key, std::int32_t key_epoch,
                 std::string_view resource_version);
  // Adds the trimmed version to the accepted set. InvalidOperationException without a key, with
  // an epoch of 0 or less, or for a blank version.
  void AddResourceVersion(std::string_view resource_version);
  // Wipes the key; epoch 0, nothing accepted.
  void ClearConfiguration() noexcept;
  bool IsConfigured() const noexcept { return master_key_.has_value(); }
  std::int32_t KeyEpoch() const noexcept { return key_epoch_; }
  // Ordinal order.
  std::vector<std::string> ResourceVersions() const {
    return {resource_versions_.begin(), resource_versions_.end()};
  }

  // --- The asset system's calls ---

  std::string GetDefaultType(const host::assets::ResourceLocation&) const override;
  void Provide(host::assets::ProvideHandle handle) override;
  void Release(const host::assets::ResourceLocation& location, const std::any& asset) override;

  // --- URLs and names ---

  // The raw path as a URL: "\" made "/"; a text with "://" or a "jar:" prefix as it is, anything
  // else as the file URL of its absolute path. InvalidDataException for a blank path.
  static std::string ResolveUrl(std::string_view raw_path);
  static bool IsRemoteUrl(std::string_view url);
  static bool IsJarUrl(std::string_view url);
  // The last path segment, without the query.
  static std::string GetFileName(std::string_view value);
  // The scheme of an absolute URL, else "path".
  static std::string GetUrlScheme(std::string_view url);
  // Whether the Android paths apply (jar-lazy commits, the path budget): the engine's platform.
  static bool IsAndroid();

  // --- The bundle cache (file layer) ---

  // The request's cache file for a remote or jar URL, or nothing without a persistent data
  // folder. InvalidDataException for an Android path over the budget; any other error disables
  // the cache for the request (with a warning).
  std::optional<std::string> TryGetBundleCachePath(const host::assets::ResourceLocation& location,
                                                   std::string_view url) const;
  // First 32 hexadecimal digits of SHA-256 of the sorted accepted versions joined with "|"
  // ("unknown" when there are none).
  std::string GetCacheVersionKey() const;
  static std::string ResolveBundleCacheDirectory(std::string_view persistent_data_path,
                                                 std::string_view file_key,
                                                 std::string_view normal_directory);
  // {folder}/{cache file name without extension}.tmp; on Android InvalidDataException when it
  // reaches the budget.
  static std::string CreateTemporaryCachePath(std::string_view cache_path);
  static void EnsureAndroidTemporaryPathWithinBudget(std::string_view temporary_path);
  static bool IsAndroidTemporaryPathWithinBudget(std::string_view directory,
                                                 std::string_view file_key);
  static std::string BuildTemporaryPathSample(std::string_view directory,
                                              std::string_view file_key);
  static std::size_t GetUtf8PathByteCount(std::string_view path) noexcept { return path.size(); }

  // Opens a container file with shared read, checks its layout and builds the decrypting stream.
  static std::shared_ptr<EncryptedAssetBundleReadStream> OpenBundleFile(
      const std::string& path, std::span<const std::uint8_t> master_key, std::int32_t key_epoch,
      std::vector<std::string> resource_versions);
  // The same with this provider's key, epoch and accepted versions at this moment.
  std::shared_ptr<EncryptedAssetBundleReadStream> OpenBundleFile(const std::string& path) const;
  // Length = header + plaintext + 16 per chunk; leaves the source at 0.
  static void ValidateBundleFileLayout(host::Stream* source);
  // Reads to the end in 65,536-byte reads (verifying every chunk) and seeks back to 0.
  static void ValidateCompleteBundleStream(host::Stream* stream);
  // A cached file that fails to open is deleted (with a warning); null then and for no file.
  std::shared_ptr<EncryptedAssetBundleReadStream> TryOpenCachedBundleStream(
      const std::optional<std::string>& cache_path) const;
  // Verifies every chunk of the download, commits it ("full") and reopens it from the cache.
  std::shared_ptr<EncryptedAssetBundleReadStream> PrepareDownloadedBundleStream(
      const std::optional<std::string>& temporary_path,
      const std::optional<std::string>& cache_path, std::string_view bundle_name) const;
  // Moves the download into the cache, logs the commit and reopens it; a cache file that does not
  // reopen is deleted.
  std::shared_ptr<EncryptedAssetBundleReadStream> CommitDownloadedBundle(
      const std::string& temporary_path, const std::string& cache_path,
      std::string_view bundle_name, std::string_view validation_mode) const;
  static void CommitDownloadedBundleFile(const std::string& temporary_path,
                                         const std::string& cache_path,
                                         std::string_view bundle_name,
                                         std::string_view validation_mode);
  // Replaces an existing cache file (no backup) or moves the download in; the download is deleted
  // when that fails.
  static void CommitCacheFile(const std::string& temporary_path, const std::string& cache_path);
  // Deletes the file when it exists; I/O and access errors are ignored.
  static void DeleteExactFile(const std::optional<std::string>& path);

 private:
  // The key the provider holds now; empty when it holds none.
  std::span<const std::uint8_t> MasterKey() const noexcept;
  static std::unique_ptr<host::http::WebRequest> CreateCachedDownloadRequest(
      const std::string& temporary_path, const std::string& url);
  void SendDownload(const RequestStatePtr& state, std::unique_ptr<host::http::WebRequest> request,
                    std::optional<std::string> temporary_path, const std::string& url);
  static host::tasks::Task<void> AwaitDownload(RequestStatePtr state,
                                               const host::http::WebRequest* request,
                                               std::string url,
                                               host::tasks::AsyncOperationPtr operation);
  void RegisterWaitForCompletion(const RequestStatePtr& state, const std::string& url);
  void CompleteDownload(const RequestStatePtr& state, const host::http::WebRequest* request,
                        const std::string& url, bool synchronous_load);
  void StartBundleLoad(const RequestStatePtr& state,
                       std::shared_ptr<EncryptedAssetBundleReadStream> stream,
                       const std::string& url, bool synchronous_load);
  void CompleteLoadedBundle(const RequestStatePtr& state,
                            std::shared_ptr<host::assets::AssetBundle> bundle,
                            const std::string& url);
  void BeginCachedBundleRetry(const RequestStatePtr& state, const std::string& url);
  bool WaitForCompletion(const RequestStatePtr& state, const std::string& url);
  void FailRequest(const RequestStatePtr& state, std::string_view stage, std::exception_ptr error);
  static void LogProviderFailure(const ProviderRequestState* state, std::string_view stage,
                                 const std::exception_ptr& error);
  static std::string DescribeAssetNames(const host::assets::AssetBundle* bundle);

  std::optional<host::crypto::SecureBytes> master_key_;
  std::int32_t key_epoch_ = 0;
  std::set<std::string, std::less<>> resource_versions_;
};

}  // namespace corvane::security
