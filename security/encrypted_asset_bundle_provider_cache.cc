// The encrypted bundle provider's file layer: cache paths, opening and checking container files,
// the full verification of a download and its commit into the cache.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/log/log.h"
#include "host/text.h"
#include "security/encrypted_asset_bundle_provider.h"
#include "security/resource_security_crypto.h"
#include "startup/startup_shell_config_runtime.h"

namespace corvane::security {

namespace fs = host::fs;
using Crypto = ResourceSecurityCrypto;
using host::InvalidDataException;

namespace {

// Adds a slash only between two parts that need one, so "a" and "a/" with "b" both give "a/b", and
// an empty folder gives the bare name.
std::string Join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// The folder part of a path: everything before its last "/"; empty when there is none.
std::string DirectoryOf(std::string_view path) {
  // A path directly under the root, such as "/x", has its slash at 0 and so yields an empty folder
  // too; CommitCacheFile refuses both cases.
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string StemOf(std::string_view path) {
  return std::filesystem::path(std::string(path)).stem().string();
}

// The span views the caller's characters without copying them, so the text must outlive it.
std::span<const std::uint8_t> Utf8(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// --- Cache paths ---

std::string EncryptedAssetBundleProvider::GetCacheVersionKey() const {
  // The key is a folder name computed from the whole set of accepted versions: "1.2.0" and "1.3.0"
  // are hashed as "1.2.0|1.3.0". Accepting one more version therefore moves every bundle to a new
  // folder, and files cached before are no longer found.
  std::string joined;
  // The set keeps ordinal order.
  for (const std::string& version : resource_versions_) {
    if (!joined.empty()) joined += '|';
    joined += version;
  }
  if (resource_versions_.empty()) joined = "unknown";
  // Half of the 64 hex digits is kept, which saves 32 bytes of the limited path length on Android.
  return Crypto::ComputeSha256Hex(Utf8(joined)).substr(0, 32);
}

// An empty result means the request goes on without the persistent cache. A path that cannot fit
// the Android budget is reported as an exception instead.
std::optional<std::string> EncryptedAssetBundleProvider::TryGetBundleCachePath(
    const host::assets::ResourceLocation& location, std::string_view url) const {
  try {
    const std::string persistent = fs::PersistentDataPath().string();
    if (host::text::IsBlank(persistent)) return std::nullopt;
    const std::string platform = startup::StartupShellConfigRuntime::PlatformSegment();
    const std::string version_key = GetCacheVersionKey();
    const auto& options = location.Data();
    // Whatever identifies the bundle is hashed into its file name, so a change of platform,
    // versions, epoch, id, URL, name or hash misses the old file instead of reusing it. Absent
    // options add two empty fields, which keeps the number of separators constant.
    const std::string material = fmt::format(
        "{}|{}|{}|{}|{}|{}|{}", platform, version_key, key_epoch_, location.InternalId(), url,
        options ? options->BundleName : std::string(), options ? options->Hash : std::string());
    const std::string file_key = Crypto::ComputeSha256Hex(Utf8(material));
    const std::string normal =
        Join(Join(Join(persistent, BundleCacheDirectoryName), platform), version_key);
    const std::string folder = ResolveBundleCacheDirectory(persistent, file_key, normal);
    return Join(folder, file_key + std::string(BundleCacheFileExtension));
  } catch (const InvalidDataException&) {
    // The budget error from ResolveBundleCacheDirectory has to reach the caller; the handler below
    // would turn it into a mere warning.
    throw;
  } catch (...) {
    host::log::Warning(std::string(LogPrefix) +
                       "Persistent Bundle cache disabled for this request. exception=" +
                       host::ErrorTypeName(std::current_exception()));
    return std::nullopt;
  }
}

// Falls back from the normal folder to the compact one, and throws when neither fits. The compact
// folder has no platform or version level, but bundles cannot collide there for that reason,
// because both values are already part of file_key.
std::string EncryptedAssetBundleProvider::ResolveBundleCacheDirectory(
    std::string_view persistent_data_path, std::string_view file_key,
    std::string_view normal_directory) {
  if (!IsAndroid() || IsAndroidTemporaryPathWithinBudget(normal_directory, file_key))
    return std::string(normal_directory);
  const std::string compact = Join(persistent_data_path, BundleCacheCompactDirectoryName);
  if (IsAndroidTemporaryPathWithinBudget(compact, file_key)) return compact;
  throw InvalidDataException(fmt::format(
      "Encrypted AssetBundle cache path exceeds Android limit. normalBytes={}, compactBytes={}, "
      "budget={}",
      GetUtf8PathByteCount(BuildTemporaryPathSample(normal_directory, file_key)),
      GetUtf8PathByteCount(BuildTemporaryPathSample(compact, file_key)),
      AndroidBundlePathByteBudget));
}

// The temporary file sits beside its target and shares its stem, "<key>.rsbd" giving "<key>.tmp",
// so the commit is a rename inside one folder.
std::string EncryptedAssetBundleProvider::CreateTemporaryCachePath(std::string_view cache_path) {
  const std::string temporary =
      Join(DirectoryOf(cache_path), StemOf(cache_path) + std::string(BundleCacheTemporarySuffix));
  if (IsAndroid()) EnsureAndroidTemporaryPathWithinBudget(temporary);
  return temporary;
}

void EncryptedAssetBundleProvider::EnsureAndroidTemporaryPathWithinBudget(
    std::string_view temporary_path) {
  const std::size_t bytes = GetUtf8PathByteCount(temporary_path);
  // The budget itself is already too long: with 240, a path of 239 bytes passes and one of 240
  // does not. IsAndroidTemporaryPathWithinBudget has to draw the same line.
  if (bytes >= AndroidBundlePathByteBudget)
    throw InvalidDataException(fmt::format(
        "Encrypted AssetBundle temporary path exceeds Android limit. bytes={}, budget={}", bytes,
        AndroidBundlePathByteBudget));
}

bool EncryptedAssetBundleProvider::IsAndroidTemporaryPathWithinBudget(std::string_view directory,
                                                                      std::string_view file_key) {
  return GetUtf8PathByteCount(BuildTemporaryPathSample(directory, file_key)) <
         AndroidBundlePathByteBudget;
}

// Must build the same name as CreateTemporaryCachePath, otherwise the folder is chosen by the
// length of a path that is not the one written.
std::string EncryptedAssetBundleProvider::BuildTemporaryPathSample(std::string_view directory,
                                                                   std::string_view file_key) {
  return Join(directory, std::string(file_key) + std::string(BundleCacheTemporarySuffix));
}

// --- Opening and checking container files ---

std::shared_ptr<EncryptedAssetBundleReadStream> EncryptedAssetBundleProvider::OpenBundleFile(
    const std::string& path, std::span<const std::uint8_t> master_key, std::int32_t key_epoch,
    std::vector<std::string> resource_versions) {
  // The length check comes before the stream is built, so a cut file is refused without any
  // decryption. If it throws, the unique_ptr closes the file.
  auto file = std::make_unique<fs::FileStream>(path);
  ValidateBundleFileLayout(file.get());
  // The stream owns the file from here on and closes it when it cannot be built.
  return std::make_shared<EncryptedAssetBundleReadStream>(std::move(file), master_key, key_epoch,
                                                          std::move(resource_versions));
}

// Key, epoch and versions are read at the moment of this call, so a request begun under an earlier
// configuration opens its file under the current one.
std::shared_ptr<EncryptedAssetBundleReadStream> EncryptedAssetBundleProvider::OpenBundleFile(
    const std::string& path) const {
  return OpenBundleFile(path, MasterKey(), key_epoch_, ResourceVersions());
}

void EncryptedAssetBundleProvider::ValidateBundleFileLayout(host::Stream* source) {
  if (!source || !source->CanRead() || !source->CanSeek())
    throw InvalidDataException("Encrypted AssetBundle source is not seekable.");
  const Crypto::BundleHeader header = Crypto::ReadBundleHeader(source);
  // The chunks lie in order, so the end of the last one, its offset plus its length plus its tag,
  // is the length the whole file must have.
  const std::int32_t last = header.ChunkCount() - 1;
  std::int64_t expected = 0;
  // The numbers come from the file's own header, so a sum that does not fit 64 bits is refused
  // before it can wrap round to a plausible length.
  if (__builtin_add_overflow(Crypto::GetChunkOffset(header, last),
                             Crypto::GetChunkPlainLength(header, last), &expected) ||
      __builtin_add_overflow(expected, std::int64_t{Crypto::TagSize}, &expected))
    throw host::OverflowException("Arithmetic operation resulted in an overflow.");
  // The match is exact: a file with bytes added at the end is refused just like one that lacks
  // some.
  if (source->Length() != expected)
    throw InvalidDataException("Encrypted AssetBundle file length does not match its header.");
  // Reading the header moved the position, and the decrypting stream built next expects to start
  // at the beginning.
  source->SetPosition(0);
}

void EncryptedAssetBundleProvider::ValidateCompleteBundleStream(host::Stream* stream) {
  if (!stream) throw host::ArgumentNullException("stream");
  // Wiped when it goes, also when a read raises.
  host::crypto::SecureBytes buffer(CacheValidationBufferSize);
  // The decrypted bytes are thrown away; the loop exists to make the stream authenticate every
  // chunk, and a damaged one raises from Read.
  while (stream->Read(buffer) > 0) {
  }
  // A Read that returns 0 too early also ends the loop, so the position decides whether the end
  // was really reached.
  if (stream->Position() != stream->Length())
    throw host::EndOfStreamException(
        "Encrypted AssetBundle validation did not reach the expected length.");
  stream->Seek(0, host::SeekOrigin::Begin);
}

// A null result stands for a cache miss. Just the header and the length are checked here, so
// damage inside a chunk still counts as a hit and shows up when the data is read.
std::shared_ptr<EncryptedAssetBundleReadStream>
EncryptedAssetBundleProvider::TryOpenCachedBundleStream(
    const std::optional<std::string>& cache_path) const {
  if (!cache_path || host::text::IsBlank(*cache_path) || !fs::FileExists(*cache_path))
    return nullptr;
  try {
    return OpenBundleFile(*cache_path);
  } catch (...) {
    const std::string type = host::ErrorTypeName(std::current_exception());
    // With the file gone, later lookups miss and the bundle is downloaded again instead of failing
    // here each time.
    DeleteExactFile(cache_path);
    host::log::Warning(std::string(LogPrefix) + "Bundle cache invalidated. file=" +
                       GetFileName(*cache_path) + ", exception=" + type);
    return nullptr;
  }
}

// --- Downloads into the cache ---

std::shared_ptr<EncryptedAssetBundleReadStream>
EncryptedAssetBundleProvider::PrepareDownloadedBundleStream(
    const std::optional<std::string>& temporary_path, const std::optional<std::string>& cache_path,
    std::string_view bundle_name) const {
  if (!temporary_path || host::text::IsBlank(*temporary_path) || !cache_path ||
      host::text::IsBlank(*cache_path) || !fs::FileExists(*temporary_path))
    throw InvalidDataException("Encrypted AssetBundle download file is missing. name=" +
                               std::string(bundle_name));
  {
    // The inner scope closes the stream, and with it the file, before the commit below renames
    // that file. When verification throws, the temporary file is still there for the caller to
    // deal with.
    auto file = std::make_unique<fs::FileStream>(*temporary_path);
    ValidateBundleFileLayout(file.get());
    EncryptedAssetBundleReadStream stream(std::move(file), MasterKey(), key_epoch_,
                                          ResourceVersions());
    ValidateCompleteBundleStream(&stream);
  }
  return CommitDownloadedBundle(*temporary_path, *cache_path, bundle_name, ValidationFull);
}

// Does no verification of its own: validation_mode just labels the log line, so the caller answers
// for what it says.
std::shared_ptr<EncryptedAssetBundleReadStream>
EncryptedAssetBundleProvider::CommitDownloadedBundle(const std::string& temporary_path,
                                                     const std::string& cache_path,
                                                     std::string_view bundle_name,
                                                     std::string_view validation_mode) const {
  CommitDownloadedBundleFile(temporary_path, cache_path, bundle_name, validation_mode);
  try {
    return OpenBundleFile(cache_path);
  } catch (...) {
    // A committed file that does not open is removed, so that it cannot be found as a cached copy
    // later.
    DeleteExactFile(cache_path);
    throw;
  }
}

void EncryptedAssetBundleProvider::CommitDownloadedBundleFile(const std::string& temporary_path,
                                                              const std::string& cache_path,
                                                              std::string_view bundle_name,
                                                              std::string_view validation_mode) {
  CommitCacheFile(temporary_path, cache_path);
  host::log::Info(fmt::format("{}Bundle cache committed. name={}, file={}, validation={}",
                              LogPrefix, bundle_name, GetFileName(cache_path), validation_mode));
}

void EncryptedAssetBundleProvider::CommitCacheFile(const std::string& temporary_path,
                                                   const std::string& cache_path) {
  if (host::text::IsBlank(temporary_path) || host::text::IsBlank(cache_path))
    throw InvalidDataException("Encrypted AssetBundle cache paths are invalid.");
  const std::string folder = DirectoryOf(cache_path);
  if (host::text::IsBlank(folder))
    throw InvalidDataException("Encrypted AssetBundle cache directory is empty.");
  fs::CreateDirectories(folder);
  try {
    if (fs::FileExists(cache_path)) {
      fs::Replace(temporary_path, cache_path);
    } else {
      fs::Move(temporary_path, cache_path);
    }
  } catch (...) {
    // Covers a failed replace or move. The argument checks and the folder creation above throw
    // without touching the download.
    DeleteExactFile(temporary_path);
    throw;
  }
}

// Runs inside catch blocks, so the two usual file errors are swallowed to keep them from replacing
// the error being handled. Deletion is thus best effort, and the file may still exist afterwards.
void EncryptedAssetBundleProvider::DeleteExactFile(const std::optional<std::string>& path) {
  if (!path || host::text::IsBlank(*path)) return;
  try {
    if (fs::FileExists(*path)) fs::DeleteFile(*path);
  } catch (const host::IOException&) {
  } catch (const host::UnauthorizedAccessException&) {
  }
}

}  // namespace corvane::security
