/*
 * Seals data into two binary containers and opens them again. A catalog is handled whole in a
 * single call, while a bundle is worked in steps: the caller reads or creates a header, derives a
 * key for that header's epoch, and then encrypts or decrypts one chunk at a time with lengths and
 * offsets computed from the header. The exact header bytes tie everything together, because they
 * start the container and also go into AES-GCM as associated data, so the writing and reading code
 * must agree on field order, width and endianness. Readers check structure and header rules before
 * any decryption, and chunk arithmetic relies on those checks having passed.
 */
#include "security/resource_security_crypto.h"

#include <cstring>

#include "host/bytes/bytes.h"
#include "host/errors.h"
#include "host/text.h"
#include "security/aes_gcm_compat.h"
#include "security/hkdf.h"

namespace corvane::security {

using host::crypto::SecureBytes;
using Crypto = ResourceSecurityCrypto;
using host::bytes::ByteReader;
using host::bytes::ByteWriter;

namespace {

// 4 magic + 1 format version + 1 kind + 4 epoch + 8 plain length + 4 version length = 22.
constexpr std::size_t kCatalogFixedHeaderSize = 22;  // magic through version length
// The bundle adds a 4-byte chunk size and a 4-byte chunk count to the catalog's 22 bytes.
// ReadBundleHeader reads exactly this many bytes first, so the number must change together with
// the field list.
constexpr std::size_t kBundleFixedHeaderSize = 30;
// The largest signed 32-bit value. Capping the length here keeps the container size sum in
// DecryptCatalog from wrapping.
constexpr std::int64_t kMaxCatalogPlainLength = 2'147'483'647;

[[noreturn]] void ThrowOverflow() {
  throw host::OverflowException("Arithmetic operation resulted in an overflow.");
}

[[noreturn]] void ThrowTruncated() {
  throw host::InvalidDataException("Encrypted resource data is truncated.");
}

// UTF-8 as the platform decodes it: invalid sequences become U+FFFD, nothing is trimmed.
std::string DecodeUtf8(std::span<const std::uint8_t> bytes) {
  return host::text::ToValidUtf8({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// Blank becomes empty, anything else is trimmed and encoded as the text the reader decodes
// (ill-formed UTF-8 replaced), so a container always reads back as written; more than 1024
// UTF-8 bytes is refused.
std::string EncodeResourceVersion(std::string_view resource_version) {
  // Trimming and repair come before the size check because repair can lengthen the text: one stray
  // byte becomes U+FFFD, which takes three bytes in UTF-8. The limit must hold for the bytes
  // actually stored, since both readers refuse a longer version field.
  std::string encoded = host::text::ToValidUtf8(host::text::Trim(resource_version));
  if (encoded.size() > static_cast<std::size_t>(Crypto::MaxResourceVersionBytes)) {
    throw host::ArgumentException("Resource version is too long.", "resourceVersion");
  }
  return encoded;
}

// Gives a view and copies nothing, so the text must outlive the span.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Writes the fields in the order DecryptCatalog reads them, then the version text and the nonce.
// The result serves both as the start of the container and as the associated data of its one
// message.
std::vector<std::uint8_t> CreateCatalogHeader(std::int32_t key_epoch,
                                              std::string_view resource_version,
                                              std::int64_t plain_length,
                                              std::span<const std::uint8_t> nonce) {
  const std::string version = EncodeResourceVersion(resource_version);
  ByteWriter writer(kCatalogFixedHeaderSize + version.size() + Crypto::NonceSize);
  writer.WriteText(Crypto::CatalogMagic);
  writer.WriteU8(Crypto::FormatVersion);
  writer.WriteU8(Crypto::CatalogKind);
  writer.WriteLe<std::int32_t>(key_epoch);
  writer.WriteLe<std::int64_t>(plain_length);
  // The narrowing cast cannot lose anything, as EncodeResourceVersion allows at most 1024 bytes.
  writer.WriteLe<std::int32_t>(static_cast<std::int32_t>(version.size()));
  writer.WriteText(version);
  writer.WriteBytes(nonce);
  return writer.Take();
}

}  // namespace

// --- Keys, digests, nonces ---

SecureBytes Crypto::DeriveKey(std::span<const std::uint8_t> master_key, std::string_view purpose,
                              std::int32_t key_epoch) {
  if (master_key.size() != KeySize) {
    throw host::ArgumentException("Resource security master key must be 32 bytes.", "masterKey");
  }
  if (host::text::IsBlank(purpose)) {
    throw host::ArgumentException("Resource security key purpose is required.", "purpose");
  }
  // Purpose and epoch are both part of the info text, so catalog and bundle keys differ even under
  // one master key and epoch. For purpose " catalog " and epoch 7 the text ends in "/catalog/7",
  // the same as without the spaces.
  std::string info(KeyDerivationLabel);
  info += '/';
  info += host::text::Trim(purpose);
  info += '/';
  info += std::to_string(key_epoch);
  return HkdfSha256({}, master_key, Bytes(info), KeySize);
}

std::string Crypto::ComputeSha256Hex(std::span<const std::uint8_t> data) {
  if (data.empty())
    throw host::ArgumentException("Resource security digest input is empty.", "data");
  auto digest = host::crypto::Sha256(data);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(digest.size() * 2, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // The high half of the byte comes first: 0x3c gives '3' (0x3c >> 4 = 3) and then 'c' (0x3c &
    // 15 = 12).
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 15];
  }
  host::crypto::SecureWipe(digest);
  return hex;
}

Crypto::NonceBytes Crypto::CreateRandomNonce() {
  NonceBytes nonce{};
  host::crypto::RandomBytes(nonce);
  return nonce;
}

// --- Catalog container ---

bool Crypto::MatchesResourceVersion(std::string_view actual, std::string_view expected) {
  // The header's text is decoded; the expected one is compared as the same decoded text.
  if (!host::text::IsValidUtf8(expected)) {
    // Recurses once at most, because the repaired text is valid UTF-8 and skips this branch.
    return MatchesResourceVersion(actual, host::text::ToValidUtf8(expected));
  }
  // The size test must come first, as it keeps longer[base.size()] inside the text. Two different
  // suffixes do not match each other: "1.2.3-a" and "1.2.3-b" have equal length, so neither
  // extends the other.
  auto extends = [](std::string_view longer, std::string_view base) {
    return longer.size() > base.size() && longer[base.size()] == '-' &&
           longer.substr(0, base.size()) == base;
  };
  return actual == expected || extends(actual, expected) || extends(expected, actual);
}

void Crypto::ValidateCommonHeader(std::uint8_t version, std::uint8_t kind, std::int32_t key_epoch,
                                  std::int64_t plain_length, std::string_view resource_version,
                                  std::int32_t expected_key_epoch,
                                  std::string_view expected_resource_version,
                                  std::uint8_t expected_kind) {
  // Rejecting a plain length of zero or less here lets callers convert it to an unsigned size
  // afterwards.
  if (plain_length <= 0 || key_epoch <= 0 || version != FormatVersion || kind != expected_kind) {
    throw host::InvalidDataException("Encrypted resource header is invalid.");
  }
  if (expected_key_epoch > 0 && expected_key_epoch != key_epoch) {
    throw host::InvalidDataException(
        "Encrypted resource keyEpoch does not match the runtime profile.");
  }
  if (!host::text::IsBlank(expected_resource_version) &&
      !MatchesResourceVersion(resource_version, expected_resource_version)) {
    throw host::InvalidDataException(
        "Encrypted resource version does not match the runtime profile.");
  }
}

SecureBytes Crypto::DecryptCatalog(std::span<const std::uint8_t> encrypted,
                                   std::span<const std::uint8_t> master_key,
                                   std::int32_t expected_key_epoch,
                                   std::string_view expected_resource_version) {
  if (encrypted.empty()) throw host::InvalidDataException("Encrypted catalog is empty.");
  ByteReader reader(encrypted);
  const std::string_view magic = reader.ReadText(4);
  if (reader.Failed()) ThrowTruncated();
  if (magic != CatalogMagic) {
    throw host::InvalidDataException("Encrypted catalog magic is invalid.");
  }
  const std::uint8_t version = reader.ReadU8();
  const std::uint8_t kind = reader.ReadU8();
  const std::int32_t key_epoch = reader.ReadLe<std::int32_t>();
  const std::int64_t plain_length = reader.ReadLe<std::int64_t>();
  const std::int32_t version_length = reader.ReadLe<std::int32_t>();
  // One check covers the five reads above, so none of their values may be used before it.
  if (reader.Failed()) ThrowTruncated();
  // The unsigned cast lets one comparison refuse negative lengths too: -1 becomes 4294967295,
  // which is above 1024. This has to happen before the length is used as a read size.
  if (static_cast<std::uint32_t>(version_length) >
      static_cast<std::uint32_t>(MaxResourceVersionBytes)) {
    throw host::InvalidDataException("Encrypted resource version length is invalid.");
  }
  const std::string resource_version =
      DecodeUtf8(reader.ReadBytes(static_cast<std::size_t>(version_length)));
  const auto nonce = reader.ReadBytes(NonceSize);
  if (reader.Failed()) ThrowTruncated();
  // The header ends after the nonce. With the version "1.2.3" that is 22 + 5 + 12 = 39 bytes.
  const std::size_t header_length = reader.Position();

  // Runs before the length checks below, so a wrong epoch or version is reported as such even when
  // the container size is also wrong.
  ValidateCommonHeader(version, kind, key_epoch, plain_length, resource_version, expected_key_epoch,
                       expected_resource_version, CatalogKind);
  if (plain_length > kMaxCatalogPlainLength) ThrowOverflow();
  const auto plain_size = static_cast<std::size_t>(plain_length);
  // The size must match exactly, so extra bytes at the end are refused as well as missing ones. A
  // 39-byte header with 100 plain bytes needs 39 + 100 + 16 = 155.
  if (encrypted.size() != header_length + plain_size + TagSize) {
    throw host::InvalidDataException("Encrypted catalog length is invalid.");
  }

  // Only a well-formed container costs a key derivation.
  const SecureBytes key = DeriveKey(master_key, CatalogPurpose, key_epoch);
  SecureBytes plaintext(plain_size);
  // The whole header is passed as associated data, so a change to any of its bytes, such as the
  // epoch or the version text, makes authentication fail even if the ciphertext is intact.
  AesGcmCompat::Decrypt(key, nonce, encrypted.subspan(header_length, plain_size),
                        encrypted.subspan(header_length + plain_size, TagSize), plaintext,
                        encrypted.first(header_length));
  return plaintext;
}

std::vector<std::uint8_t> Crypto::EncryptCatalog(std::span<const std::uint8_t> plaintext,
                                                 std::span<const std::uint8_t> master_key,
                                                 std::int32_t key_epoch,
                                                 std::string_view resource_version) {
  // Catalogs with the same master key and epoch share one derived key, so each call needs its own
  // nonce; AES-GCM loses its protection when a key and nonce pair is used for two messages.
  const NonceBytes nonce = CreateRandomNonce();
  std::vector<std::uint8_t> container = CreateCatalogHeader(
      key_epoch, resource_version, static_cast<std::int64_t>(plaintext.size()), nonce);
  const std::size_t header_length = container.size();
  const SecureBytes key = DeriveKey(master_key, CatalogPurpose, key_epoch);
  // Growing the vector may move its storage, so the spans into it are taken only after this line.
  container.resize(header_length + plaintext.size() + TagSize);
  const std::span<std::uint8_t> out(container);
  // Header, ciphertext and tag are separate, adjacent ranges of one buffer, in the order
  // DecryptCatalog slices them.
  AesGcmCompat::Encrypt(key, nonce, plaintext, out.subspan(header_length, plaintext.size()),
                        out.subspan(header_length + plaintext.size(), TagSize),
                        out.first(header_length));
  return container;
}

// --- Bundle container ---

void Crypto::ReadExactly(host::Stream& source, std::span<std::uint8_t> buffer,
                         std::string_view truncated_message) {
  host::bytes::ReadExactly(source, buffer, truncated_message);
}

// Accepts only a chunk count that equals the plain length divided by the chunk size, rounded up.
// That leaves every chunk but the last full and the last with at least one byte, which
// GetChunkPlainLength and GetChunkOffset depend on.
void Crypto::ValidateBundleArguments(std::int32_t chunk_size, std::int32_t chunk_count,
                                     std::int64_t plain_length,
                                     std::span<const std::uint8_t> nonce) {
  if (chunk_size < 1 || chunk_size > MaxBundleChunkSize || chunk_count < 1 || plain_length < 1 ||
      nonce.size() != NonceSize) {
    throw host::InvalidDataException("Encrypted bundle header values are invalid.");
  }
  std::int64_t sum;
  // A plain length near the 64-bit maximum would overflow this addition, which is undefined for
  // signed integers, so it is detected and thrown instead.
  if (__builtin_add_overflow(plain_length, std::int64_t{chunk_size}, &sum)) ThrowOverflow();
  // With 2,500,000 plain bytes and chunks of 1,048,576, (3,548,576 - 1) / 1,048,576 gives 3.
  // Subtracting 1 keeps exact multiples right: 2,097,152 bytes give 2, not 3.
  if ((sum - 1) / chunk_size != chunk_count) {
    throw host::InvalidDataException("Encrypted bundle chunk count is invalid.");
  }
}

Crypto::BundleHeader Crypto::ReadBundleHeader(host::Stream* source) {
  if (!source || !source->CanRead() || !source->CanSeek()) {
    throw host::InvalidDataException("Encrypted bundle source must be readable and seekable.");
  }
  constexpr std::string_view kTruncated = "Encrypted resource header is truncated.";
  const std::int64_t start = source->Position();
  // Everything that can fail after the position was noted sits in this lambda, so a single handler
  // can restore the stream.
  auto read = [&] {
    std::vector<std::uint8_t> header_bytes(kBundleFixedHeaderSize);
    ReadExactly(*source, header_bytes, kTruncated);
    ByteReader reader(header_bytes);
    if (reader.ReadText(4) != BundleMagic) {
      throw host::InvalidDataException("Encrypted bundle magic is invalid.");
    }
    const std::uint8_t version = reader.ReadU8();
    const std::uint8_t kind = reader.ReadU8();
    const std::int32_t key_epoch = reader.ReadLe<std::int32_t>();
    const std::int32_t chunk_size = reader.ReadLe<std::int32_t>();
    const std::int32_t chunk_count = reader.ReadLe<std::int32_t>();
    const std::int64_t plain_length = reader.ReadLe<std::int64_t>();
    const std::int32_t version_length = reader.ReadLe<std::int32_t>();
    // Checked before the buffer grows, so an untrusted length can request at most 1024 + 12
    // further bytes.
    if (static_cast<std::uint32_t>(version_length) >
        static_cast<std::uint32_t>(MaxResourceVersionBytes)) {
      throw host::InvalidDataException("Encrypted bundle resource version length is invalid.");
    }
    const auto version_size = static_cast<std::size_t>(version_length);
    // The resize may move the buffer that the reader was built on, so all fixed fields are copied
    // out before it and the reader is not used again.
    header_bytes.resize(kBundleFixedHeaderSize + version_size + NonceSize);
    ReadExactly(*source, std::span(header_bytes).subspan(kBundleFixedHeaderSize), kTruncated);
    const auto tail = std::span<const std::uint8_t>(header_bytes).subspan(kBundleFixedHeaderSize);
    std::string resource_version = DecodeUtf8(tail.first(version_size));
    NonceBytes nonce;
    std::memcpy(nonce.data(), tail.data() + version_size, NonceSize);

    // The 0 and the empty text switch off the epoch and version expectations. A caller that has
    // expectations can compare them with the returned KeyEpoch and ResourceVersion.
    ValidateCommonHeader(version, kind, key_epoch, plain_length, resource_version, 0, {},
                         BundleKind);
    ValidateBundleArguments(chunk_size, chunk_count, plain_length, nonce);
    // The bytes are kept exactly as read because they authenticate every chunk. Rebuilding them
    // from the decoded version could give different bytes if the stored text was ill-formed.
    return BundleHeader(key_epoch, chunk_size, chunk_count, plain_length,
                        std::move(resource_version), nonce, std::move(header_bytes));
  };
  BundleHeader header;
  try {
    header = read();
  } catch (...) {
    // The first error is the one worth reporting; a failing seek back cannot hide it.
    try {
      source->SetPosition(start);
    } catch (...) {
    }
    throw;
  }
  // Unlike in the handler above, a failing seek is reported here, since the caller would otherwise
  // continue from the wrong position.
  source->SetPosition(start);
  return header;
}

Crypto::BundleHeader Crypto::CreateBundleHeaderForTest(
    std::int32_t key_epoch, std::string_view resource_version, std::int32_t chunk_size,
    std::int32_t chunk_count, std::int64_t plain_length, std::span<const std::uint8_t> nonce) {
  // Must run before the memcpy below, which copies 12 bytes and relies on the nonce having that
  // size.
  ValidateBundleArguments(chunk_size, chunk_count, plain_length, nonce);
  const std::string version = EncodeResourceVersion(resource_version);
  ByteWriter writer(kBundleFixedHeaderSize + version.size() + NonceSize);
  // The field order mirrors the reads in ReadBundleHeader, so a header read back later yields the
  // same HeaderBytes and the chunks still authenticate.
  writer.WriteText(BundleMagic);
  writer.WriteU8(FormatVersion);
  writer.WriteU8(BundleKind);
  writer.WriteLe<std::int32_t>(key_epoch);
  writer.WriteLe<std::int32_t>(chunk_size);
  writer.WriteLe<std::int32_t>(chunk_count);
  writer.WriteLe<std::int64_t>(plain_length);
  writer.WriteLe<std::int32_t>(static_cast<std::int32_t>(version.size()));
  writer.WriteText(version);
  writer.WriteBytes(nonce);
  NonceBytes base_nonce;
  std::memcpy(base_nonce.data(), nonce.data(), NonceSize);
  return BundleHeader(key_epoch, chunk_size, chunk_count, plain_length, std::string(version),
                      base_nonce, writer.Take());
}

Crypto::BundleHeader Crypto::CreateBundleHeader(std::int32_t key_epoch,
                                                std::string_view resource_version,
                                                std::int32_t chunk_size, std::int32_t chunk_count,
                                                std::int64_t plain_length) {
  // The temporary nonce lives until the call returns, and the callee copies it, so the span to it
  // does not dangle.
  return CreateBundleHeaderForTest(key_epoch, resource_version, chunk_size, chunk_count,
                                   plain_length, CreateRandomNonce());
}

void Crypto::ValidateChunkIndex(const BundleHeader& header, std::int32_t index) {
  if (index < 0 || index >= header.ChunkCount()) throw host::ArgumentOutOfRangeException("index");
}

// Full chunk size for all but the last chunk, which gets the remainder. With 2,500,000 plain bytes
// and chunks of 1,048,576, index 2 starts at 2,097,152 and holds 402,848 bytes.
std::int32_t Crypto::GetChunkPlainLength(const BundleHeader& header, std::int32_t index) {
  ValidateChunkIndex(header, index);
  // The index is widened first, because the product can exceed 32 bits in a large bundle.
  const std::int64_t start = std::int64_t{index} * header.ChunkSize();
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(header.ChunkSize(), header.PlainLength() - start));
}

// Counts from the start of the container, not of the stream that holds it. Only full chunks
// precede any index, so one multiplication is enough: a 47-byte header and chunks of 1,048,576 put
// index 2 at 47 + 2 x 1,048,592 = 2,097,231.
std::int64_t Crypto::GetChunkOffset(const BundleHeader& header, std::int32_t index) {
  ValidateChunkIndex(header, index);
  return header.HeaderLength() + std::int64_t{index} * (std::int64_t{header.ChunkSize()} + TagSize);
}

// The index replaces four bytes rather than being added to them, so nonces within a bundle differ
// by index alone and share their first eight bytes. Index 258 is stored as 02 01 00 00.
Crypto::NonceBytes Crypto::CreateChunkNonce(std::span<const std::uint8_t, NonceSize> base_nonce,
                                            std::int32_t index) {
  NonceBytes nonce;
  std::memcpy(nonce.data(), base_nonce.data(), NonceSize);
  host::bytes::StoreLe(std::span(nonce).subspan<8, 4>(), index);
  return nonce;
}

// Ties a chunk to its place and its bundle: ciphertext moved to another index, or put under a
// different header, no longer authenticates.
std::vector<std::uint8_t> Crypto::CreateChunkAssociatedData(
    std::span<const std::uint8_t> header_bytes, std::int32_t index) {
  std::vector<std::uint8_t> data(header_bytes.size() + 4);
  std::memcpy(data.data(), header_bytes.data(), header_bytes.size());
  host::bytes::StoreLe(std::span(data).last<4>(), index);
  return data;
}

// The caller must pass the key derived for the header's epoch. Encrypt each index only once per
// header, because key and nonce are fixed by header and index; changed content needs a new header
// with a new base nonce.
std::vector<std::uint8_t> Crypto::EncryptBundleChunk(std::span<const std::uint8_t> derived_key,
                                                     const BundleHeader& header, std::int32_t index,
                                                     std::span<const std::uint8_t> plaintext) {
  // This call also rejects an index out of range before any buffer is sized from it.
  const auto plain_size = static_cast<std::size_t>(GetChunkPlainLength(header, index));
  if (plaintext.size() != plain_size) {
    throw host::ArgumentException("Encrypted bundle plaintext chunk length is invalid.",
                                  "plaintext");
  }
  std::vector<std::uint8_t> chunk(plain_size + TagSize);
  const std::span<std::uint8_t> out(chunk);
  AesGcmCompat::Encrypt(derived_key, CreateChunkNonce(header.Nonce(), index), plaintext,
                        out.first(plain_size), out.subspan(plain_size),
                        CreateChunkAssociatedData(header.HeaderBytes(), index));
  return chunk;
}

void Crypto::DecryptBundleChunk(std::span<const std::uint8_t> derived_key,
                                const BundleHeader& header, std::int32_t index,
                                std::span<const std::uint8_t> encrypted_chunk,
                                std::span<std::uint8_t> plaintext) {
  const auto plain_size = static_cast<std::size_t>(GetChunkPlainLength(header, index));
  // The last chunk may be shorter than ChunkSize + 16, so the expected size comes from the index
  // and not from the chunk size alone.
  if (encrypted_chunk.size() != plain_size + TagSize) {
    throw host::InvalidDataException("Encrypted bundle chunk length is invalid.");
  }
  AesGcmCompat::Decrypt(derived_key, CreateChunkNonce(header.Nonce(), index),
                        encrypted_chunk.first(plain_size), encrypted_chunk.subspan(plain_size),
                        plaintext, CreateChunkAssociatedData(header.HeaderBytes(), index));
}

// Allocates a buffer of the right size and hands over to the overload above. If that throws, the
// buffer is destroyed during unwinding and the caller receives no bytes.
SecureBytes Crypto::DecryptBundleChunk(std::span<const std::uint8_t> derived_key,
                                       const BundleHeader& header, std::int32_t index,
                                       std::span<const std::uint8_t> encrypted_chunk) {
  ValidateChunkIndex(header, index);
  SecureBytes plaintext(static_cast<std::size_t>(GetChunkPlainLength(header, index)));
  DecryptBundleChunk(derived_key, header, index, encrypted_chunk, plaintext);
  return plaintext;
}

}  // namespace corvane::security
