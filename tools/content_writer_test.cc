/*
 * Writes a small description with WriteContent and reads the result back with the classes that
 * decrypt and load content, so the writer is checked against its readers. The fixture supplies the
 * sources, fixed output folders and helpers that open a catalog or a bundle for a given version.
 * The tests follow the content from file order through catalog entries to asset bytes, then
 * compare two builds, and then provoke the errors. The key reader has its own test without the
 * fixture.
 */
#include "tools/content_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/assets/asset_bundle.h"
#include "host/assets/content_catalog.h"
#include "host/engine/game_object.h"
#include "host/errors.h"
#include "host/fs/fs.h"
#include "security/encrypted_asset_bundle_read_stream.h"
#include "security/resource_security_catalog_coordinator.h"
#include "security/resource_security_crypto.h"
#include "security/resource_security_runtime_profile.h"
#include "testing/engine_test.h"
#include "testing/temp_dir.h"
#include "tools/content_description.h"

namespace corvane::tools {
namespace {

namespace assets = host::assets;
using Bytes = std::vector<std::uint8_t>;
using Crypto = security::ResourceSecurityCrypto;
using Path = std::filesystem::path;

// Consecutive byte values: Key() holds 1 to 32 and Key(2) holds 2 to 33, so the two differ in
// every byte.
Bytes Key(std::uint8_t first = 1) {
  Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

// The read helpers repeat epoch 5 as a literal, and the tests repeat the versions 1.0.0 and 1.1.0;
// a change here has to be made there too. The target has one bundle of its own and keeps one
// packaged bundle, so both ways of naming a bundle are covered.
constexpr char kDescription[] = R"({
  "platform": "android", "keyEpoch": 5, "chunkSize": 64,
  "packaged": {"resourceVersion": "1.0.0", "profile": true,
               "bundles": [{"name": "startup", "assets": [
                 {"address": "UI/View", "kind": "template", "file": "ui/View.json"},
                 {"address": "Config/Main", "kind": "text", "file": "main.txt"}]}],
               "scenes": [{"address": "Scenes/Launch", "scene": "Launch"}]},
  "targets": [{"resourceVersion": "1.1.0", "packagedBundles": ["startup"],
               "bundles": [{"name": "news", "assets": [
                 {"address": "Demo/News", "kind": "bytes", "file": "news.bin"}]}]}]})";

class ContentWriterTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The child "Bar" is looked up after loading, to show that the hierarchy survives the trip.
    temp_.Write("source/ui/View.json", R"({"name": "View", "children": [{"name": "Bar"}]})");
    // Longer than a chunk, so the bundle spans several.
    temp_.Write("source/main.txt", std::string(300, 'm'));
    // The length is given because the data starts with a zero byte, at which the constructor from
    // a plain C string would stop and yield an empty string.
    temp_.Write("source/news.bin", std::string("\x00\x01news", 6));
  }
  // Each call writes to the same folders, so a second build replaces the files of the first.
  std::vector<Path> Write(const Bytes& key = Key()) {
    return WriteContent(ParseContentDescription(kDescription), temp_ / "source", key,
                        {temp_ / "packaged", temp_ / "cdn"});
  }
  Path Runtime() const { return temp_ / "packaged" / "AssetCatalog"; }
  Path Delivery() const { return temp_ / "cdn" / "android" / "1.1.0" / "addressables"; }

  static assets::ContentCatalogData Catalog(const Path& file, std::string_view version,
                                            const Bytes& key = Key()) {
    // Key, epoch and version must all be those used for sealing. The decrypted bytes stay alive
    // until Parse has read the view of them.
    const auto plain = Crypto::DecryptCatalog(host::fs::ReadAllBytes(file), key, 5, version);
    return assets::ContentCatalogData::Parse(
        {reinterpret_cast<const char*>(plain.data()), plain.size()});
  }
  // The bundle read back through the decrypting stream, as the encrypted provider reads it.
  static std::shared_ptr<assets::AssetBundle> Bundle(const Path& file, std::string_view version) {
    auto stream = std::make_shared<security::EncryptedAssetBundleReadStream>(
        std::make_unique<host::fs::FileStream>(file), Key(), 5, version);
    return assets::AssetBundle::LoadFromStream(stream);
  }
  // The first entry that lists the key, or null if there is none. The pointer leads into
  // `catalog`, which has to outlive it.
  static const assets::ContentCatalogEntry* Find(const assets::ContentCatalogData& catalog,
                                                 std::string_view key) {
    for (const auto& entry : catalog.Locations)
      if (std::find(entry.Keys.begin(), entry.Keys.end(), key) != entry.Keys.end()) return &entry;
    return nullptr;
  }

  corvane::testing::TempDir temp_;
};

TEST_F(ContentWriterTest, WritesThePackagedAndTheDeliveredContentAsTheSystemReadsIt) {
  const std::vector<Path> written = Write();
  // The order is part of the contract: bundles before their catalog, the profile after it, and the
  // packaged set before the targets.
  const std::vector<Path> expected = {Runtime() / "startup.rsbd", Runtime() / "catalog.enc",
                                      Runtime() / "ResourceSecurityRuntimeProfile.bytes",
                                      Delivery() / "news.rsbd", Delivery() / "catalog.enc"};
  EXPECT_EQ(written, expected);

  // The packaged catalog: the encrypted bundle provider, its bundle and assets, the scene.
  const assets::ContentCatalogData packaged = Catalog(Runtime() / "catalog.enc", "1.0.0");
  const std::string encrypted_id(
      security::ResourceSecurityCatalogCoordinator::EncryptedProviderIdPrefix);
  EXPECT_EQ(packaged.LocatorId, "MainContentCatalog");
  EXPECT_NE(std::find(packaged.ProviderIds.begin(), packaged.ProviderIds.end(), encrypted_id),
            packaged.ProviderIds.end());
  EXPECT_TRUE(packaged.InstanceProviderData && packaged.SceneProviderData);
  const auto* bundle = Find(packaged, "startup");
  ASSERT_NE(bundle, nullptr);
  // The token is written literally and is left for the reader to replace.
  EXPECT_EQ(bundle->InternalId, "{RuntimePath}/startup.rsbd");
  EXPECT_EQ(bundle->ProviderId, encrypted_id);
  ASSERT_TRUE(bundle->Data);
  EXPECT_EQ(bundle->Data->BundleName, "startup");
  // The size of the sealed file, which is larger than the archive by the header and the chunk
  // tags.
  EXPECT_EQ(bundle->Data->BundleSize,
            static_cast<std::int64_t>(host::fs::FileSize(Runtime() / "startup.rsbd")));
  EXPECT_EQ(bundle->Data->Hash.size(), 32u);
  const auto* view = Find(packaged, "UI/View");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->ResourceType, "GameObject");
  // The asset depends on the bundle by its key, "startup", which is the key the bundle was found
  // under above.
  EXPECT_EQ(view->Dependencies, std::vector<std::string>{"startup"});
  const auto* scene = Find(packaged, "Scenes/Launch");
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->InternalId, "Launch");
  EXPECT_EQ(scene->ResourceType, "Scene");
  // This asset belongs to the target alone and must not leak into the packaged catalog.
  EXPECT_EQ(Find(packaged, "Demo/News"), nullptr);

  const auto startup = Bundle(Runtime() / "startup.rsbd", "1.0.0");
  ASSERT_TRUE(startup);
  EXPECT_EQ(startup->LoadTextAsset("Config/Main")->text(), std::string(300, 'm'));
  const auto root = startup->LoadTemplate("UI/View");
  ASSERT_TRUE(root);
  EXPECT_NE(root->transform()->Find("Bar"), nullptr);
  const auto header = [](const Path& file) {
    host::fs::FileStream stream(file);
    return Crypto::ReadBundleHeader(&stream);
  };
  // The chunk size of the description has to reach the header, and a count above 1 shows that the
  // chunk loop ran more than once, so reading the assets above also covered chunks after the
  // first.
  EXPECT_EQ(header(Runtime() / "startup.rsbd").ChunkSize(), 64);
  EXPECT_GT(header(Runtime() / "startup.rsbd").ChunkCount(), 1);

  // The profile carries the key, epoch and version of the packaged catalog.
  const auto profile = security::ResourceSecurityRuntimeProfile::Parse(
      host::fs::ReadAllBytes(Runtime() / "ResourceSecurityRuntimeProfile.bytes"));
  EXPECT_EQ(profile.keyEpoch, 5);
  EXPECT_EQ(profile.resourceVersion, "1.0.0");
  // Takes the key through the writer's own Base64 encoder and back. At 32 bytes the last group is
  // incomplete, so the padding is covered as well.
  const auto profile_key = security::ResourceSecurityRuntimeProfile::ReadMasterKey(&profile);
  EXPECT_EQ(Bytes(profile_key.begin(), profile_key.end()), Key());

  // The target names its own bundle on the content-delivery network and keeps the packaged one.
  const assets::ContentCatalogData target = Catalog(Delivery() / "catalog.enc", "1.1.0");
  const auto* news = Find(target, "news");
  ASSERT_NE(news, nullptr);
  EXPECT_EQ(news->InternalId, "{RemoteBaseUrl}/1.1.0/addressables/news.rsbd");
  const auto* kept = Find(target, "startup");
  ASSERT_NE(kept, nullptr);
  // The whole entry is compared, so id, hash and size must still be those of the packaged file,
  // although this catalog has a different version.
  EXPECT_EQ(*kept, *bundle);
  EXPECT_NE(Find(target, "Config/Main"), nullptr);
  EXPECT_EQ(Find(target, "Scenes/Launch"), nullptr) << "scenes belong to the set that lists them";
  const auto news_bundle = Bundle(Delivery() / "news.rsbd", "1.1.0");
  ASSERT_TRUE(news_bundle);
  // A "bytes" asset is stored with the text asset type, hence the same loader as for text; the
  // leading zero byte must come through.
  const auto news_asset = news_bundle->LoadTextAsset("Demo/News");
  ASSERT_TRUE(news_asset);
  EXPECT_EQ(Bytes(news_asset->bytes().begin(), news_asset->bytes().end()),
            (Bytes{0, 1, 'n', 'e', 'w', 's'}));
  // Keeping a packaged bundle means naming it only; no copy goes to the delivery folder.
  EXPECT_FALSE(std::filesystem::exists(Delivery() / "startup.rsbd"));
}

TEST_F(ContentWriterTest, SealsWithFreshNoncesAndOnlyUnderItsOwnKey) {
  Write();
  // Held in memory because the second build overwrites these files.
  const Bytes first = host::fs::ReadAllBytes(Runtime() / "catalog.enc");
  const Bytes first_bundle = host::fs::ReadAllBytes(Runtime() / "startup.rsbd");
  Write();
  EXPECT_NE(host::fs::ReadAllBytes(Runtime() / "catalog.enc"), first);
  EXPECT_NE(host::fs::ReadAllBytes(Runtime() / "startup.rsbd"), first_bundle);
  // Both builds hold the same content.
  const auto plain = Crypto::DecryptCatalog(first, Key(), 5, "1.0.0");
  // Only the number of locations is compared. The catalog texts themselves differ, since each
  // holds the hash of a bundle sealed with new nonces.
  EXPECT_EQ(
      assets::ContentCatalogData::Parse({reinterpret_cast<const char*>(plain.data()), plain.size()})
          .Locations.size(),
      Catalog(Runtime() / "catalog.enc", "1.0.0").Locations.size());
  // Epoch and version are right here, so the key alone makes the decryption fail.
  EXPECT_THROW(Catalog(Runtime() / "catalog.enc", "1.0.0", Key(2)), host::CryptographicException);
}

TEST_F(ContentWriterTest, RefusesWhatItCannotWrite) {
  const ContentDescription description = ParseContentDescription(kDescription);
  // Gives the text of the error, or an empty string when the content was written, so an unexpected
  // success fails the comparison.
  const auto error = [&](const Bytes& key, const ContentOutputs& outputs) {
    try {
      WriteContent(description, temp_ / "source", key, outputs);
    } catch (...) {
      return host::ErrorText(std::current_exception());
    }
    return std::string();
  };
  EXPECT_EQ(error(Bytes(31, 1), {temp_ / "p", temp_ / "c"}),
            "ArgumentException: The master key must be 32 bytes. (Parameter 'master_key')");
  EXPECT_NE(error(Key(), {{}, temp_ / "c"}).find("give a packaged folder"), std::string::npos);
  EXPECT_NE(error(Key(), {temp_ / "p", {}}).find("give a delivery folder"), std::string::npos);
  // Both argument errors were raised before any write, so not even the folder exists.
  EXPECT_FALSE(std::filesystem::exists(temp_ / "p"));

  // A template without a name does not parse. It is the first asset of the first bundle, so its
  // error comes before any other file is read.
  temp_.Write("source/ui/View.json", R"({"children": []})");
  EXPECT_NE(error(Key(), {temp_ / "p", temp_ / "c"})
                .find("InvalidDataException: The template ui/View.json cannot be used."),
            std::string::npos);
  // The template has to be valid again, or its error would hide the one for the missing text file,
  // which is read after it.
  temp_.Write("source/ui/View.json", R"({"name": "View"})");
  std::filesystem::remove(temp_ / "source" / "main.txt");
  EXPECT_NE(error(Key(), {temp_ / "p", temp_ / "c"}).find("FileNotFoundException"),
            std::string::npos);
}

TEST(ContentKeyTest, ReadsOnlyABase64KeyOf32Bytes) {
  // The blank in front and the line break at the end must be ignored.
  const auto key = ReadMasterKey(" AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=\n");
  EXPECT_EQ(Bytes(key.begin(), key.end()), Key());
  const auto error = [](std::string_view text) {
    try {
      ReadMasterKey(text);
    } catch (...) {
      return host::ErrorText(std::current_exception());
    }
    return std::string();
  };
  // 31 and 33 bytes.
  EXPECT_EQ(error("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHw=="),
            "InvalidDataException: The master key must be 32 bytes.");
  EXPECT_EQ(error("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAh"),
            "InvalidDataException: The master key must be 32 bytes.");
  // rfind with position 0 matches only at the start, so the text may go on after the message.
  EXPECT_EQ(error("not a key").rfind("InvalidDataException: The master key is not Base64.", 0), 0u);
  // Only the beginning shared by both messages is checked, which leaves open which of the two an
  // empty text gives.
  EXPECT_EQ(error("").rfind("InvalidDataException: The master key", 0), 0u);
}

}  // namespace
}  // namespace corvane::tools
