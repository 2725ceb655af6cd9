// The master key every security target encrypts and decrypts with, and the raw catalog
// container writer the seeds use for headers the system's writer never makes (ill-formed UTF-8
// versions, other epochs).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "host/bytes/bytes.h"
#include "security/aes_gcm_compat.h"
#include "security/resource_security_crypto.h"

namespace corvane::fuzz {

inline std::span<const std::uint8_t> FixedMasterKey() {
  static constexpr std::array<std::uint8_t, 32> kKey = {
      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b,
      0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
      0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20};
  return kKey;
}

// A catalog container with the version bytes exactly as given.
inline Bytes RawCatalogContainer(std::span<const std::uint8_t> plaintext, std::int32_t key_epoch,
                                 std::string_view version_bytes,
                                 std::span<const std::uint8_t> nonce) {
  using Crypto = security::ResourceSecurityCrypto;
  host::bytes::ByteWriter writer;
  writer.WriteText(Crypto::CatalogMagic);
  writer.WriteU8(Crypto::FormatVersion);
  writer.WriteU8(Crypto::CatalogKind);
  writer.WriteLe<std::int32_t>(key_epoch);
  writer.WriteLe<std::int64_t>(static_cast<std::int64_t>(plaintext.size()));
  writer.WriteLe<std::int32_t>(static_cast<std::int32_t>(version_bytes.size()));
  writer.WriteText(version_bytes);
  writer.WriteBytes(nonce);
  Bytes container = writer.Take();
  const std::size_t header_length = container.size();
  container.resize(header_length + plaintext.size() + Crypto::TagSize);
  const auto key = Crypto::DeriveKey(FixedMasterKey(), Crypto::CatalogPurpose, key_epoch);
  const std::span<std::uint8_t> out(container);
  security::AesGcmCompat::Encrypt(
      key, nonce, plaintext, out.subspan(header_length, plaintext.size()),
      out.subspan(header_length + plaintext.size(), Crypto::TagSize), out.first(header_length));
  return container;
}

}  // namespace corvane::fuzz
