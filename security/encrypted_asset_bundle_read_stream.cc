/*
 * Serves plaintext reads from an encrypted container by mapping a plaintext position to a chunk,
 * loading that chunk and copying from it. The constructor fixes the header and key, and later
 * chunk lookups depend on both. Read drives EnsureChunkLoaded, which works with two buffers, one
 * holding the cached plaintext and one receiving the next chunk, and swaps them only on success.
 * Seek merely moves position_, so its cost falls on the next Read.
 */
#include "security/encrypted_asset_bundle_read_stream.h"

#include <cstring>

#include "host/errors.h"
#include "host/text.h"

namespace corvane::security {

using host::crypto::SecureBytes;
using Crypto = ResourceSecurityCrypto;

namespace {

// Drops the bytes; the allocator wipes them as it releases them.
void Release(SecureBytes& bytes) noexcept { SecureBytes().swap(bytes); }

}  // namespace

EncryptedAssetBundleReadStream::EncryptedAssetBundleReadStream(
    std::unique_ptr<host::Stream> source, std::span<const std::uint8_t> master_key,
    std::int32_t expected_key_epoch, std::vector<std::string> expected_resource_versions) {
  // Thrown before the try block, because the handler dereferences source_.
  if (!source) throw host::ArgumentNullException("source");
  source_ = std::move(source);
  try {
    header_ = Crypto::ReadBundleHeader(source_.get());
    if (header_.KeyEpoch() != expected_key_epoch ||
        !IsCompatibleResourceVersion(header_.ResourceVersion(), expected_resource_versions)) {
      throw host::InvalidDataException(
          "Encrypted AssetBundle profile metadata does not match the Bundle header.");
    }
    // By now the header's epoch equals the expected one, so a mismatched container raises before
    // any key is derived.
    derived_key_ = Crypto::DeriveKey(master_key, Crypto::BundlePurpose, header_.KeyEpoch());
    source_->SetPosition(header_.HeaderLength());
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the cleanup is
    // repeated here.
    Release(derived_key_);
    source_->Dispose();
    source_.reset();
    throw;
  }
}

EncryptedAssetBundleReadStream::EncryptedAssetBundleReadStream(
    std::unique_ptr<host::Stream> source, std::span<const std::uint8_t> master_key,
    std::int32_t expected_key_epoch, std::string_view expected_resource_version)
    : EncryptedAssetBundleReadStream(
          std::move(source), master_key, expected_key_epoch,
          std::vector<std::string>{std::string(expected_resource_version)}) {}

bool EncryptedAssetBundleReadStream::IsCompatibleResourceVersion(
    std::string_view actual, std::span<const std::string> expected_versions) {
  if (host::text::IsBlank(actual)) return false;
  for (const std::string& expected : expected_versions) {
    if (!host::text::IsBlank(expected) && Crypto::MatchesResourceVersion(actual, expected))
      return true;
  }
  // An empty list also ends here, so constructing with no expected versions raises.
  return false;
}

// disposed_ is tested first because source_ is null after Dispose.
bool EncryptedAssetBundleReadStream::CanRead() const { return !disposed_ && source_->CanRead(); }

bool EncryptedAssetBundleReadStream::CanSeek() const { return !disposed_ && source_->CanSeek(); }

void EncryptedAssetBundleReadStream::ThrowIfDisposed() const {
  if (disposed_) {
    throw host::ObjectDisposedException(
        "Cannot access a disposed object. Object name: 'EncryptedAssetBundleReadStream'.");
  }
}

std::size_t EncryptedAssetBundleReadStream::Read(std::span<std::uint8_t> buffer) {
  ThrowIfDisposed();
  const std::int64_t length = header_.PlainLength();
  const std::int64_t chunk_size = header_.ChunkSize();
  std::size_t copied = 0;
  // With 4096-byte chunks, a 200-byte read at 4000 copies 96 bytes from chunk 0, then 104 from
  // chunk 1. At the end of the plaintext it returns 0. If a later chunk throws, position_ stays
  // past the bytes already copied.
  while (position_ < length && copied < buffer.size()) {
    EnsureChunkLoaded(static_cast<std::int32_t>(position_ / chunk_size));
    const auto in_chunk = static_cast<std::size_t>(position_ % chunk_size);
    const std::size_t count = std::min(current_plain_size_ - in_chunk, buffer.size() - copied);
    std::memcpy(buffer.data() + copied, current_buffer_.data() + in_chunk, count);
    position_ += static_cast<std::int64_t>(count);
    copied += count;
  }
  return copied;
}

void EncryptedAssetBundleReadStream::EnsureChunkLoaded(std::int32_t index) {
  // The initial -1 equals no real index, so the first read loads.
  if (index == current_chunk_index_) return;
  try {
    const auto plain_size = static_cast<std::size_t>(Crypto::GetChunkPlainLength(header_, index));
    // The spare buffer is reused from load to load: a fresh chunk-sized allocation each time
    // costs more than the copy. It holds nothing secret between loads.
    if (spare_buffer_.empty()) {
      // Sized for the largest possible chunk plus its tag, so a shorter final chunk fits too.
      spare_buffer_.resize(static_cast<std::size_t>(
                               std::min<std::int64_t>(header_.ChunkSize(), header_.PlainLength())) +
                           Crypto::TagSize);
    }
    const std::span<std::uint8_t> encrypted(spare_buffer_.data(), plain_size + Crypto::TagSize);
    source_->SetPosition(Crypto::GetChunkOffset(header_, index));
    Crypto::ReadExactly(*source_, encrypted, "Encrypted AssetBundle chunk is truncated.");
    // Decrypted in place; nothing is written unless the tag matched.
    Crypto::DecryptBundleChunk(derived_key_, header_, index, encrypted,
                               encrypted.first(plain_size));
    current_buffer_.swap(spare_buffer_);
    // After the swap the spare holds the previous plaintext, and current_plain_size_ is still its
    // length. Updating the size first would wipe too little: going from a 4096-byte chunk to an
    // 1808-byte one would leave 2288 bytes.
    host::crypto::SecureWipe(spare_buffer_.data(), current_plain_size_);
    current_plain_size_ = plain_size;
    current_chunk_index_ = index;
  } catch (...) {
    // Set for any failure in the block, including a short read. The index is unchanged, so the
    // cached chunk stays usable and a retry loads again.
    chunk_authentication_failed_ = true;
    throw;
  }
}

std::int64_t EncryptedAssetBundleReadStream::Seek(std::int64_t offset, host::SeekOrigin origin) {
  ThrowIfDisposed();
  std::int64_t base;
  switch (origin) {
    case host::SeekOrigin::Begin:
      base = 0;
      break;
    case host::SeekOrigin::Current:
      base = position_;
      break;
    case host::SeekOrigin::End:
      base = header_.PlainLength();
      break;
    default:
      throw host::ArgumentOutOfRangeException("origin");
  }
  std::int64_t target;
  // A target equal to the length is allowed: with length 1000, End with -100 gives 900, while End
  // with 1 raises and leaves position_ alone.
  if (__builtin_add_overflow(base, offset, &target) || target < 0 ||
      target > header_.PlainLength()) {
    throw host::IOException("Encrypted AssetBundle stream seek is outside the plaintext range.");
  }
  position_ = target;
  return position_;
}

// Repeat calls return early, as the destructor calls this too. header_ and position_ are kept for
// Length and Position.
void EncryptedAssetBundleReadStream::Dispose() noexcept {
  if (disposed_) return;
  disposed_ = true;
  Release(current_buffer_);
  Release(spare_buffer_);
  Release(derived_key_);
  current_plain_size_ = 0;
  current_chunk_index_ = -1;
  source_->Dispose();
  source_.reset();
}

}  // namespace corvane::security
