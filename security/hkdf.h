// HKDF with HMAC-SHA256 (RFC 5869): the extract-then-expand derivation under the resource keys.
// Pure function; safe from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "host/crypto/crypto.h"

namespace corvane::security {

// Derives `length` bytes (at most 255 x 32, else ArgumentOutOfRangeException for "length") from
// the input key material. An empty salt is the salt of 32 zero bytes. The pseudorandom key and
// every expansion block are wiped before returning.
host::crypto::SecureBytes HkdfSha256(std::span<const std::uint8_t> salt,
                                     std::span<const std::uint8_t> input_key_material,
                                     std::span<const std::uint8_t> info, std::size_t length);

}  // namespace corvane::security
