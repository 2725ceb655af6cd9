// Turns a content description and its source folder into encrypted content, with the system's
// own writers: each bundle an asset-bundle archive sealed as an "RSBD" container, each catalog
// sealed as "catalog.enc" ("RSCT"), and on request the packaged runtime profile.
//
//   packaged folder:  AssetCatalog/catalog.enc, AssetCatalog/<bundle>.rsbd,
//                     AssetCatalog/ResourceSecurityRuntimeProfile.bytes (with "profile")
//   delivery folder:  <platform>/<version>/addressables/catalog.enc,
//                     <platform>/<version>/addressables/<bundle>.rsbd
//
// Packaged bundles are named "{RuntimePath}/<bundle>.rsbd" in the catalogs; delivered ones
// "{RemoteBaseUrl}/<version>/addressables/<bundle>.rsbd", which the asset route turns into the
// content-delivery URL. Every nonce is fresh, so two builds of the same sources differ byte for
// byte and decrypt to the same content.
// Threading: any thread; the key is only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "host/crypto/crypto.h"
#include "tools/content_description.h"

namespace corvane::tools {

// A 32-byte master key from its standard Base64 text (surrounding blanks ignored).
// InvalidDataException "The master key is not Base64." or "The master key must be 32 bytes.";
// the text is never quoted.
host::crypto::SecureBytes ReadMasterKey(std::string_view base64_text);

struct ContentOutputs {
  // Needed when the description has packaged content.
  std::filesystem::path packaged_dir;
  // Needed when it has targets.
  std::filesystem::path delivery_dir;
};

// Writes every file of the description (each atomically; folders are created) and returns their
// paths in the order written. ArgumentException for a key that is not 32 bytes or a missing
// output folder; InvalidDataException for a source file that cannot be used (a template that
// does not parse, a bundle too large for the chunk size); IOException and FileNotFoundException
// from reading and writing.
std::vector<std::filesystem::path> WriteContent(const ContentDescription& description,
                                                const std::filesystem::path& source_dir,
                                                std::span<const std::uint8_t> master_key,
                                                const ContentOutputs& outputs);

// The folder of a version on the content-delivery network, and the bundle files' extension.
inline constexpr std::string_view kDeliveryFolderName = "addressables";
inline constexpr std::string_view kBundleExtension = ".rsbd";

}  // namespace corvane::tools
