// The packaged runtime profile "ResourceSecurityRuntimeProfile.bytes": the key epoch, resource
// version and master key of the packaged encrypted catalog, used as the key source of mode 2.
// Pure functions; a record is used by one thread at a time.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

#include "host/crypto/crypto.h"

namespace corvane::security {

struct ResourceSecurityRuntimeProfileData {
  std::int32_t formatVersion = 0;
  std::int32_t mode = 0;
  std::int32_t keyEpoch = 0;
  std::string resourceVersion;
  std::string masterKeyBase64;
  std::string catalogFileName;
};
void from_json(const nlohmann::json& j, ResourceSecurityRuntimeProfileData& profile);

class ResourceSecurityRuntimeProfile {
 public:
  static constexpr std::string_view ProfileFileName = "ResourceSecurityRuntimeProfile.bytes";
  static constexpr std::string_view CatalogFileName = "catalog.enc";
  static constexpr std::int32_t CurrentFormatVersion = 1;
  static constexpr std::int32_t RequiredMode = 2;
  static constexpr std::int32_t GmDirectMode = 0;
  static constexpr std::int32_t RemoteServiceMode = 1;
  static constexpr std::int32_t PackagedKeyMode = 2;

  // The validated profile. InvalidDataException for empty bytes or a broken rule; the JSON
  // reader's ArgumentException for text that is no JSON.
  static ResourceSecurityRuntimeProfileData Parse(std::span<const std::uint8_t> bytes);
  // InvalidDataException "Resource security runtime profile is invalid." unless every rule
  // holds; null stands for an absent profile.
  static void Validate(const ResourceSecurityRuntimeProfileData* profile);
  // Validate, then the decoded 32-byte key.
  static host::crypto::SecureBytes ReadMasterKey(const ResourceSecurityRuntimeProfileData* profile);
};

}  // namespace corvane::security
