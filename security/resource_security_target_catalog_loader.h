// Loading of the target catalog that a target decision mounts: taken from the catalog cache when
// a file proven against the digest the remote configuration announced exists and decrypts,
// otherwise downloaded once from the content-delivery network, proven against the same digest
// before it is decrypted, parsed and only then stored in the cache. Each step writes a stage line
// to the flow trace.
//
//   PreparedCatalog catalog = co_await Loader::LoadTargetCatalogAsync(cache, remote, security,
//                                                                     "1.3.0", key, epoch);
//
// Threading: main thread; the loading suspends once, while the download runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/assets/content_catalog.h"
#include "host/crypto/crypto.h"
#include "host/tasks/task.h"
#include "security/resource_security_catalog_cache.h"

namespace corvane::startup {
struct StartupRemoteConfig;
struct ResourceSecurityRuntimeConfig;
}  // namespace corvane::startup

namespace corvane::security {

// The target catalog as read or downloaded, its plaintext and its parsed data. The decision calls
// Clear when it ends; the data stays in use by the locator built from it.
class PreparedCatalog {
 public:
  PreparedCatalog(host::crypto::SecureBytes encrypted_bytes, host::crypto::SecureBytes plain_bytes,
                  host::assets::ContentCatalogData data)
      : encrypted_bytes_(std::move(encrypted_bytes)),
        plain_bytes_(std::move(plain_bytes)),
        data_(std::move(data)) {}

  const host::crypto::SecureBytes& EncryptedBytes() const noexcept { return encrypted_bytes_; }
  const host::crypto::SecureBytes& PlainBytes() const noexcept { return plain_bytes_; }
  const host::assets::ContentCatalogData& Data() const noexcept { return data_; }
  // Overwrites both arrays with zeros.
  void Clear() noexcept;

 private:
  host::crypto::SecureBytes encrypted_bytes_;
  host::crypto::SecureBytes plain_bytes_;
  host::assets::ContentCatalogData data_;
};

class ResourceSecurityTargetCatalogLoader {
 public:
  ResourceSecurityTargetCatalogLoader() = delete;

  static constexpr int TargetCatalogRequestTimeoutSeconds = 10;
  // Seconds the download may take: TargetCatalogRequestTimeoutSeconds unless a test lowers it.
  static double TargetCatalogRequestTimeout();
  static void SetTargetCatalogRequestTimeout(double seconds);

  // The catalog of `target_resource_version` (normalised) under the platform segment, decrypted
  // with `master_key` and `key_epoch`. A cache hit that fails to decrypt or parse is deleted and
  // downloaded again. Fails with the first error of the URL rule, the download, the digest, the
  // decryption, the parse or the cache write; no array outlives an error.
  static host::tasks::Task<PreparedCatalog> LoadTargetCatalogAsync(
      ResourceSecurityCatalogCache cache,
      std::shared_ptr<const startup::StartupRemoteConfig> remote_config,
      std::shared_ptr<const startup::ResourceSecurityRuntimeConfig> security,
      std::string target_resource_version, host::crypto::SecureBytes master_key,
      std::int32_t key_epoch);
  // One GET with the time-out and a body of at most MaxCatalogBytes; the body as a new array.
  // InvalidDataException for a request that did not succeed or an empty body.
  static host::tasks::Task<host::crypto::SecureBytes> DownloadRemoteFileAsync(std::string url);
  // "{root}/{PlatformSegment}/{resourceVersion}/addressables/catalog.enc", the root trimmed of
  // white space and then of trailing "/"; nothing is escaped. InvalidDataException for a blank
  // root.
  static std::string BuildTargetCatalogUrl(std::string_view cdn_root,
                                           std::string_view resource_version);
};

}  // namespace corvane::security
