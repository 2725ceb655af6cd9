// The resource-security section of the remote configuration: which of the three key modes
// supplies the master key, the key epoch, and the optional digest of the target catalog. It lives
// beside the configuration runtime that reads it; the key sources build on it.
// Threading: a record is used on the main thread; the static helpers are pure.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "host/crypto/crypto.h"

namespace corvane::startup {

struct ResourceSecurityRuntimeConfig {
  std::int32_t mode = 0;
  std::int32_t keyEpoch = 0;
  std::string masterKey;  // mode 0: the master key as standard Base64
  std::string keyUrl;     // mode 1: the key service
  std::string catalogSha256;

  bool HasValidCatalogSha256() const { return IsSha256(catalogSha256); }

  // Trims the three texts in place; blank becomes empty.
  void Normalize();
  // Normalize, then the rules of the mode: InvalidDataException at the first broken one.
  void Validate();
  // The mode-0 key. InvalidOperationException for another mode; InvalidDataException when the
  // section is invalid.
  host::crypto::SecureBytes ReadGmMasterKey();

  // Exactly 64 hexadecimal digits of either case; not trimmed.
  static bool IsSha256(std::string_view value);
  // InvalidDataException unless `value` is Base64 of exactly 32 bytes; the message begins with
  // `field_name`. The decoded bytes are wiped either way.
  static void ValidateBase64Key(std::string_view value, std::string_view field_name);
  static std::string NormalizeText(std::string_view value);
};
void from_json(const nlohmann::json& j, ResourceSecurityRuntimeConfig& config);

// Standard Base64 with its padding; no white space, no other alphabet, no stray bits.
// FormatException otherwise. The result wipes itself.
host::crypto::SecureBytes DecodeBase64(std::string_view text);
// A 32-byte key from its Base64 text: InvalidDataException `not_base64` (with the format error
// inside) or `wrong_length`, the decoded bytes wiped.
host::crypto::SecureBytes DecodeBase64Key(std::string_view text, std::string_view not_base64,
                                          std::string_view wrong_length);

// Key material travels only over TLS: https, or http to a loopback host for development.
bool IsKeyTransportUrl(std::string_view url);

}  // namespace corvane::startup
