#include "security/encrypted_asset_bundle_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "host/assets/asset_bundle_writer.h"
#include "host/assets/assets.h"
#include "host/assets/assets_internals.h"
#include "host/assets/content_catalog.h"
#include "host/assets/resource_manager.h"
#include "host/code/type_name.h"
#include "host/engine/application.h"
#include "host/fs/fs.h"
#include "host/http/url.h"
#include "security/test_support.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/zip_package.h"

namespace corvane::security {
namespace {

namespace assets = host::assets;
namespace fs = host::fs;
using assets::Assets;
using assets::AsyncOperationStatus;
using host::engine::Application;
using host::engine::RuntimePlatform;
using Provider = EncryptedAssetBundleProvider;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kEpoch = 3;
constexpr char kVersion[] = "1.2.0";
constexpr std::int32_t kChunk = 4096;
constexpr char kProviderId[] = "EncryptedBundles";
constexpr char kBundlePath[] = "/cdn/pc/main.bundle";

const Bytes& MasterKey() {
  static const Bytes key(32, 0x5C);
  return key;
}

// A real bundle archive with a text asset and a blob spread over several chunks.
const Bytes& Archive() {
  static const Bytes archive = [] {
    Bytes blob(20'000);
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return assets::AssetBundleWriter()
        .AddText("Config/Main", "main config")
        .AddBytes("Data/Blob", blob)
        .AddText("Text/Hello", "hello")
        .ToBytes();
  }();
  return archive;
}

Bytes Container(std::int32_t epoch = kEpoch, std::string_view version = kVersion) {
  return test::MakeBundleContainer(Archive(), MasterKey(), epoch, version, kChunk);
}

// One byte changed in chunk 2's ciphertext.
Bytes Corrupt(Bytes container) {
  const auto header = ResourceSecurityCrypto::ReadBundleHeader(
      std::make_unique<host::MemoryStream>(container).get());
  container.at(static_cast<std::size_t>(ResourceSecurityCrypto::GetChunkOffset(header, 2)) + 5) ^=
      0x40;
  return container;
}

std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class EncryptedBundleProviderTest : public corvane::testing::EngineTest {
 public:  // the scenario rows reach the fixture through a reference
  void SetUp() override {
    EngineTest::SetUp();
    previous_persistent_ = fs::PersistentDataPath();
    previous_packaged_ = fs::PackagedDataPath();
    Reset();
  }
  void TearDown() override {
    Assets::ResetForTest();
    assets::AssetsInternals::ResetForTest();
    EngineTest::TearDown();
    fs::SetPersistentDataPath(previous_persistent_);
    fs::SetPackagedDataPath(previous_packaged_);
  }

  // A fresh engine and asset system, an empty persistent folder, a desktop platform.
  void Reset() {
    Assets::ResetForTest();
    assets::AssetsInternals::ResetForTest();
    corvane::testing::ResetEngine();
    fs::DeleteDirectory(Persistent());
    fs::SetPersistentDataPath(Persistent());
    fs::SetPackagedDataPath(temp_ / "packaged");
    Application::SetPlatform(RuntimePlatform::LinuxPlayer);
    server_.ClearFaults();
    server_.ClearRequests();
    server_.Serve(kBundlePath, AsText(Container()));
  }
  std::filesystem::path Persistent() const { return temp_ / "persistent"; }

  // The packaged catalog: the encrypted provider (made by the asset system from the catalog's
  // provider data) and one bundle at `internal_id` holding the assets; then the initialisation,
  // and the coordinator's configuration unless `configure` is false.
  std::shared_ptr<Provider> Install(const std::string& internal_id, bool configure = true,
                                    assets::AssetBundleRequestOptions options = {"main", "h1", 0, 0,
                                                                                 0}) {
    assets::ContentCatalogData catalog = assets::ContentCatalogData::CreateDefault();
    catalog.ResourceProviderData.push_back(
        {kProviderId, host::code::TypeName<Provider>(), std::string()});
    catalog.Locations.push_back({{"main"},
                                 internal_id,
                                 kProviderId,
                                 std::string(assets::asset_types::AssetBundle),
                                 {},
                                 options});
    catalog.AddBundledAsset("Config/Main", "Config/Main", "TextAsset", {"main"});
    catalog.AddBundledAsset("Data/Blob", "Data/Blob", "TextAsset", {"main"});
    catalog.WriteTo(fs::PackagedDataPath() / std::string(assets::kRuntimeFolderName) /
                    "catalog.json");
    auto init = Assets::InitializeAsync(false);
    EXPECT_TRUE(corvane::testing::RunFramesUntil([&] { return init.IsDone(); }));
    Assets::Release(init);
    auto provider =
        std::dynamic_pointer_cast<Provider>(Assets::GetResourceManager().FindProvider(kProviderId));
    EXPECT_NE(provider, nullptr);
    if (provider && configure) provider->Configure(MasterKey(), kEpoch, kVersion);
    return provider;
  }

  using TextHandle = assets::AsyncOperationHandle<std::shared_ptr<assets::TextAsset>>;
  // Loads both assets by address (they share the bundle) and runs frames until they are done.
  struct Loaded {
    TextHandle main;
    TextHandle blob;
  };
  Loaded LoadByAddress() {
    Loaded loaded{Assets::LoadAssetAsync<assets::TextAsset>("Config/Main"),
                  Assets::LoadAssetAsync<assets::TextAsset>("Data/Blob")};
    EXPECT_TRUE(corvane::testing::RunFramesUntil(
        [&] { return loaded.main.IsDone() && loaded.blob.IsDone(); }));
    return loaded;
  }
  void Release(Loaded& loaded) {
    Assets::Release(loaded.main);
    Assets::Release(loaded.blob);
  }

  // Every file under the persistent folder, relative, with the cache's file key shortened to
  // "<key>" so rows can name them.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    if (!fs::DirectoryExists(Persistent())) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Persistent())) {
      if (!entry.is_regular_file()) continue;
      std::string name = entry.path().filename().string();
      if (name.size() > 64 && name.find('.') == 64) name = "<key>" + name.substr(64);
      std::string folder = entry.path().parent_path().lexically_relative(Persistent()).string();
      if (folder.starts_with("ResourceSecurity/Bundle/pc/"))
        folder = "ResourceSecurity/Bundle/pc/<v>";
      files.push_back(folder + "/" + name);
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // The provider's lines as "<what>" plus the validation mode or the failure stage.
  std::vector<std::string> Stages() const {
    std::vector<std::string> stages;
    for (const std::string& line : log_.Texts()) {
      if (!line.starts_with(Provider::LogPrefix)) continue;
      std::string text = line.substr(Provider::LogPrefix.size());
      std::string what = text.substr(0, text.find('.'));
      for (const char* field : {"validation=", "stage="}) {
        if (auto at = text.find(field); at != std::string::npos)
          what += " " + text.substr(at, text.find(',', at) - at);
      }
      stages.push_back(what);
    }
    return stages;
  }

  std::string JarUrl() const {
    return "jar:" + host::http::ToFileUrl(temp_ / "base.apk") + "!/assets/aa/main.bundle";
  }

  corvane::testing::TempDir temp_;
  corvane::testing::HttpServer server_;
  corvane::testing::LogCapture log_;

 private:
  std::filesystem::path previous_persistent_;
  std::filesystem::path previous_packaged_;
};

const std::vector<std::string> kCached = {"ResourceSecurity/Bundle/pc/<v>/<key>.rsbd"};

TEST_F(EncryptedBundleProviderTest, ScenarioTable) {
  struct Row {
    const char* name;
    // Prepares the world and returns the bundle's internal id.
    std::function<std::string(EncryptedBundleProviderTest&)> prepare;
    bool configure = true;
    // Empty: the assets load; otherwise a fragment of the failure's text.
    std::string error;
    std::vector<std::string> stages;
    std::vector<std::string> files;
    std::size_t server_requests = 0;
  };
  // Loads the row's bundle once so it is in the cache, then forgets the lines and requests.
  auto primed = [](EncryptedBundleProviderTest& t, const std::function<void()>& after = {}) {
    t.Install(t.server_.Url(kBundlePath));
    Loaded loaded = t.LoadByAddress();
    EXPECT_EQ(loaded.main.Status(), AsyncOperationStatus::Succeeded);
    t.Release(loaded);
    if (after) after();
    Assets::ResetForTest();
    assets::AssetsInternals::ResetForTest();
    t.log_.Clear();
    t.server_.ClearRequests();
    return t.server_.Url(kBundlePath);
  };
  auto corrupt_cached = [](EncryptedBundleProviderTest& t) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(t.Persistent())) {
      if (entry.path().extension() != ".rsbd") continue;
      const Bytes bad = Corrupt(fs::ReadAllBytes(entry.path()));
      std::ofstream(entry.path(), std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(bad.data()), std::streamsize(bad.size()));
    }
  };
  auto serve = [](EncryptedBundleProviderTest& t, const Bytes& body) {
    t.server_.Serve(kBundlePath, AsText(body));
    return t.server_.Url(kBundlePath);
  };
  const std::string started = "Bundle request started";
  const std::string completed = "Bundle load completed";
  const std::string handed = "Bundle dependency handed off";  // once for both assets

  const Row rows[] = {
      {"cache hit",
       [&](auto& t) { return primed(t); },
       true,
       "",
       {started, "Bundle cache hit", completed, handed},
       kCached,
       0},
      {"miss: download to file, verify, commit, load",
       [](auto& t) { return t.server_.Url(kBundlePath); },
       true,
       "",
       {started, "Bundle cache committed validation=full", completed, handed},
       kCached,
       1},
      {"download into memory without a persistent folder",
       [](auto& t) {
         fs::SetPersistentDataPath({});
         return t.server_.Url(kBundlePath);
       },
       true,
       "",
       {started, "Bundle bytes received", completed, handed},
       {},
       1},
      {"local file, never cached",
       [](auto& t) {
         const Bytes container = Container();
         const auto path = t.temp_ / "local" / "main.bundle";
         fs::CreateDirectories(path.parent_path());
         fs::WriteAtomic(path, container);
         return path.string();
       },
       true,
       "",
       {started, completed, handed},
       {},
       0},
      {"jar on Android: committed lazily",
       [](auto& t) {
         Application::SetPlatform(RuntimePlatform::Android);
         corvane::testing::WriteZipPackage(t.temp_ / "base.apk",
                                           {{"assets/aa/main.bundle", Container(), false}});
         return t.JarUrl();
       },
       true,
       "",
       {started, "Bundle cache committed validation=jar-lazy", completed, handed},
       kCached,
       0},
      {"corrupt cached copy: deleted and downloaded once more",
       [&](auto& t) { return primed(t, [&] { corrupt_cached(t); }); },
       true,
       "",
       {started, "Bundle cache hit", "Bundle cache committed validation=full", completed, handed},
       kCached,
       1},
      {"corrupt cached copy and corrupt download: no second retry",
       [&](auto& t) {
         primed(t, [&] { corrupt_cached(t); });
         return serve(t, Corrupt(Container()));
       },
       true,
       "authentication failed",
       {started, "Bundle cache hit", "Bundle request failed stage=download-callback"},
       {},
       1},
      {"corrupt download never enters the cache",
       [&](auto& t) { return serve(t, Corrupt(Container())); },
       true,
       "Encrypted resource authentication failed.",
       {started, "Bundle request failed stage=download-callback"},
       {},
       1},
      {"wrong epoch",
       [&](auto& t) { return serve(t, Container(kEpoch + 1)); },
       true,
       "profile metadata does not match the Bundle header",
       {started, "Bundle request failed stage=download-callback"},
       {},
       1},
      {"wrong version",
       [&](auto& t) { return serve(t, Container(kEpoch, "1.2.1")); },
       true,
       "profile metadata does not match the Bundle header",
       {started, "Bundle request failed stage=download-callback"},
       {},
       1},
      {"cut body",
       [](auto& t) {
         t.server_.SetFault(kBundlePath, {.cut_after = 5000});
         return t.server_.Url(kBundlePath);
       },
       true,
       "Encrypted AssetBundle request failed. name=main.bundle",
       {started, "Bundle request failed stage=download"},
       {},
       1},
      {"server error status",
       [](auto& t) {
         t.server_.SetFault(kBundlePath, {.status = 404});
         return t.server_.Url(kBundlePath);
       },
       true,
       "404",
       {started, "Bundle request failed stage=download"},
       {},
       1},
      {"unconfigured provider",
       [](auto& t) { return t.server_.Url(kBundlePath); },
       false,
       "Encrypted AssetBundle Provider is not configured.",
       {},
       {},
       0},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    const std::string internal_id = row.prepare(*this);
    log_.Clear();
    Install(internal_id, row.configure);
    Loaded loaded = LoadByAddress();
    if (row.error.empty()) {
      ASSERT_EQ(loaded.main.Status(), AsyncOperationStatus::Succeeded)
          << host::ErrorText(loaded.main.OperationException());
      EXPECT_EQ(loaded.main.Result()->text(), "main config");
      ASSERT_EQ(loaded.blob.Status(), AsyncOperationStatus::Succeeded);
      EXPECT_EQ(loaded.blob.Result()->bytes().size(), 20'000u);
    } else {
      ASSERT_EQ(loaded.main.Status(), AsyncOperationStatus::Failed);
      EXPECT_THAT(host::ErrorText(loaded.main.OperationException()),
                  ::testing::HasSubstr(row.error));
    }
    EXPECT_EQ(Stages(), row.stages);
    EXPECT_EQ(Files(), row.files);
    EXPECT_EQ(server_.RequestCount(kBundlePath), row.server_requests);
    Release(loaded);
  }
}

}  // namespace
}  // namespace corvane::security
