/*
 * Keeps encrypted catalogs and the active record on disk, and trusts neither until it has been
 * checked again on reading. Arguments are validated first and paths are built only from validated
 * segments, so a bad argument raises before a file is touched. Reads end in a status: a broken
 * file is deleted through DeleteExactCacheFile, while denied access leaves it alone. Both kinds of
 * write check their content and then go through WriteAtomicFile. The object holds only the root
 * path; the rest of the state is in the files.
 */
#include "security/resource_security_catalog_cache.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/json/json.h"
#include "host/text.h"
#include "security/resource_security_crypto.h"

namespace corvane::security {
namespace {

using host::ArgumentException;
using host::InvalidDataException;
using host::crypto::SecureBytes;
using ReadStatus = ResourceSecurityCatalogCacheReadStatus;

bool IsHexDigit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The platform's char.IsControl.
bool IsControl(char32_t c) noexcept { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Zeros the bytes of a string once it goes away: the serialised record is wiped after writing.
struct WipeOnExit {
  // Held by reference and wiped through the buffer the string has at destruction. The string must
  // outlive the guard and must not grow or be moved from meanwhile, or the old buffer would escape
  // the wipe.
  std::string& text;
  ~WipeOnExit() { host::crypto::SecureWipe(text.data(), text.size()); }
};

}  // namespace

std::string ResourceSecurityCatalogCacheReadStatusName(ReadStatus s) {
  switch (s) {
    case ReadStatus::Miss:
      return "Miss";
    case ReadStatus::Hit:
      return "Hit";
    case ReadStatus::Invalidated:
      return "Invalidated";
  }
  // Reached only by a value outside the enumeration, for example 7, which gives "7".
  return std::to_string(static_cast<std::int32_t>(s));
}

// A missing key leaves the default in place. For formatVersion and keyEpoch that default is 0,
// which ValidateActiveState refuses; a missing mode stays 0 and is accepted.
void from_json(const nlohmann::json& j, ResourceSecurityActiveCatalogState& state) {
  host::json::Read(j, "formatVersion", state.formatVersion);
  host::json::Read(j, "platform", state.platform);
  host::json::Read(j, "resourceVersion", state.resourceVersion);
  host::json::Read(j, "catalogSha256", state.catalogSha256);
  host::json::Read(j, "keyEpoch", state.keyEpoch);
  host::json::Read(j, "mode", state.mode);
}

void to_json(nlohmann::ordered_json& j, const ResourceSecurityActiveCatalogState& state) {
  // The ordered JSON type keeps keys in insertion order, whereas the plain one would sort them by
  // name.
  j = nlohmann::ordered_json::object();
  j["formatVersion"] = state.formatVersion;
  j["platform"] = state.platform;
  j["resourceVersion"] = state.resourceVersion;
  j["catalogSha256"] = state.catalogSha256;
  j["keyEpoch"] = state.keyEpoch;
  j["mode"] = state.mode;
}

ResourceSecurityCatalogCache::ResourceSecurityCatalogCache(const Path& persistent_data_path) {
  if (host::text::IsBlank(persistent_data_path.string()))
    throw ArgumentException("Resource security catalog cache root is required.",
                            "persistentDataPath");
  cache_root_path_ = persistent_data_path / CacheDirectoryName;
}

// --- Validation ---

void ResourceSecurityCatalogCache::ValidateSha256(std::string_view value) {
  // The size counts bytes. Text with non-ASCII letters that happens to be 64 bytes long passes
  // here and is refused by the digit check below.
  if (host::text::IsBlank(value) || value.size() != 64)
    throw ArgumentException(
        "Encrypted Catalog cache SHA-256 must contain 64 hexadecimal characters.", "value");
  for (const char c : value) {
    if (!IsHexDigit(c))
      throw ArgumentException(
          "Encrypted Catalog cache SHA-256 must contain hexadecimal characters.", "value");
  }
}

void ResourceSecurityCatalogCache::ValidatePathSegment(std::string_view value,
                                                       std::string_view parameter_name) {
  const std::string parameter(parameter_name);
  // Builds the exception without throwing it, so both places that use it raise the same message
  // and parameter name.
  auto invalid = [&] {
    return ArgumentException("Resource security cache path segment is invalid.", parameter);
  };
  // Text with blanks around it is refused rather than trimmed: the segment names the folder as
  // it is, and " 1.2.3" must not become a second folder for 1.2.3.
  if (host::text::IsBlank(value) || host::text::Trim(value).size() != value.size() ||
      value == "." || value == "..")
    throw invalid();
  std::size_t units = 0;  // UTF-16 code units, as the platform counts characters
  for (std::size_t pos = 0; pos < value.size();) {
    const std::size_t start = pos;
    const char32_t c = host::text::DecodeUtf8(value, pos);
    // The decoder returns U+FFFD for broken bytes, but the text may also hold a real U+FFFD. Only
    // the real one was read from the bytes EF BF BD, so comparing the consumed bytes tells the two
    // apart.
    const bool ill_formed =
        c == 0xFFFD && value.substr(start, pos - start) != std::string_view("\xEF\xBF\xBD");
    if (ill_formed || c == '/' || c == '\\' || IsControl(c))
      throw ArgumentException("Resource security cache path segment contains an invalid character.",
                              parameter);
    // A character above U+FFFF takes two units: 64 emoji such as U+1F600 make 128 and are
    // accepted, 65 make 130 and are refused.
    units += c > 0xFFFF ? 2 : 1;
  }
  // Checked after the loop, so a segment that is both too long and holds a bad character is
  // reported for the character.
  if (units > MaxPathSegmentLength) throw invalid();
}

void ResourceSecurityCatalogCache::ValidateActiveState(
    const ResourceSecurityActiveCatalogState* state) {
  if (!state || state->formatVersion != ActiveStateFormatVersion)
    throw InvalidDataException("Resource security Active state format is invalid.");
  // The segment and digest checks raise ArgumentException while the other rules raise
  // InvalidDataException, so a caller that treats a bad record as broken has to catch both, as
  // ReadActiveState does.
  ValidatePathSegment(state->platform, "platform");
  ValidatePathSegment(state->resourceVersion, "resourceVersion");
  ValidateSha256(state->catalogSha256);
  if (state->mode < 0 || state->mode > 2)
    throw InvalidDataException("Resource security Active state mode is invalid.");
  if (state->keyEpoch <= 0)
    throw InvalidDataException("Resource security Active state key epoch is invalid.");
}

// --- Paths ---

ResourceSecurityCatalogCache::Path ResourceSecurityCatalogCache::GetCacheFilePath(
    std::string_view platform_segment, std::string_view resource_version) const {
  // Validation must come before the join: ".." would climb out of the root, and joining an
  // absolute path would replace the root altogether.
  ValidatePathSegment(platform_segment, "platformSegment");
  ValidatePathSegment(resource_version, "resourceVersion");
  return cache_root_path_ / Path(platform_segment) / Path(resource_version) / CatalogFileName;
}

ResourceSecurityCatalogCache::Path ResourceSecurityCatalogCache::GetActiveStateFilePath() const {
  return cache_root_path_ / ActiveStateFileName;
}

// --- Catalog files ---

ReadStatus ResourceSecurityCatalogCache::Read(std::string_view platform_segment,
                                              std::string_view resource_version,
                                              std::string_view expected_sha256,
                                              std::optional<SecureBytes>& encrypted_catalog) const {
  // The digest and path checks stay outside the try block below, so a caller's mistake raises and
  // can never be taken for a broken file and delete it.
  ValidateSha256(expected_sha256);
  const Path path = GetCacheFilePath(platform_segment, resource_version);
  // Cleared before the first return, so the caller's old bytes never accompany a Miss or
  // Invalidated.
  encrypted_catalog.reset();
  if (!host::fs::FileExists(path)) return ReadStatus::Miss;
  // Stays empty when the file is over the size limit, which sends that file to the same deletion
  // as one with a wrong digest.
  SecureBytes bytes;
  try {
    // Larger than any catalog: broken, and not worth reading into memory.
    if (host::fs::FileSize(path) <= MaxCatalogBytes) {
      std::vector<std::uint8_t> read = host::fs::ReadAllBytes(path);
      bytes.assign(read.begin(), read.end());
      // The file arrives in an ordinary vector, so that copy is wiped once its bytes are in the
      // SecureBytes buffer.
      host::crypto::SecureWipe(read);
    }
    // An empty file is refused even when the expected digest is that of empty input. Case is
    // ignored because ValidateSha256 accepts digits of either case.
    if (!bytes.empty() && host::text::EqualsIgnoreAsciiCase(
                              ResourceSecurityCrypto::ComputeSha256Hex(bytes), expected_sha256)) {
      encrypted_catalog = std::move(bytes);
      return ReadStatus::Hit;
    }
    DeleteExactCacheFile(path);
    return ReadStatus::Invalidated;
  } catch (const host::UnauthorizedAccessException&) {
    // Denied access says nothing about the content, so the file is kept for a later read.
    return ReadStatus::Miss;
  } catch (const host::IOException&) {
    DeleteExactCacheFile(path);
    return ReadStatus::Invalidated;
  }
}

void ResourceSecurityCatalogCache::Write(std::string_view platform_segment,
                                         std::string_view resource_version,
                                         std::string_view expected_sha256,
                                         std::span<const std::uint8_t> encrypted_catalog) const {
  ValidateSha256(expected_sha256);
  if (encrypted_catalog.empty())
    throw ArgumentException("Encrypted Catalog cache data is empty.", "encryptedCatalog");
  // The digest is computed from the bytes about to be stored, so a mismatch raises while the
  // previous file is still in place.
  const std::string actual = ResourceSecurityCrypto::ComputeSha256Hex(encrypted_catalog);
  if (!host::text::EqualsIgnoreAsciiCase(actual, expected_sha256))
    throw InvalidDataException(
        fmt::format("Encrypted Catalog cache SHA-256 mismatch. expected={}, actual={}",
                    expected_sha256, actual));
  const Path path = GetCacheFilePath(platform_segment, resource_version);
  if (path.parent_path().empty())
    throw InvalidDataException("Encrypted Catalog cache directory is empty.");
  WriteAtomicFile(path, encrypted_catalog);
}

void ResourceSecurityCatalogCache::Delete(std::string_view platform_segment,
                                          std::string_view resource_version) const {
  DeleteExactCacheFile(GetCacheFilePath(platform_segment, resource_version));
}

// --- Active state ---

ReadStatus ResourceSecurityCatalogCache::ReadActiveState(
    std::optional<ResourceSecurityActiveCatalogState>& active_state) const {
  active_state.reset();
  const Path path = GetActiveStateFilePath();
  if (!host::fs::FileExists(path)) return ReadStatus::Miss;
  try {
    // Raised inside the try block so that an oversized record takes the same way to deletion as a
    // malformed one, without being read.
    if (host::fs::FileSize(path) > MaxActiveStateBytes)
      throw InvalidDataException("Resource security Active state format is invalid.");
    const nlohmann::json j = host::json::Parse(host::fs::ReadAllText(path));
    ResourceSecurityActiveCatalogState state;
    from_json(j, state);  // a document that is no object raises here
    ValidateActiveState(&state);
    // Assigned only after validation, so the caller never receives a record that broke a rule.
    active_state = std::move(state);
    return ReadStatus::Hit;
  } catch (const host::UnauthorizedAccessException&) {
    return ReadStatus::Miss;
  } catch (const host::IOException&) {
  } catch (const InvalidDataException&) {
  } catch (const ArgumentException&) {
  }
  // The three empty handlers above all arrive here; a hit, an absent file and denied access have
  // already returned.
  DeleteExactCacheFile(path);
  return ReadStatus::Invalidated;
}

void ResourceSecurityCatalogCache::WriteActiveState(
    const ResourceSecurityActiveCatalogState& active_state) const {
  // Applies the same rules as reading, so a stored record is not rejected by them later. It also
  // ensures the strings are well-formed UTF-8, without which dump() would raise.
  ValidateActiveState(&active_state);
  nlohmann::ordered_json j;
  to_json(j, active_state);
  // Compact; non-ASCII text stays UTF-8 (nothing is escaped beyond what JSON requires).
  std::string text = j.dump();
  // Declared after the string, so it is destroyed first and wipes a live buffer, also when the
  // write raises.
  WipeOnExit wipe{text};
  WriteAtomicFile(GetActiveStateFilePath(),
                  std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void ResourceSecurityCatalogCache::DeleteActiveState() const {
  DeleteExactCacheFile(GetActiveStateFilePath());
}

// --- Files ---

void ResourceSecurityCatalogCache::WriteAtomicFile(const Path& file_path,
                                                   std::span<const std::uint8_t> data) {
  if (data.empty() || host::text::IsBlank(file_path.string()))
    throw InvalidDataException("Resource security atomic file input is invalid.");
  if (host::text::IsBlank(file_path.parent_path().string()))
    throw InvalidDataException("Resource security atomic file directory is empty.");
  // The suffix is added to the full path, giving for example active.json.resource-security.tmp.
  // The temporary file thus sits in the target's folder, and the final move does not cross file
  // systems.
  host::fs::WriteAtomic(file_path, data, {.temp_suffix = std::string(TemporaryFileSuffix)});
}

void ResourceSecurityCatalogCache::DeleteExactCacheFile(const Path& file_path) {
  try {
    // Deletion is best effort: the caller's status does not depend on it, and a file that remains
    // is judged again at the next read.
    if (host::fs::FileExists(file_path)) host::fs::DeleteFile(file_path);
  } catch (const host::IOException&) {
  } catch (const host::UnauthorizedAccessException&) {
  }
}

void ResourceSecurityCatalogCache::Clear(std::span<std::uint8_t> bytes) noexcept {
  host::crypto::SecureWipe(bytes);
}

}  // namespace corvane::security
