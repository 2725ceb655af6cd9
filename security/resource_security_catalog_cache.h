// The catalog cache under "ResourceSecurity/Catalog" of the persistent data folder: one encrypted
// catalog container per platform segment and resource version, kept exactly as downloaded, and
// the record "active.json" naming the catalog last committed as active. Every read proves a
// catalog file against an expected SHA-256 digest and deletes a file that fails; every write goes
// through "{path}.resource-security.tmp": created exclusively, flushed to the device, then
// replaced or moved into place and the folder flushed, so a reader sees the old file or the new
// one, never a torn one.
//
//   ResourceSecurityCatalogCache cache(host::fs::PersistentDataPath());
//   std::optional<SecureBytes> bytes;
//   if (cache.Read("android", "1.2.3", sha256, bytes) == ReadStatus::Hit) ...
//
// Threading: main thread only (one target decision writes at a time); no locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/crypto/crypto.h"

namespace corvane::security {

enum class ResourceSecurityCatalogCacheReadStatus : std::int32_t {
  Miss = 0,         // no usable file; nothing deleted
  Hit = 1,          // the file is proven
  Invalidated = 2,  // a file was there, failed its proof and was deleted
};
// "Miss", "Hit", "Invalidated", or the number.
std::string ResourceSecurityCatalogCacheReadStatusName(ResourceSecurityCatalogCacheReadStatus s);

// The record of "active.json"; its fields are written in this order.
struct ResourceSecurityActiveCatalogState {
  std::int32_t formatVersion = 0;
  std::string platform;
  std::string resourceVersion;
  std::string catalogSha256;
  std::int32_t keyEpoch = 0;
  std::int32_t mode = 0;

  bool operator==(const ResourceSecurityActiveCatalogState&) const = default;
};
// Strict: a field of another kind or out of its 32-bit range is InvalidDataException; a missing
// one keeps its value.
void from_json(const nlohmann::json& j, ResourceSecurityActiveCatalogState& state);
// One object, keys in declaration order.
void to_json(nlohmann::ordered_json& j, const ResourceSecurityActiveCatalogState& state);

class ResourceSecurityCatalogCache {
 public:
  using Path = std::filesystem::path;
  using ReadStatus = ResourceSecurityCatalogCacheReadStatus;

  static constexpr std::string_view CacheDirectoryName = "ResourceSecurity/Catalog";
  static constexpr std::string_view CatalogFileName = "catalog.enc";
  static constexpr std::string_view ActiveStateFileName = "active.json";
  static constexpr std::string_view TemporaryFileSuffix = ".resource-security.tmp";
  static constexpr std::size_t MaxPathSegmentLength = 128;
  static constexpr std::int32_t ActiveStateFormatVersion = 1;
  // A catalog is a text index; a file far larger than this is no catalog and is not read into
  // memory. The target download has the same cap.
  static constexpr std::uint64_t MaxCatalogBytes = std::uint64_t{64} << 20;
  // "active.json" is one short line.
  static constexpr std::uint64_t MaxActiveStateBytes = 64 * 1024;

  // ArgumentException ("persistentDataPath") for a blank path. Nothing is created on disk.
  explicit ResourceSecurityCatalogCache(const Path& persistent_data_path);

  const Path& CacheRootPath() const noexcept { return cache_root_path_; }

  // Hit hands out the proven bytes; Invalidated means the file failed its proof (empty, another
  // digest, an I/O error while reading) and is gone; Miss leaves any file alone (absent, or
  // access denied). ArgumentException for a bad digest or path segment, before any file access.
  ReadStatus Read(std::string_view platform_segment, std::string_view resource_version,
                  std::string_view expected_sha256,
                  std::optional<host::crypto::SecureBytes>& encrypted_catalog) const;
  // Stores the bytes atomically once their digest equals `expected_sha256` (any letter case):
  // ArgumentException for a bad digest, segment or empty data, InvalidDataException for a
  // mismatch, then the file system's errors, with the previous file untouched.
  void Write(std::string_view platform_segment, std::string_view resource_version,
             std::string_view expected_sha256,
             std::span<const std::uint8_t> encrypted_catalog) const;
  // Deletes the exact catalog file; I/O errors and denied access are swallowed.
  void Delete(std::string_view platform_segment, std::string_view resource_version) const;

  // Hit hands out the validated record; a broken file (I/O error, not JSON, a broken rule) is
  // deleted and gives Invalidated; an absent file or denied access gives Miss.
  ReadStatus ReadActiveState(std::optional<ResourceSecurityActiveCatalogState>& active_state) const;
  // Validates (raising before the disk is touched), then stores compact UTF-8 JSON atomically.
  void WriteActiveState(const ResourceSecurityActiveCatalogState& active_state) const;
  void DeleteActiveState() const;

  // root / platform / version / "catalog.enc", after validating both segments.
  Path GetCacheFilePath(std::string_view platform_segment, std::string_view resource_version) const;
  Path GetActiveStateFilePath() const;

  // ArgumentException ("value") unless exactly 64 hexadecimal digits of either case.
  static void ValidateSha256(std::string_view value);
  // ArgumentException (`parameter_name`) for a segment that could leave its folder or name
  // something else: blank, untrimmed, longer than 128 characters, "." or "..", or holding "/",
  // "\", a control character or ill-formed UTF-8.
  static void ValidatePathSegment(std::string_view value, std::string_view parameter_name);
  // The record rules, first failure wins: format, platform, version, digest, mode, key epoch.
  static void ValidateActiveState(const ResourceSecurityActiveCatalogState* active_state);
  // InvalidDataException for empty data or a path without a folder; then the atomic write
  // through `file_path` + TemporaryFileSuffix.
  static void WriteAtomicFile(const Path& file_path, std::span<const std::uint8_t> data);
  // Deletes the file when it exists; I/O errors and denied access are swallowed.
  static void DeleteExactCacheFile(const Path& file_path);
  static void Clear(std::span<std::uint8_t> bytes) noexcept;

 private:
  Path cache_root_path_;
};

}  // namespace corvane::security
