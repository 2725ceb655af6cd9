/*
 * Reads the packaged profile from JSON bytes, checks it against fixed rules and decodes its master
 * key. Parse fills a record and validates it before returning it; ReadMasterKey validates again,
 * because a caller may have built or changed the record itself.
 */
#include "security/resource_security_runtime_profile.h"

#include "host/errors.h"
#include "host/json/json.h"
#include "host/text.h"
#include "startup/resource_security_runtime_config.h"

namespace corvane::security {

using host::InvalidDataException;

void from_json(const nlohmann::json& j, ResourceSecurityRuntimeProfileData& profile) {
  host::json::ReadLoose(j, "formatVersion", profile.formatVersion);
  host::json::ReadLoose(j, "mode", profile.mode);
  host::json::ReadLoose(j, "keyEpoch", profile.keyEpoch);
  host::json::ReadLoose(j, "resourceVersion", profile.resourceVersion);
  host::json::ReadLoose(j, "masterKeyBase64", profile.masterKeyBase64);
  host::json::ReadLoose(j, "catalogFileName", profile.catalogFileName);
}

ResourceSecurityRuntimeProfileData ResourceSecurityRuntimeProfile::Parse(
    std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) throw InvalidDataException("Resource security runtime profile is empty.");
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  nlohmann::json j = host::json::Parse(text);
  ResourceSecurityRuntimeProfileData profile;
  // JSON null skips the read and an array such as [1] goes through it, but both reach Validate as
  // a null pointer and get the same error.
  if (!j.is_null()) from_json(j, profile);
  Validate(j.is_object() ? &profile : nullptr);
  return profile;
}

void ResourceSecurityRuntimeProfile::Validate(const ResourceSecurityRuntimeProfileData* profile) {
  // The null test comes first, as the other terms dereference the pointer. The catalog name must
  // match exactly: "Catalog.enc" and "catalog.enc " both fail.
  bool valid =
      profile && profile->formatVersion == CurrentFormatVersion && profile->mode == RequiredMode &&
      profile->keyEpoch >= 1 && !host::text::IsBlank(profile->resourceVersion) &&
      !host::text::IsBlank(profile->masterKeyBase64) && profile->catalogFileName == CatalogFileName;
  if (!valid) throw InvalidDataException("Resource security runtime profile is invalid.");
}

host::crypto::SecureBytes ResourceSecurityRuntimeProfile::ReadMasterKey(
    const ResourceSecurityRuntimeProfileData* profile) {
  Validate(profile);
  // The text is not trimmed: a key with a leading space passes Validate but fails here.
  return startup::DecodeBase64Key(
      profile->masterKeyBase64, "Resource security runtime profile master key is not valid Base64.",
      "Resource security runtime profile master key must be 32 bytes.");
}

}  // namespace corvane::security
