#include "security/hkdf.h"

#include <algorithm>
#include <cstring>

#include "host/errors.h"

namespace corvane::security {

using host::crypto::HmacSha256;
using host::crypto::SecureArray;
using host::crypto::SecureBytes;

SecureBytes HkdfSha256(std::span<const std::uint8_t> salt,
                       std::span<const std::uint8_t> input_key_material,
                       std::span<const std::uint8_t> info, std::size_t length) {
  constexpr std::size_t kHashSize = HmacSha256::kSize;
  if (length > 255 * kHashSize) throw host::ArgumentOutOfRangeException("length");

  // Extract: PRK = HMAC(salt, IKM). HMAC pads an empty key with zeros, as RFC 5869 asks.
  SecureArray<kHashSize> prk;
  HmacSha256 extract(salt);
  extract.Update(input_key_material);
  extract.Final(prk.span());

  // Expand: T(n) = HMAC(PRK, T(n-1) | info | n); the output is the first `length` bytes.
  SecureBytes okm(length);
  SecureArray<kHashSize> block;
  for (std::size_t done = 0, n = 1; done < length; ++n) {
    HmacSha256 expand(prk);
    if (n > 1) expand.Update(block);
    expand.Update(info);
    const std::uint8_t counter = static_cast<std::uint8_t>(n);
    expand.Update({&counter, 1});
    expand.Final(block.span());
    const std::size_t take = std::min(kHashSize, length - done);
    std::memcpy(okm.data() + done, block.data(), take);
    done += take;
  }
  return okm;
}

}  // namespace corvane::security
