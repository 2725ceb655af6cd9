/*
 * Produces a decrypted and parsed catalog for one resource version, from the local cache if
 * possible and otherwise by one download. LoadTargetCatalogAsync asks the cache first; a hit that
 * decrypts and parses is returned at once, and one that does not is deleted and falls through to
 * the download. Downloaded bytes pass the digest check, decryption and parsing, in that order,
 * before they are written to the cache. The only state kept between calls here is the request
 * time-out.
 */
#include "security/resource_security_target_catalog_loader.h"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <utility>

#include "host/errors.h"
#include "host/http/web_request.h"
#include "host/text.h"
#include "security/resource_security_catalog_coordinator.h"
#include "security/resource_security_crypto.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/resource_security_runtime_config.h"
#include "startup/startup_remote_config.h"
#include "startup/startup_shell_config_runtime.h"

namespace corvane::security {
namespace {

using host::InvalidDataException;
using host::crypto::SecureBytes;
using startup::ResourceSecurityFlowTrace;
using startup::StartupShellConfigRuntime;
using ReadStatus = ResourceSecurityCatalogCacheReadStatus;
using Loader = ResourceSecurityTargetCatalogLoader;

// Getter, setter and download share this value; the download reads it when it starts, so a later
// change does not touch a running request.
double& RequestTimeout() {
  static double seconds = Loader::TargetCatalogRequestTimeoutSeconds;
  return seconds;
}

}  // namespace

void PreparedCatalog::Clear() noexcept {
  host::crypto::SecureWipe(encrypted_bytes_);
  host::crypto::SecureWipe(plain_bytes_);
}

double Loader::TargetCatalogRequestTimeout() { return RequestTimeout(); }

void Loader::SetTargetCatalogRequestTimeout(double seconds) {
  // Written as a negation so that NaN is refused along with zero and negative values.
  if (!(seconds > 0)) throw host::ArgumentOutOfRangeException("seconds");
  RequestTimeout() = seconds;
}

std::string Loader::BuildTargetCatalogUrl(std::string_view cdn_root,
                                          std::string_view resource_version) {
  // White space goes first: in "root// " the final blank would otherwise hide the slashes. A root
  // of slashes alone ends up empty and is refused below.
  std::string_view root = host::text::Trim(cdn_root);
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  if (host::text::IsBlank(root)) throw InvalidDataException("Target Catalog CDN root is empty.");
  return fmt::format("{}/{}/{}/addressables/catalog.enc", root,
                     StartupShellConfigRuntime::PlatformSegment(), resource_version);
}

// The url is taken by value, so the coroutine owns the text it still needs for messages after the
// wait.
host::tasks::Task<SecureBytes> Loader::DownloadRemoteFileAsync(std::string url) {
  // Released on every path: disposing aborts a request still running and wipes its body.
  std::unique_ptr<host::http::WebRequest> request = host::http::WebRequest::Get(url);
  request->SetTimeout(RequestTimeout());
  request->SetMaxBodyBytes(ResourceSecurityCatalogCache::MaxCatalogBytes);
  co_await *request->SendWebRequest();
  if (request->Result() != host::http::WebRequestResult::Success)
    throw InvalidDataException(
        fmt::format("Target Catalog request failed. url={}, error={}", url, request->Error()));
  const std::vector<std::uint8_t>* body = request->Data();
  if (!body || body->empty())
    throw InvalidDataException("Target Catalog response is empty. url=" + url);
  // The body belongs to the request, which is destroyed with the coroutine, so the caller gets a
  // copy.
  co_return SecureBytes(body->begin(), body->end());
}

host::tasks::Task<PreparedCatalog> Loader::LoadTargetCatalogAsync(
    ResourceSecurityCatalogCache cache,
    std::shared_ptr<const startup::StartupRemoteConfig> remote_config,
    std::shared_ptr<const startup::ResourceSecurityRuntimeConfig> security, std::string target,
    SecureBytes master_key, std::int32_t key_epoch) {
  // Every array here is SecureBytes, so whatever leaves by an error is wiped on the way out.
  const std::string platform = StartupShellConfigRuntime::PlatformSegment();
  // Refers into the configuration, which the shared_ptr parameter keeps alive across the download.
  const std::string& expected = security->catalogSha256;
  std::optional<SecureBytes> cached;
  const ReadStatus status = cache.Read(platform, target, expected, cached);
  if (status == ReadStatus::Hit) {
    ResourceSecurityFlowTrace::Step(
        "TARGET_CATALOG_CACHE_HIT",
        fmt::format("命中目标版本密文 Catalog 缓存，跳过 CDN 请求。resourceVersion={}, bytes={}, "
                    "platform={}",
                    target, cached->size(), platform));
    // Kept outside the handler because the trace line below names its type, and the download has
    // to follow outside too: C++ does not allow co_await in a catch block.
    std::exception_ptr rejected;
    try {
      SecureBytes plain =
          ResourceSecurityCrypto::DecryptCatalog(*cached, master_key, key_epoch, target);
      host::assets::ContentCatalogData data =
          ResourceSecurityCatalogCoordinator::ParseCatalogData(plain, "Target Catalog cache");
      // The arrays are moved only after decryption and parsing have both succeeded. The digest is
      // not compared again here, as it was already passed to Read.
      co_return PreparedCatalog(std::move(*cached), std::move(plain), std::move(data));
    } catch (...) {
      rejected = std::current_exception();
    }
    ResourceSecurityFlowTrace::Step(
        "TARGET_CATALOG_CACHE_REJECTED",
        "目标版本本地密文 Catalog 认证或结构校验失败，删除精确缓存并重新请求同一版本。"
        "resourceVersion=" +
            target + ", errorType=" + host::ErrorTypeName(rejected));
    // Deleted before the download, so that if the download fails, the next load does not meet the
    // rejected file again. Only the file of this platform and version is named.
    ResourceSecurityCatalogCache::DeleteExactCacheFile(cache.GetCacheFilePath(platform, target));
    // Releases the rejected ciphertext now; otherwise it would stay in memory while the download
    // runs.
    cached.reset();
  }

  // After a rejected hit the status is still Hit, so the trace shows TARGET_CATALOG_CACHE_REJECTED
  // followed by TARGET_CATALOG_CACHE_MISS.
  ResourceSecurityFlowTrace::Step(status == ReadStatus::Invalidated
                                      ? "TARGET_CATALOG_CACHE_INVALIDATED"
                                      : "TARGET_CATALOG_CACHE_MISS",
                                  "目标版本本地密文 Catalog 不可用，按同一 Target 版本请求 "
                                  "CDN。resourceVersion=" +
                                      target + ", platform=" + platform);
  // The first use of remote_config: a usable cache hit has returned by now, so a blank CDN root
  // fails only when a download is needed.
  const std::string url = BuildTargetCatalogUrl(remote_config->cdnRoot, target);
  ResourceSecurityFlowTrace::Step("TARGET_CATALOG_DOWNLOAD_BEGIN",
                                  "开始下载目标 catalog.enc。" +
                                      ResourceSecurityFlowTrace::DescribeMode(security->mode) +
                                      ", resourceVersion=" + target + ", platform=" + platform);
  SecureBytes bytes = co_await DownloadRemoteFileAsync(url);
  ResourceSecurityFlowTrace::Step(
      "TARGET_CATALOG_BYTES_READ",
      fmt::format("目标 catalog.enc 密文字节已收到。resourceVersion={}, bytes={}", target,
                  bytes.size()));

  // Proven before a single byte is decrypted.
  const std::string actual = ResourceSecurityCrypto::ComputeSha256Hex(bytes);
  // Case is ignored because the same digest may be written with upper-case or lower-case hex
  // letters.
  if (!host::text::EqualsIgnoreAsciiCase(actual, expected))
    throw InvalidDataException(
        fmt::format("Target Catalog SHA-256 mismatch. expected={}, actual={}", expected, actual));
  SecureBytes plain = ResourceSecurityCrypto::DecryptCatalog(bytes, master_key, key_epoch, target);
  host::assets::ContentCatalogData data =
      ResourceSecurityCatalogCoordinator::ParseCatalogData(plain, "Downloaded target Catalog");

  // Written only after parsing, so a catalog that matches the digest but cannot be decrypted or
  // parsed is not stored. It takes the ciphertext, which must therefore not be moved from before
  // this call. An exception here fails the whole load, although the catalog is ready.
  cache.Write(platform, target, expected, bytes);
  ResourceSecurityFlowTrace::Step(
      "TARGET_CATALOG_CACHE_WRITTEN",
      fmt::format("目标版本密文 Catalog 已原子写入本地缓存。resourceVersion={}, bytes={}, "
                  "platform={}",
                  target, bytes.size(), platform));
  co_return PreparedCatalog(std::move(bytes), std::move(plain), std::move(data));
}

}  // namespace corvane::security
