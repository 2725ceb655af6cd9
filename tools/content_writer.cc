/*
 * Builds, seals and writes the files of a content description. WriteContent checks its arguments,
 * then hands the packaged set and after it each target to WriteSet. There every bundle is packed
 * by ArchiveOf, sealed by SealBundle and written, and its id, hash and size are recorded for the
 * catalog, which is sealed last. The records of the packaged bundles are passed on to the targets,
 * so a target can name such a bundle without writing it again; that is why the packaged set must
 * come first.
 */
#include "tools/content_writer.h"

#include <fmt/format.h>

#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "host/assets/asset_bundle_writer.h"
#include "host/assets/bundled_asset_provider.h"
#include "host/assets/content_catalog.h"
#include "host/assets/instance_template.h"
#include "host/code/type_name.h"
#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/text.h"
#include "security/encrypted_asset_bundle_provider.h"
#include "security/resource_security_catalog_coordinator.h"
#include "security/resource_security_crypto.h"
#include "security/resource_security_runtime_profile.h"
#include "startup/resource_security_runtime_config.h"
#include "startup/startup_shell_config_runtime.h"

namespace corvane::tools {

namespace {

namespace assets = host::assets;
namespace fs = host::fs;
using Bytes = std::vector<std::uint8_t>;
using Crypto = security::ResourceSecurityCrypto;
using Profile = security::ResourceSecurityRuntimeProfile;
using Path = std::filesystem::path;

// The provider list and the bundle locations both take the id from here, so that the two match in
// the catalog.
std::string EncryptedProviderId() {
  return std::string(security::ResourceSecurityCatalogCoordinator::EncryptedProviderIdPrefix);
}

// Standard Base64 with padding: the profile carries the key in this form.
host::crypto::SecureBytes EncodeBase64(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  host::crypto::SecureBytes out;
  // Four characters for each started group of three bytes: 32 bytes give (32 + 2) / 3 * 4 = 44.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // n is 3 except in the last group, which may hold 1 or 2 bytes; the missing ones count as zero
    // bits in the group.
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    const std::uint32_t group = std::uint32_t(bytes[i]) << 16 |
                                (n > 1 ? std::uint32_t(bytes[i + 1]) << 8 : 0) |
                                (n > 2 ? std::uint32_t(bytes[i + 2]) : 0);
    // n bytes fill n + 1 characters and '=' fills the rest. For the last two bytes 1 and 2 the
    // group is 0x010200, its 6-bit values are 0, 16 and 8, and the output is "AQI=".
    for (std::size_t k = 0; k < 4; ++k)
      out.push_back(k <= n ? std::uint8_t(kAlphabet[(group >> (18 - 6 * k)) & 63]) : '=');
  }
  return out;
}

// The path is recorded only after the write has succeeded, so `written` never names a file that
// failed.
void WriteFile(const Path& path, std::span<const std::uint8_t> bytes, std::vector<Path>& written) {
  fs::CreateDirectories(path.parent_path());
  fs::WriteAtomic(path, bytes);
  written.push_back(path);
}

// The archive sealed chunk by chunk under the "bundle" key of the epoch.
Bytes SealBundle(std::span<const std::uint8_t> archive, std::span<const std::uint8_t> master_key,
                 const ContentDescription& d, const std::string& version, const std::string& name) {
  const auto size = static_cast<std::int64_t>(archive.size());
  // Rounds up so that a partial last chunk counts: 300 bytes in chunks of 64 give (300 + 63) / 64
  // = 5. The chunk size must be above zero.
  const std::int64_t count = (size + d.chunkSize - 1) / d.chunkSize;
  // Must come before the cast below, which would otherwise cut the count to 32 bits. With chunks
  // of 64 bytes the limit is reached at about 137 GB.
  if (count > std::numeric_limits<std::int32_t>::max())
    throw host::InvalidDataException(
        fmt::format("Bundle {} is too large for chunks of {} bytes.", name, d.chunkSize));
  // The header is made before any chunk because each chunk is encrypted against it. It fixes the
  // epoch, version, chunk size, chunk count and plain size, so all of these have to be known by
  // now.
  const Crypto::BundleHeader header = Crypto::CreateBundleHeader(
      d.keyEpoch, version, d.chunkSize, static_cast<std::int32_t>(count), size);
  const host::crypto::SecureBytes key =
      Crypto::DeriveKey(master_key, Crypto::BundlePurpose, d.keyEpoch);
  Bytes container(header.HeaderBytes().begin(), header.HeaderBytes().end());
  // Room for the header, the archive and one tag per chunk, to spare the container from growing
  // while chunks are appended.
  container.reserve(archive.size() + container.size() +
                    Crypto::TagSize * static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    // Both factors are widened before multiplying: chunk 32768 of 65536 bytes starts at
    // 2147483648, one past the largest 32-bit signed value.
    const auto offset = static_cast<std::size_t>(i) * static_cast<std::size_t>(d.chunkSize);
    const Bytes chunk = Crypto::EncryptBundleChunk(
        key, header, i, archive.subspan(offset, Crypto::GetChunkPlainLength(header, i)));
    // Chunks are appended in index order straight after the header, with no separate table of
    // offsets.
    container.insert(container.end(), chunk.begin(), chunk.end());
  }
  return container;
}

// Text and Bytes assets share the TextAsset type; a template is listed as a GameObject.
std::string TypeOf(ContentAssetKind kind) {
  return std::string(kind == ContentAssetKind::Template ? assets::asset_types::GameObject
                                                        : assets::asset_types::TextAsset);
}

// Adds the assets in the order of the description, reading each file relative to `source_dir`. The
// first file that fails ends the whole bundle, before anything of it is written.
Bytes ArchiveOf(const ContentBundle& bundle, const Path& source_dir) {
  assets::AssetBundleWriter writer;
  for (const ContentAsset& asset : bundle.assets) {
    const Path file = source_dir / asset.file;
    switch (asset.kind) {
      case ContentAssetKind::Text:
        writer.AddText(asset.address, fs::ReadAllText(file));
        break;
      case ContentAssetKind::Bytes:
        writer.AddBytes(asset.address, fs::ReadAllBytes(file));
        break;
      case ContentAssetKind::Template:
        try {
          writer.AddTemplate(asset.address, assets::ParseTemplate(fs::ReadAllText(file)));
        } catch (const host::InvalidDataException&) {
          // Names the file at fault and keeps the parser's error as the inner one. Only
          // InvalidDataException is caught, so a missing template file still surfaces as
          // FileNotFoundException.
          throw host::InvalidDataException("The template " + asset.file + " cannot be used.",
                                           std::current_exception());
        }
        break;
    }
  }
  return writer.ToBytes();
}

// What a catalog needs to name a bundle written earlier.
struct WrittenBundle {
  // The location as the catalogs spell it, a path token followed by the file name, not the path on
  // disk.
  std::string internal_id;
  assets::AssetBundleRequestOptions options;
  // Not owned: points into the ContentDescription, which must outlive the record. WriteContent
  // holds the description by reference for the whole call, so the records can go from the packaged
  // set to the targets.
  const ContentBundle* bundle = nullptr;
};

// Collects the entries of one catalog. One builder serves one set, and ToJson is called once the
// bundles and scenes have been added.
class CatalogBuilder {
 public:
  explicit CatalogBuilder(const ContentDescription& d) {
    const assets::ContentCatalogData defaults = assets::ContentCatalogData::CreateDefault();
    catalog_.LocatorId = d.locatorId;
    const std::string bundled = host::code::TypeName<assets::BundledAssetProvider>();
    catalog_.ProviderIds = {EncryptedProviderId(), bundled};
    catalog_.ResourceProviderData = {
        {EncryptedProviderId(), host::code::TypeName<security::EncryptedAssetBundleProvider>(), {}},
        {bundled, bundled, {}}};
    // The instance and scene providers come from the default catalog; only the asset and bundle
    // providers are set here.
    catalog_.InstanceProviderData = defaults.InstanceProviderData;
    catalog_.SceneProviderData = defaults.SceneProviderData;
  }

  void AddBundle(const WrittenBundle& written) {
    const std::string& name = written.bundle->name;
    // The bundle is listed under its own name, and each of its assets names that key as its
    // dependency. This is how a lookup by asset address leads to the bundle that has to be loaded
    // first.
    catalog_.Locations.push_back({{name},
                                  written.internal_id,
                                  EncryptedProviderId(),
                                  std::string(assets::asset_types::AssetBundle),
                                  {},
                                  written.options});
    for (const ContentAsset& asset : written.bundle->assets)
      catalog_.AddBundledAsset(asset.address, asset.address, TypeOf(asset.kind), {name});
  }
  void AddScene(const ContentScene& scene) {
    catalog_.Locations.push_back({{scene.address},
                                  scene.scene,
                                  host::code::TypeName<assets::SceneProvider>(),
                                  std::string(assets::asset_types::Scene),
                                  {},
                                  std::nullopt});
  }
  std::string ToJson() const { return catalog_.ToJson(); }

 private:
  assets::ContentCatalogData catalog_;
};

// Writes the set's bundles into `folder`, named in its catalog by `id_prefix` + file name, then
// the catalog. `packaged` gives the bundles written for the package, for targets that keep them.
std::map<std::string, WrittenBundle> WriteSet(const ContentDescription& d, const ContentSet& set,
                                              const Path& source_dir,
                                              std::span<const std::uint8_t> master_key,
                                              const Path& folder, const std::string& id_prefix,
                                              const std::map<std::string, WrittenBundle>& packaged,
                                              std::vector<Path>& written) {
  CatalogBuilder catalog(d);
  // Reuses the records of the packaged set, with their ids, hashes and sizes unchanged. at()
  // throws std::out_of_range for a name the packaged set did not write.
  for (const std::string& name : set.packagedBundles) catalog.AddBundle(packaged.at(name));
  std::map<std::string, WrittenBundle> bundles;
  for (const ContentBundle& bundle : set.bundles) {
    const std::string file = bundle.name + std::string(kBundleExtension);
    // Sealed under the version of this set, which a reader must present again to open the bundle.
    const Bytes container =
        SealBundle(ArchiveOf(bundle, source_dir), master_key, d, set.resourceVersion, bundle.name);
    WriteFile(folder / file, container, written);
    // Hash and size describe the sealed file, not the archive inside. The hash is the first 32 of
    // the 64 hex digits of its SHA-256, so it changes with each build along with the nonces.
    WrittenBundle entry{id_prefix + file,
                        {bundle.name, Crypto::ComputeSha256Hex(container).substr(0, 32), 0, 0,
                         static_cast<std::int64_t>(container.size())},
                        &bundle};
    // Has to precede the move below, which empties the entry.
    catalog.AddBundle(entry);
    bundles.emplace(bundle.name, std::move(entry));
  }
  for (const ContentScene& scene : set.scenes) catalog.AddScene(scene);

  const std::string plaintext = catalog.ToJson();
  const Bytes sealed = Crypto::EncryptCatalog(
      {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()}, master_key,
      d.keyEpoch, set.resourceVersion);
  // The catalog goes last, after each bundle it names. If a bundle fails, the exception leaves
  // before this point and no new catalog is written.
  WriteFile(folder / std::string(Profile::CatalogFileName), sealed, written);
  return bundles;
}

void WriteProfile(const ContentDescription& d, const ContentSet& set,
                  std::span<const std::uint8_t> master_key, const Path& folder,
                  std::vector<Path>& written) {
  const host::crypto::SecureBytes key_text = EncodeBase64(master_key);
  const nlohmann::ordered_json profile = {
      {"formatVersion", Profile::CurrentFormatVersion},
      {"mode", Profile::RequiredMode},
      {"keyEpoch", d.keyEpoch},
      {"resourceVersion", set.resourceVersion},
      {"masterKeyBase64", std::string(key_text.begin(), key_text.end())},
      {"catalogFileName", Profile::CatalogFileName}};
  std::string text = profile.dump();
  const host::crypto::SecureBytes bytes(text.begin(), text.end());
  host::crypto::SecureWipe(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
  // What the baseline will read back must pass its own rules.
  Profile::Parse(bytes);
  WriteFile(folder / std::string(Profile::ProfileFileName), bytes, written);
}

}  // namespace

// Trimming first lets a key file end in a line break. The decoder receives both messages, one for
// text that is not Base64 and one for a wrong length.
host::crypto::SecureBytes ReadMasterKey(std::string_view base64_text) {
  return startup::DecodeBase64Key(host::text::Trim(base64_text), "The master key is not Base64.",
                                  "The master key must be 32 bytes.");
}

std::vector<Path> WriteContent(const ContentDescription& description, const Path& source_dir,
                               std::span<const std::uint8_t> master_key,
                               const ContentOutputs& outputs) {
  // All three checks run before the first write, so a call with a bad key or a missing folder
  // leaves the disk untouched.
  if (master_key.size() != Crypto::KeySize)
    throw host::ArgumentException("The master key must be 32 bytes.", "master_key");
  if (description.packaged && outputs.packaged_dir.empty())
    throw host::ArgumentException("The description has packaged content: give a packaged folder.",
                                  "packaged_dir");
  if (!description.targets.empty() && outputs.delivery_dir.empty())
    throw host::ArgumentException("The description has targets: give a delivery folder.",
                                  "delivery_dir");

  std::vector<Path> written;
  // Stays empty when the description has no packaged content; a target that lists a packaged
  // bundle then fails in WriteSet.
  std::map<std::string, WrittenBundle> packaged;
  if (description.packaged) {
    const Path folder = outputs.packaged_dir / std::string(assets::kRuntimeFolderName);
    // The empty map is deliberate: there is no earlier set from which this one could borrow
    // bundles.
    packaged = WriteSet(description, *description.packaged, source_dir, master_key, folder,
                        std::string(assets::kRuntimePathToken) + "/", {}, written);
    if (description.packaged->profile)
      WriteProfile(description, *description.packaged, master_key, folder, written);
  }
  for (const ContentSet& target : description.targets) {
    // Folder and id prefix must agree from the version on. Version 1.1.0 for android is written to
    // android/1.1.0/addressables and named "{RemoteBaseUrl}/1.1.0/addressables/"; the platform is
    // part of the path only.
    const Path folder = outputs.delivery_dir / description.platform / target.resourceVersion /
                        std::string(kDeliveryFolderName);
    const std::string id_prefix =
        fmt::format("{}/{}/{}/", startup::StartupShellConfigRuntime::RemoteBaseToken,
                    target.resourceVersion, kDeliveryFolderName);
    WriteSet(description, target, source_dir, master_key, folder, id_prefix, packaged, written);
  }
  return written;
}

}  // namespace corvane::tools
