// Every encrypted resource goes through here: the per-purpose key derivation (HKDF-SHA256 from
// the master key and a key epoch), the SHA-256 digest text, random nonces, the encrypted catalog
// container "RSCT" (one AES-256-GCM message that authenticates its header) and the chunked
// bundle container "RSBD" (one AES-256-GCM message per chunk, bound to the header and its index).
// Stateless and lock-free: safe from any thread. Keys, derived keys and decrypted bytes are
// SecureBytes, wiped when they go away.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/crypto/crypto.h"
#include "host/stream.h"

namespace corvane::security {

class ResourceSecurityCrypto {
 public:
  ResourceSecurityCrypto() = delete;

  static constexpr std::size_t KeySize = 32;
  static constexpr std::size_t NonceSize = 12;
  static constexpr std::size_t TagSize = 16;

  static constexpr std::string_view CatalogMagic = "RSCT";
  static constexpr std::string_view BundleMagic = "RSBD";
  static constexpr std::uint8_t FormatVersion = 1;
  static constexpr std::uint8_t CatalogKind = 1;
  static constexpr std::uint8_t BundleKind = 2;
  static constexpr std::int32_t MaxResourceVersionBytes = 1024;
  static constexpr std::int32_t DefaultBundleChunkSize = 1'048'576;
  static constexpr std::int32_t MaxBundleChunkSize = 67'108'864;

  // Head of every key-derivation info text, "<label>/<purpose>/<epoch>". Every reader and writer
  // of the containers uses this one constant; changing it makes every container unreadable.
  static constexpr std::string_view KeyDerivationLabel = "corvane/resource-security/v1";
  static constexpr std::string_view CatalogPurpose = "catalog";
  static constexpr std::string_view BundlePurpose = "bundle";

  using NonceBytes = std::array<std::uint8_t, NonceSize>;

  // The parsed bundle header. Only ReadBundleHeader and CreateBundleHeader make one, so its
  // values always satisfy the container's rules.
  class BundleHeader {
   public:
    BundleHeader() = default;
    std::int32_t KeyEpoch() const noexcept { return key_epoch_; }
    std::int32_t ChunkSize() const noexcept { return chunk_size_; }
    std::int32_t ChunkCount() const noexcept { return chunk_count_; }
    std::int64_t PlainLength() const noexcept { return plain_length_; }
    const std::string& ResourceVersion() const noexcept { return resource_version_; }
    const NonceBytes& Nonce() const noexcept { return nonce_; }
    std::span<const std::uint8_t> HeaderBytes() const noexcept { return header_bytes_; }
    std::int32_t HeaderLength() const noexcept {
      return static_cast<std::int32_t>(header_bytes_.size());
    }

   private:
    friend class ResourceSecurityCrypto;
    BundleHeader(std::int32_t key_epoch, std::int32_t chunk_size, std::int32_t chunk_count,
                 std::int64_t plain_length, std::string resource_version, const NonceBytes& nonce,
                 std::vector<std::uint8_t> header_bytes)
        : key_epoch_(key_epoch),
          chunk_size_(chunk_size),
          chunk_count_(chunk_count),
          plain_length_(plain_length),
          resource_version_(std::move(resource_version)),
          nonce_(nonce),
          header_bytes_(std::move(header_bytes)) {}

    std::int32_t key_epoch_ = 0;
    std::int32_t chunk_size_ = 0;
    std::int32_t chunk_count_ = 0;
    std::int64_t plain_length_ = 0;
    std::string resource_version_;
    NonceBytes nonce_{};
    std::vector<std::uint8_t> header_bytes_;
  };

  // --- Keys, digests, nonces ---

  // HKDF-SHA256 with a salt of 32 zero bytes, info "<label>/<trimmed purpose>/<epoch>", 32 bytes.
  // ArgumentException for a master key that is not 32 bytes ("masterKey"), then for a blank
  // purpose ("purpose").
  static host::crypto::SecureBytes DeriveKey(std::span<const std::uint8_t> master_key,
                                             std::string_view purpose, std::int32_t key_epoch);
  // 64 lowercase hexadecimal digits; ArgumentException ("data") for empty input.
  static std::string ComputeSha256Hex(std::span<const std::uint8_t> data);
  // 12 bytes from the strong random source.
  static NonceBytes CreateRandomNonce();

  // --- Catalog container ---

  // Checks the structure, then the header against the expectations (an epoch of 0 or less and a
  // blank version accept any), then derives the key and authenticates before decrypting.
  static host::crypto::SecureBytes DecryptCatalog(std::span<const std::uint8_t> encrypted,
                                                  std::span<const std::uint8_t> master_key,
                                                  std::int32_t expected_key_epoch,
                                                  std::string_view expected_resource_version);
  // The whole container, under a fresh random nonce. The version is trimmed.
  static std::vector<std::uint8_t> EncryptCatalog(std::span<const std::uint8_t> plaintext,
                                                  std::span<const std::uint8_t> master_key,
                                                  std::int32_t key_epoch,
                                                  std::string_view resource_version);
  // Equal, or one is the other followed by "-" and any text (ordinal): 1.2.3 and 1.2.3-hotfix
  // match each other, 1.2.3 and 1.2.30 do not. An ill-formed UTF-8 `expected` compares as the
  // text it decodes to, as the header's version does.
  static bool MatchesResourceVersion(std::string_view actual, std::string_view expected);
  // The header rules both containers share; InvalidDataException at the first broken one.
  static void ValidateCommonHeader(std::uint8_t version, std::uint8_t kind, std::int32_t key_epoch,
                                   std::int64_t plain_length, std::string_view resource_version,
                                   std::int32_t expected_key_epoch,
                                   std::string_view expected_resource_version,
                                   std::uint8_t expected_kind);

  // --- Bundle container ---

  // Reads and checks the header from a readable, seekable stream at the container's start; the
  // stream's position is the same afterwards, also on failure.
  static BundleHeader ReadBundleHeader(host::Stream* source);
  // A header under a fresh random base nonce; its HeaderBytes start the container.
  static BundleHeader CreateBundleHeader(std::int32_t key_epoch, std::string_view resource_version,
                                         std::int32_t chunk_size, std::int32_t chunk_count,
                                         std::int64_t plain_length);
  // The same with a given base nonce, for tests that need fixed bytes. Containers for use take
  // their nonce from CreateBundleHeader.
  static BundleHeader CreateBundleHeaderForTest(std::int32_t key_epoch,
                                                std::string_view resource_version,
                                                std::int32_t chunk_size, std::int32_t chunk_count,
                                                std::int64_t plain_length,
                                                std::span<const std::uint8_t> nonce);
  // Ciphertext then tag (GetChunkPlainLength + 16 bytes). The key is DeriveKey(..., "bundle", ...).
  static std::vector<std::uint8_t> EncryptBundleChunk(std::span<const std::uint8_t> derived_key,
                                                      const BundleHeader& header,
                                                      std::int32_t index,
                                                      std::span<const std::uint8_t> plaintext);
  static host::crypto::SecureBytes DecryptBundleChunk(
      std::span<const std::uint8_t> derived_key, const BundleHeader& header, std::int32_t index,
      std::span<const std::uint8_t> encrypted_chunk);
  // Into `plaintext` (exactly GetChunkPlainLength bytes), untouched unless authentic.
  static void DecryptBundleChunk(std::span<const std::uint8_t> derived_key,
                                 const BundleHeader& header, std::int32_t index,
                                 std::span<const std::uint8_t> encrypted_chunk,
                                 std::span<std::uint8_t> plaintext);

  // ArgumentOutOfRangeException ("index") unless 0 <= index < ChunkCount.
  static void ValidateChunkIndex(const BundleHeader& header, std::int32_t index);
  static std::int32_t GetChunkPlainLength(const BundleHeader& header, std::int32_t index);
  // HeaderLength + index x (ChunkSize + 16).
  static std::int64_t GetChunkOffset(const BundleHeader& header, std::int32_t index);
  // The base nonce with bytes 8 to 11 replaced by the index, little-endian.
  static NonceBytes CreateChunkNonce(std::span<const std::uint8_t, NonceSize> base_nonce,
                                     std::int32_t index);
  // The header bytes followed by the index, little-endian.
  static std::vector<std::uint8_t> CreateChunkAssociatedData(
      std::span<const std::uint8_t> header_bytes, std::int32_t index);
  static void ValidateBundleArguments(std::int32_t chunk_size, std::int32_t chunk_count,
                                      std::int64_t plain_length,
                                      std::span<const std::uint8_t> nonce);
  // Fills `buffer` with repeated reads; EndOfStreamException with `truncated_message` when a read
  // returns nothing first.
  static void ReadExactly(host::Stream& source, std::span<std::uint8_t> buffer,
                          std::string_view truncated_message);
};

}  // namespace corvane::security
