// The read-only, seekable plaintext view of an encrypted bundle container, from which the
// engine loads the bundle. One chunk is verified and decrypted when a read first needs it, and
// only that chunk's plaintext is held. A failed chunk load sets ChunkAuthenticationFailed for
// good; the provider reads it to decide whether a cached copy must be fetched again.
// Threading: one reader at a time (the engine's bundle loader); no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/crypto/crypto.h"
#include "host/stream.h"
#include "security/resource_security_crypto.h"

namespace corvane::security {

class EncryptedAssetBundleReadStream final : public host::Stream {
 public:
  // Takes the container stream; it is closed with this stream, and also when the constructor
  // raises. The header must carry exactly `expected_key_epoch` and a version compatible with
  // one of `expected_resource_versions`; the chunk key is derived from the master key, which is
  // not kept.
  EncryptedAssetBundleReadStream(std::unique_ptr<host::Stream> source,
                                 std::span<const std::uint8_t> master_key,
                                 std::int32_t expected_key_epoch,
                                 std::vector<std::string> expected_resource_versions);
  EncryptedAssetBundleReadStream(std::unique_ptr<host::Stream> source,
                                 std::span<const std::uint8_t> master_key,
                                 std::int32_t expected_key_epoch,
                                 std::string_view expected_resource_version);
  ~EncryptedAssetBundleReadStream() override { Dispose(); }

  bool CanRead() const override;
  bool CanSeek() const override;
  bool CanWrite() const override { return false; }
  // Length and Position answer also after close.
  std::int64_t Length() const override { return header_.PlainLength(); }
  std::int64_t Position() const override { return position_; }
  void SetPosition(std::int64_t position) override { Seek(position, host::SeekOrigin::Begin); }
  // Flush does nothing; SetLength and Write raise NotSupportedException (the base's).
  // Always fills the buffer up to the end of the plaintext, crossing chunks.
  std::size_t Read(std::span<std::uint8_t> buffer) override;
  // Moves within [0, Length]; reads and decrypts nothing.
  std::int64_t Seek(std::int64_t offset, host::SeekOrigin origin) override;
  // Wipes the cached plaintext and the chunk key and closes the source.
  void Dispose() noexcept override;

  bool ChunkAuthenticationFailed() const noexcept { return chunk_authentication_failed_; }

  // True at the first entry that the actual version equals, or that is the other followed by
  // "-" and anything; blank entries are skipped and a blank actual version matches nothing.
  static bool IsCompatibleResourceVersion(std::string_view actual,
                                          std::span<const std::string> expected_versions);

 private:
  void ThrowIfDisposed() const;
  void EnsureChunkLoaded(std::int32_t index);

  std::unique_ptr<host::Stream> source_;
  ResourceSecurityCrypto::BundleHeader header_;
  host::crypto::SecureBytes derived_key_;
  // Plaintext of the cached chunk in its first current_plain_size_ bytes.
  host::crypto::SecureBytes current_buffer_;
  std::size_t current_plain_size_ = 0;
  // Where the next chunk is read and decrypted, so a failed load leaves the cached one intact.
  host::crypto::SecureBytes spare_buffer_;
  std::int32_t current_chunk_index_ = -1;
  std::int64_t position_ = 0;
  bool disposed_ = false;
  bool chunk_authentication_failed_ = false;
};

}  // namespace corvane::security
