/*
 * Checks the resource security settings and turns their Base64 key text into 32 raw bytes.
 * Settings are filled from JSON without any check, so Validate has to run before the fields are
 * relied on; it trims the texts first and then applies the rules of the chosen mode. Each mode
 * fixes which key fields must be present and which must be absent, and a breach raises
 * InvalidDataException. Reading the master key runs that validation again and then decodes the
 * key.
 */
#include "startup/resource_security_runtime_config.h"

#include <fmt/format.h>

#include "host/errors.h"
#include "host/http/url.h"
#include "host/text.h"
#include "host/json/json.h"

namespace corvane::startup {
namespace {

using host::InvalidDataException;

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The digest is optional in every mode, so empty passes; anything else must have the full form.
bool ValidCatalogDigest(const std::string& value) {
  return value.empty() || ResourceSecurityRuntimeConfig::IsSha256(value);
}

}  // namespace

host::crypto::SecureBytes DecodeBase64(std::string_view text) {
  static constexpr const char* kMessage =
      "The input is not a valid Base-64 string as it contains a non-base 64 character, more than "
      "two padding characters, or an illegal character among the padding characters.";
  if (text.size() % 4 != 0) throw host::FormatException(kMessage);
  std::size_t padding = 0;
  // The length is a non-zero multiple of 4 here, so the second to last index exists.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  host::crypto::SecureBytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t quad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only the one or two closing "=" count as zero bits. One found earlier, as in "A===", gets -1
    // from Base64Value and is refused.
    bool in_padding = i >= text.size() - padding;
    int v = in_padding ? 0 : Base64Value(text[i]);
    if (v < 0) throw host::FormatException(kMessage);
    quad = (quad << 6) | static_cast<std::uint32_t>(v);
    // Four characters of 6 bits make three bytes: "QUJD" gives 16, 20, 9, 3, which pack into 0x41
    // 0x42 0x43.
    if (i % 4 == 3) {
      out.push_back(static_cast<std::uint8_t>(quad >> 16));
      out.push_back(static_cast<std::uint8_t>(quad >> 8));
      out.push_back(static_cast<std::uint8_t>(quad));
      quad = 0;
    }
  }
  // The bits under the padding must be zero, so each byte string has one encoding.
  if (padding > 0) {
    // "QQ==" packs into 41 00 00 and yields one byte. "QR==" packs into 41 10 00; the stray 10
    // would be lost in the cut below, so it is refused.
    std::uint8_t stray = padding == 2 ? out[out.size() - 2] | out.back() : out.back();
    if (stray != 0) throw host::FormatException(kMessage);
    out.resize(out.size() - padding);
  }
  return out;
}

host::crypto::SecureBytes DecodeBase64Key(std::string_view text, std::string_view not_base64,
                                          std::string_view wrong_length) {
  host::crypto::SecureBytes key;
  try {
    key = DecodeBase64(text);
  } catch (const host::FormatException&) {
    throw InvalidDataException(std::string(not_base64), std::current_exception());
  }
  // 32 bytes correspond to 44 characters with one "=": 11 groups give 33 bytes, less one for the
  // padding.
  if (key.size() != 32) throw InvalidDataException(std::string(wrong_length));
  return key;
}

bool IsKeyTransportUrl(std::string_view url) {
  auto parsed = host::http::ParseAbsoluteUrl(url);
  if (!parsed) return false;
  return parsed->scheme == "https" ||
         (parsed->scheme == "http" && host::http::IsLoopbackHost(parsed->host));
}

std::string ResourceSecurityRuntimeConfig::NormalizeText(std::string_view value) {
  return host::text::TrimCopy(value);
}

// Checks the form only: 64 hex digits in either case.
bool ResourceSecurityRuntimeConfig::IsSha256(std::string_view value) {
  if (value.size() != 64) return false;
  for (char c : value) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

void ResourceSecurityRuntimeConfig::ValidateBase64Key(std::string_view value,
                                                      std::string_view field_name) {
  std::string field(field_name);
  DecodeBase64Key(value, field + " must be Base64.", field + " must decode to 32 bytes.");
}

void ResourceSecurityRuntimeConfig::Normalize() {
  for (std::string* text : {&masterKey, &keyUrl, &catalogSha256}) {
    std::string normalized = NormalizeText(*text);
    // Text that is already trimmed is left in place, so repeated calls change nothing.
    if (normalized == *text) continue;
    // The old text may be key material: wipe it before its memory goes.
    host::crypto::SecureWipe(text->data(), text->size());
    *text = std::move(normalized);
  }
}

void ResourceSecurityRuntimeConfig::Validate() {
  // Must come first: it changes the object, and a field of only blanks then counts as empty in the
  // checks below.
  Normalize();
  if (mode == 2) {
    if (keyEpoch != 0 || !masterKey.empty() || !keyUrl.empty() ||
        !ValidCatalogDigest(catalogSha256))
      throw InvalidDataException(
          "Resource security mode=2 must not carry GM key fields, and optional catalogSha256 "
          "must be valid.");
    return;
  }
  if (mode == 1) {
    if (keyEpoch < 1 || keyUrl.empty() || !masterKey.empty() || !ValidCatalogDigest(catalogSha256))
      throw InvalidDataException(
          "Resource security mode=1 fields are invalid or not mutually exclusive.");
    auto url = host::http::ParseAbsoluteUrl(keyUrl);
    // Kept apart from the transport check so that an unusable URL and plain HTTP to a remote host
    // get different messages.
    if (!url || (url->scheme != "http" && url->scheme != "https"))
      throw InvalidDataException(
          "Resource security mode=1 keyUrl must be an absolute HTTP(S) URL.");
    if (!IsKeyTransportUrl(keyUrl))
      throw InvalidDataException(
          "Resource security mode=1 keyUrl must use HTTPS; plain HTTP is allowed only to a "
          "loopback host.");
    return;
  }
  if (mode != 0)
    throw InvalidDataException(fmt::format("Resource security mode is unsupported. mode={}", mode));
  if (keyEpoch < 1 || masterKey.empty() || !keyUrl.empty() || !ValidCatalogDigest(catalogSha256))
    throw InvalidDataException(
        "Resource security mode=0 fields are invalid or not mutually exclusive.");
  ValidateBase64Key(masterKey, "mode=0 masterKey");
}

host::crypto::SecureBytes ResourceSecurityRuntimeConfig::ReadGmMasterKey() {
  // Checked before Validate, so asking in another mode is reported as a wrong call, not as bad
  // settings.
  if (mode != 0) throw host::InvalidOperationException("GM masterKey is only valid for mode=0.");
  Validate();
  return DecodeBase64Key(masterKey, "Resource security mode=0 masterKey is not valid Base64.",
                         "Resource security mode=0 masterKey must decode to 32 bytes.");
}

// Only copies values; combinations such as mode 1 with a masterKey are caught later by Validate.
void from_json(const nlohmann::json& j, ResourceSecurityRuntimeConfig& config) {
  host::json::ReadLoose(j, "mode", config.mode);
  host::json::ReadLoose(j, "keyEpoch", config.keyEpoch);
  host::json::ReadLoose(j, "masterKey", config.masterKey);
  host::json::ReadLoose(j, "keyUrl", config.keyUrl);
  host::json::ReadLoose(j, "catalogSha256", config.catalogSha256);
}

}  // namespace corvane::startup
