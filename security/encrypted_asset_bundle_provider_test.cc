/*
 * Exercises the encrypted bundle provider against a local HTTP server, temporary folders and a
 * captured log. One fixture goes through the whole asset system: it writes a packaged catalog that
 * names the provider, loads two assets sharing one bundle, and compares the outcome, the logged
 * stages, the files left behind and the number of requests. A second fixture derives from it,
 * reusing its server, folders and log, but owns a provider and a resource manager and asks for the
 * bundle directly. Both depend on Reset to undo changes of platform, folders, served body and
 * faults, so a test or table row makes such changes after it and before its request.
 */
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
#include "host/tasks/scheduler.h"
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
// Small on purpose: the 20,000-byte blob in the archive is longer than four chunks of this size,
// so reads have to cross chunk borders.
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
    // The bytes run 7, 38, 69 and so on, wrapping at 256. The step is odd, so the pattern repeats
    // only after 256 bytes and misplaced data is likely to show.
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return assets::AssetBundleWriter()
        .AddText("Config/Main", "main config")
        .AddBytes("Data/Blob", blob)
        .AddText("Text/Hello", "hello")
        .ToBytes();
  }();
  return archive;
}

// The defaults match what Install configures. Rows that want a refused header override the epoch
// or the version and leave the rest valid.
Bytes Container(std::int32_t epoch = kEpoch, std::string_view version = kVersion) {
  return test::MakeBundleContainer(Archive(), MasterKey(), epoch, version, kChunk);
}

// One byte changed in chunk 2's ciphertext.
Bytes Corrupt(Bytes container) {
  // The container is taken by value, so the caller's bytes stay intact. The temporary stream lives
  // until the end of this statement, long enough for the header to be read.
  const auto header = ResourceSecurityCrypto::ReadBundleHeader(
      std::make_unique<host::MemoryStream>(container).get());
  // A single flipped bit leaves the header and the file length as they were. The layout check
  // therefore passes, and the damage is found when chunk 2 is authenticated.
  container.at(static_cast<std::size_t>(ResourceSecurityCrypto::GetChunkOffset(header, 2)) + 5) ^=
      0x40;
  return container;
}

// Built from a range and not from a pointer, so zero bytes inside the container survive on the way
// to the server.
std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class EncryptedBundleProviderTest : public corvane::testing::EngineTest {
 public:  // the scenario rows reach the fixture through a reference
  void SetUp() override {
    EngineTest::SetUp();
    // Both paths are global state and must be saved before Reset overwrites them.
    previous_persistent_ = fs::PersistentDataPath();
    previous_packaged_ = fs::PackagedDataPath();
    Reset();
  }
  void TearDown() override {
    Assets::ResetForTest();
    assets::AssetsInternals::ResetForTest();
    EngineTest::TearDown();
    // Put back so that later tests do not inherit paths into this fixture's temporary folder.
    fs::SetPersistentDataPath(previous_persistent_);
    fs::SetPackagedDataPath(previous_packaged_);
  }

  // A fresh engine and asset system, an empty persistent folder, a desktop platform.
  void Reset() {
    // The asset system goes first, before the engine is reset and before the cache folder it may
    // still be reading from is deleted.
    Assets::ResetForTest();
    assets::AssetsInternals::ResetForTest();
    corvane::testing::ResetEngine();
    fs::DeleteDirectory(Persistent());
    fs::SetPersistentDataPath(Persistent());
    fs::SetPackagedDataPath(temp_ / "packaged");
    // Any platform but Android keeps the path budget out of play for tests that do not ask for it.
    Application::SetPlatform(RuntimePlatform::LinuxPlayer);
    // Faults and request counts belong to one scenario. A delay or a 404 left over from the
    // previous row would otherwise hit the next one.
    server_.ClearFaults();
    server_.ClearRequests();
    // Puts the valid container back, since some rows serve a damaged or mismatched one under the
    // same path.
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
    // The provider is registered by its type name, so the asset system constructs it; the test
    // finds that instance again by its id further down.
    catalog.ResourceProviderData.push_back(
        {kProviderId, host::code::TypeName<Provider>(), std::string()});
    catalog.Locations.push_back({{"main"},
                                 internal_id,
                                 kProviderId,
                                 std::string(assets::asset_types::AssetBundle),
                                 {},
                                 options});
    // Both assets name "main" as their dependency, so a single bundle load serves them and its
    // hand-off is logged once.
    catalog.AddBundledAsset("Config/Main", "Config/Main", "TextAsset", {"main"});
    catalog.AddBundledAsset("Data/Blob", "Data/Blob", "TextAsset", {"main"});
    // The catalog has to be on disk before the initialisation below, which reads it from the
    // packaged folder.
    catalog.WriteTo(fs::PackagedDataPath() / std::string(assets::kRuntimeFolderName) /
                    "catalog.json");
    auto init = Assets::InitializeAsync(false);
    EXPECT_TRUE(corvane::testing::RunFramesUntil([&] { return init.IsDone(); }));
    Assets::Release(init);
    auto provider =
        std::dynamic_pointer_cast<Provider>(Assets::GetResourceManager().FindProvider(kProviderId));
    EXPECT_NE(provider, nullptr);
    // Possible only now, because the provider does not exist until the initialisation has run.
    // Without this call it stays unconfigured and refuses every bundle.
    if (provider && configure) provider->Configure(MasterKey(), kEpoch, kVersion);
    return provider;
  }

  using TextHandle = assets::AsyncOperationHandle<std::shared_ptr<assets::TextAsset>>;
  // Loads both assets by address (they share the bundle) and runs frames until they are done.
  struct Loaded {
    // The handles are owned by whoever receives them and go back through Release.
    TextHandle main;
    TextHandle blob;
  };
  // Both loads are started before a frame runs, so they are waiting on the shared bundle at the
  // same time.
  Loaded LoadByAddress() {
    Loaded loaded{Assets::LoadAssetAsync<assets::TextAsset>("Config/Main"),
                  Assets::LoadAssetAsync<assets::TextAsset>("Data/Blob")};
    // A timeout is recorded as a failure, yet the handles are still returned, so callers check the
    // status before they use a result.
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
    // Reset deletes the folder and nothing recreates it until a file is cached; iterating over a
    // missing folder would throw.
    if (!fs::DirectoryExists(Persistent())) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Persistent())) {
      if (!entry.is_regular_file()) continue;
      std::string name = entry.path().filename().string();
      // A file key is a SHA-256 in hex, 64 characters, so the first dot of a cache file stands at
      // index 64. A leftover download is shortened in the same way and appears as "<key>.tmp".
      if (name.size() > 64 && name.find('.') == 64) name = "<key>" + name.substr(64);
      std::string folder = entry.path().parent_path().lexically_relative(Persistent()).string();
      // The last level is the hash of the configured versions, replaced here so that the expected
      // lists need not contain it.
      if (folder.starts_with("ResourceSecurity/Bundle/pc/"))
        folder = "ResourceSecurity/Bundle/pc/<v>";
      files.push_back(folder + "/" + name);
    }
    // Directory iteration has no defined order, and the lists are compared element by element.
    std::sort(files.begin(), files.end());
    return files;
  }

  // The provider's lines as "<what>" plus the validation mode or the failure stage.
  std::vector<std::string> Stages() const {
    std::vector<std::string> stages;
    for (const std::string& line : log_.Texts()) {
      // The capture holds the engine's other lines as well; the prefix picks out the provider's.
      if (!line.starts_with(Provider::LogPrefix)) continue;
      std::string text = line.substr(Provider::LogPrefix.size());
      // Cuts at the first full stop: "Bundle cache committed. name=main.bundle, validation=full"
      // starts as "Bundle cache committed", and the loop below appends " validation=full".
      std::string what = text.substr(0, text.find('.'));
      for (const char* field : {"validation=", "stage="}) {
        // When the field is the last one on the line there is no comma; the count is then huge,
        // and substr stops at the end of the text.
        if (auto at = text.find(field); at != std::string::npos)
          what += " " + text.substr(at, text.find(',', at) - at);
      }
      stages.push_back(what);
    }
    return stages;
  }

  // The part after "!/" has to equal the entry name under which the tests write the bundle into
  // base.apk.
  std::string JarUrl() const {
    return "jar:" + host::http::ToFileUrl(temp_ / "base.apk") + "!/assets/aa/main.bundle";
  }

  const std::string started_ = "Bundle request started";
  // Declared before the server and the log, so the folder is destroyed after both of them.
  corvane::testing::TempDir temp_;
  corvane::testing::HttpServer server_;
  corvane::testing::LogCapture log_;

 private:
  std::filesystem::path previous_persistent_;
  std::filesystem::path previous_packaged_;
};

// Compared as the complete list of files, so a temporary file left beside the cached one fails the
// row as well.
const std::vector<std::string> kCached = {"ResourceSecurity/Bundle/pc/<v>/<key>.rsbd"};

TEST_F(EncryptedBundleProviderTest, ScenarioTable) {
  struct Row {
    const char* name;
    // Prepares the world and returns the bundle's internal id.
    std::function<std::string(EncryptedBundleProviderTest&)> prepare;
    // False leaves the provider as the asset system made it, without a key.
    bool configure = true;
    // Empty: the assets load; otherwise a fragment of the failure's text.
    std::string error;
    // The exact sequence is compared, so an extra, missing or repeated stage fails the row.
    std::vector<std::string> stages;
    std::vector<std::string> files;
    // Counts requests for the bundle's path since the last Reset or priming.
    std::size_t server_requests = 0;
  };
  // Loads the row's bundle once so it is in the cache, then forgets the lines and requests.
  auto primed = [](EncryptedBundleProviderTest& t, const std::function<void()>& after = {}) {
    // This load uses the same URL, options, epoch and version as the row's own load later, so both
    // compute the same cache path.
    t.Install(t.server_.Url(kBundlePath));
    Loaded loaded = t.LoadByAddress();
    EXPECT_EQ(loaded.main.Status(), AsyncOperationStatus::Succeeded);
    t.Release(loaded);
    // Runs after the release, when the bundle has let go of its file, so the hook may rewrite it.
    if (after) after();
    // Forgets the loaded assets and the provider but leaves the persistent folder alone. A full
    // Reset would delete the very file the row needs.
    Assets::ResetForTest();
    assets::AssetsInternals::ResetForTest();
    t.log_.Clear();
    t.server_.ClearRequests();
    return t.server_.Url(kBundlePath);
  };
  auto corrupt_cached = [](EncryptedBundleProviderTest& t) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(t.Persistent())) {
      if (entry.path().extension() != ".rsbd") continue;
      // The rewritten file keeps its length, so it still opens and is logged as a cache hit. The
      // damage appears while the bundle loads, which is what sets off the second download.
      const Bytes bad = Corrupt(fs::ReadAllBytes(entry.path()));
      std::ofstream(entry.path(), std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(bad.data()), std::streamsize(bad.size()));
    }
  };
  // Replaces the valid body that Reset put under the same path; the URL stays the same.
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
         // A blank persistent path makes TryGetBundleCachePath return nothing, so the download has
         // no file to go to and is kept in memory.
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
         // The file lies outside the persistent folder, so the empty file list proves that no copy
         // was cached.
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
         // The bundle comes out of this archive and not from the server, which is why the row
         // expects a cached file but no request.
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
         // Priming needs the valid body, so the damaged one is served afterwards. The cached copy
         // is deleted, its replacement fails verification, and the single request shows that the
         // retry is not repeated.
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
         // The transfer itself fails here, so the stage is "download" and the container checks,
         // which would report "download-callback", are not reached.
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
         // Another failure of the transfer; the status has to appear in the error text so that the
         // cause can be read from it.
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

  // Each row resets, prepares, installs and loads in that order. Prepare may change the platform
  // or the folders that Install and the load then use, and it yields the id that goes into the
  // catalog.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    const std::string internal_id = row.prepare(*this);
    // Drops what the preparation logged, so the stages belong to the load being tested.
    log_.Clear();
    Install(internal_id, row.configure);
    Loaded loaded = LoadByAddress();
    if (row.error.empty()) {
      // A wrong status ends the whole test and not just this row, because the result read next
      // would not exist.
      ASSERT_EQ(loaded.main.Status(), AsyncOperationStatus::Succeeded)
          << host::ErrorText(loaded.main.OperationException());
      EXPECT_EQ(loaded.main.Result()->text(), "main config");
      ASSERT_EQ(loaded.blob.Status(), AsyncOperationStatus::Succeeded);
      // The blob covers several chunks, so its full length shows that decryption went on past the
      // first of them.
      EXPECT_EQ(loaded.blob.Result()->bytes().size(), 20'000u);
    } else {
      // Checked on the first asset alone; the error comes from the bundle that both depend on.
      ASSERT_EQ(loaded.main.Status(), AsyncOperationStatus::Failed);
      EXPECT_THAT(host::ErrorText(loaded.main.OperationException()),
                  ::testing::HasSubstr(row.error));
    }
    EXPECT_EQ(Stages(), row.stages);
    EXPECT_EQ(Files(), row.files);
    EXPECT_EQ(server_.RequestCount(kBundlePath), row.server_requests);
    // Given back before the next Reset tears the asset system down.
    Release(loaded);
  }
}

TEST_F(EncryptedBundleProviderTest, AnAssetLoadedByAddressCanBeWaitedForSynchronously) {
  // The delay makes sure the download is still running when the wait begins, so the wait has to
  // finish it and not merely find it done.
  server_.SetFault(kBundlePath, {.delay = std::chrono::milliseconds(50)});
  Install(server_.Url(kBundlePath));
  log_.Clear();
  TextHandle main = Assets::LoadAssetAsync<assets::TextAsset>("Config/Main");
  ASSERT_TRUE(main.WaitForCompletion());  // no frame runs
  ASSERT_EQ(main.Status(), AsyncOperationStatus::Succeeded)
      << host::ErrorText(main.OperationException());
  EXPECT_EQ(main.Result()->text(), "main config");
  // The stages are those of an ordinary asynchronous download: waiting skips neither the
  // verification nor the commit.
  EXPECT_THAT(Stages(),
              ::testing::ElementsAre(started_, "Bundle cache committed validation=full",
                                     "Bundle load completed", "Bundle dependency handed off"));
  Assets::Release(main);
}

// --- The provider alone, through a resource manager of its own ---

class EncryptedBundleProviderUnitTest : public EncryptedBundleProviderTest {
 public:
  using BundleHandle = assets::AsyncOperationHandle<std::shared_ptr<assets::IAssetBundleResource>>;

  // The provider is initialised and registered by hand, without a catalog. It is left
  // unconfigured, so each test chooses its own key, epoch and versions.
  void SetUp() override {
    EncryptedBundleProviderTest::SetUp();
    provider_->Initialize(kProviderId, {});
    rm_.AddProvider(provider_);
  }
  void TearDown() override {
    // Loaded bundles have to go before the base class resets the engine under them. IsValid passes
    // over handles that a test has already released.
    for (auto& handle : handles_)
      if (handle.IsValid()) rm_.Release(handle);
    EncryptedBundleProviderTest::TearDown();
  }
  // The id and the hash both enter the cache path. Provide and CachePath share the default "h1",
  // and that is why CachePath can foretell where a provided bundle is stored.
  static assets::LocationPtr Location(std::string internal_id, std::string hash = "h1",
                                      std::int32_t timeout = 0) {
    return std::make_shared<assets::ResourceLocation>(
        std::move(internal_id), kProviderId, "main", std::string(assets::asset_types::AssetBundle),
        std::vector<assets::LocationPtr>{},
        assets::AssetBundleRequestOptions{"main", std::move(hash), 0, timeout, 0});
  }
  BundleHandle Provide(std::string internal_id, std::int32_t timeout = 0) {
    // A copy of the handle is kept so that TearDown can release it; tests need not do so
    // themselves.
    handles_.push_back(rm_.ProvideResource<assets::IAssetBundleResource>(
        Location(std::move(internal_id), "h1", timeout)));
    return handles_.back();
  }
  // The URL is passed as the internal id too, as Provide does for a bundle on the server. A
  // disabled cache comes back as an empty string.
  std::string CachePath(std::string_view url, std::string hash = "h1") const {
    return provider_->TryGetBundleCachePath(*Location(std::string(url), std::move(hash)), url)
        .value_or("");
  }
  // The first GetAssetBundle call writes the hand-off line, so tests that expect this stage call
  // TextOf before they compare the stages.
  static std::string TextOf(const BundleHandle& handle) {
    auto bundle = handle.Result()->GetAssetBundle();
    return bundle ? bundle->LoadTextAsset("Config/Main")->text() : "";
  }

  assets::ResourceManager rm_;
  // One provider serves the whole test. Reset does not touch it, so its configuration carries over
  // from row to row unless it is set again.
  std::shared_ptr<Provider> provider_ = std::make_shared<Provider>();
  std::vector<BundleHandle> handles_;
};

TEST_F(EncryptedBundleProviderUnitTest, ConfigureCopiesTheKeyAndClearConfigurationWipesIt) {
  // One byte short of the required 32, which has to leave the provider without any key.
  EXPECT_THAT(test::ErrorOf([&] { provider_->Configure(Bytes(31, 1), kEpoch, kVersion); }),
              ::testing::HasSubstr("Encrypted AssetBundle Provider master key is invalid."));
  EXPECT_FALSE(provider_->IsConfigured());

  // An epoch of 0 keeps the key but accepts nothing, so every container is refused.
  EXPECT_EQ(test::ErrorOf([&] { provider_->Configure(MasterKey(), 0, kVersion); }),
            "InvalidOperationException: Encrypted AssetBundle Provider is not configured for a "
            "resource version.");
  // IsConfigured answers for the key alone; the empty version list is what makes the provider
  // refuse containers in this state.
  EXPECT_TRUE(provider_->IsConfigured());
  EXPECT_TRUE(provider_->ResourceVersions().empty());

  // A separate copy, because it is overwritten below and MasterKey() is shared by all tests.
  Bytes key = MasterKey();
  // The blanks round the version are trimmed: "  1.2.0 " is stored as "1.2.0".
  provider_->Configure(key, kEpoch, "  1.2.0 ");
  std::fill(key.begin(), key.end(), 0);  // the provider holds its own copy
  EXPECT_THAT(provider_->ResourceVersions(), ::testing::ElementsAre("1.2.0"));
  EXPECT_THROW(provider_->AddResourceVersion(" "), host::InvalidOperationException);
  provider_->AddResourceVersion("1.3.0");
  // Adding the same version twice leaves one entry. A duplicate would otherwise change the joined
  // text behind the cache folder's name.
  provider_->AddResourceVersion("1.3.0");
  EXPECT_THAT(provider_->ResourceVersions(), ::testing::ElementsAre("1.2.0", "1.3.0"));

  // An actual load proves the point of the zeroed key: decryption still works, so the provider
  // does not refer to the caller's buffer.
  BundleHandle loaded = Provide(server_.Url(kBundlePath));
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return loaded.IsDone(); }));
  EXPECT_EQ(TextOf(loaded), "main config");

  provider_->ClearConfiguration();
  EXPECT_FALSE(provider_->IsConfigured());
  EXPECT_EQ(provider_->KeyEpoch(), 0);
  log_.Clear();
  // Nothing is served under this path and nothing needs to be, because the refusal comes before
  // any request.
  BundleHandle refused = Provide(server_.Url("/other.bundle"));
  ASSERT_TRUE(refused.IsDone());  // at once, without a line
  EXPECT_EQ(host::ErrorText(refused.OperationException()),
            "InvalidOperationException: Encrypted AssetBundle Provider is not configured.");
  EXPECT_TRUE(Stages().empty());
}

TEST_F(EncryptedBundleProviderUnitTest, ARequestUsesTheConfigurationWhenItOpensTheStream) {
  provider_->Configure(MasterKey(), kEpoch, kVersion);
  // Keeps the reply back long enough for the second Configure to happen first; no frame runs in
  // between either.
  server_.SetFault(kBundlePath, {.delay = std::chrono::milliseconds(200)});
  BundleHandle handle = Provide(server_.Url(kBundlePath));
  // The coordinator moves to another epoch while the download runs.
  provider_->Configure(MasterKey(), kEpoch + 1, kVersion);
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return handle.IsDone(); }));
  // The served header says epoch 3 while the provider now stands at 4, so the stream is refused
  // although the epochs agreed when the request began.
  EXPECT_THAT(host::ErrorText(handle.OperationException()),
              ::testing::HasSubstr("profile metadata does not match"));
  EXPECT_THAT(Stages(), ::testing::Contains("Bundle request failed stage=download-callback"));
  // Neither the refused download nor its temporary file may stay behind.
  EXPECT_TRUE(Files().empty());
}

TEST_F(EncryptedBundleProviderUnitTest, CacheFilesAreAddressedByEverythingThatIdentifiesThem) {
  // Before any configuration the version set is empty, and the fixed word is hashed in its place.
  EXPECT_EQ(provider_->GetCacheVersionKey(), "b23a6a8439c0dde5515893e7c90c1e32");  // "unknown"
  provider_->Configure(MasterKey(), kEpoch, kVersion);
  EXPECT_EQ(provider_->GetCacheVersionKey(), "9f77034b1eb57d24f21ac7deb65c9cc9");
  const std::string url = server_.Url(kBundlePath);
  const std::string path = CachePath(url);
  EXPECT_THAT(path,
              ::testing::StartsWith(
                  (Persistent() / "ResourceSecurity/Bundle/pc/9f77034b1eb57d24f21ac7deb65c9cc9/")
                      .string()));
  // 64 hex digits of the file key plus the 5 characters of ".rsbd".
  EXPECT_EQ(std::filesystem::path(path).filename().string().size(), 69u);
  EXPECT_THAT(path, ::testing::EndsWith(".rsbd"));
  // Removing those 5 characters leaves the folder and the key, so the temporary file differs from
  // its target in the extension alone.
  EXPECT_EQ(Provider::CreateTemporaryCachePath(path), path.substr(0, path.size() - 5) + ".tmp");
  EXPECT_EQ(CachePath(url), path);           // stable
  EXPECT_NE(CachePath(url, "h2"), path);     // another bundle hash
  EXPECT_NE(CachePath(url + "?v=2"), path);  // another URL

  provider_->AddResourceVersion("1.3.0");  // ordinal order, joined with "|"
  EXPECT_EQ(provider_->GetCacheVersionKey(), "419ca96157d91189c21ee204552fe04b");
  // The version key is part of the hashed material as well, so the file name changes together with
  // the folder.
  EXPECT_NE(CachePath(url), path);

  // A blank persistent folder disables the cache, which CachePath shows as an empty string.
  fs::SetPersistentDataPath({});
  EXPECT_EQ(CachePath(url), "");
}

TEST_F(EncryptedBundleProviderUnitTest, AndroidPathsStayWithinTheirBudget) {
  Application::SetPlatform(RuntimePlatform::Android);
  provider_->Configure(MasterKey(), kEpoch, kVersion);
  const std::string url = server_.Url(kBundlePath);
  // The normal sample is the persistent folder plus 129 bytes, the compact one plus 73.
  auto folder_of = [](std::size_t length) {
    // Pads with single-byte characters, so length and UTF-8 byte count are equal. The folder is
    // not created, since the cases test how paths are computed and not how files are written.
    std::string folder = "/tmp/";
    folder += std::string(length - folder.size(), 'p');
    return folder;
  };
  struct Case {
    std::size_t persistent_length;
    const char* folder;  // "normal", "compact" or the error
  };
  // The 129 bytes are 28 for "/ResourceSecurity/Bundle/pc/", 32 for the version key, 1 for a
  // slash, 64 for the file key and 4 for ".tmp". The 73 are 5 for "/RSB/", 64 and 4. So 110 + 129
  // = 239 still fits, 166 + 73 = 239 is the last compact fit, and 167 gives 296 and 240, both
  // refused.
  const Case cases[] = {
      {110, "normal"},   // 239 bytes: within
      {111, "compact"},  // 240: not within
      {166, "compact"},
      {167,
       "Encrypted AssetBundle cache path exceeds Android limit. normalBytes=296, "
       "compactBytes=240, budget=240"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.persistent_length);
    const std::string persistent = folder_of(c.persistent_length);
    fs::SetPersistentDataPath(persistent);
    // The text is empty when nothing was thrown, which the first two branches rely on.
    const std::string error = test::ErrorOf([&] { CachePath(url); });
    if (std::string_view(c.folder) == "normal") {
      EXPECT_EQ(error, "");
      EXPECT_THAT(CachePath(url), ::testing::StartsWith(persistent + "/ResourceSecurity/Bundle/"));
    } else if (std::string_view(c.folder) == "compact") {
      EXPECT_EQ(error, "");
      // The file's parent is the compact folder itself, with no platform or version level between
      // them.
      EXPECT_EQ(std::filesystem::path(CachePath(url)).parent_path().string(), persistent + "/RSB");
    } else {
      EXPECT_EQ(error, std::string("InvalidDataException: ") + c.folder);
      log_.Clear();
      // The same error has to come out of a whole request. It is not turned into a load without a
      // cache, as other path failures are.
      BundleHandle handle = Provide(url);
      ASSERT_TRUE(handle.IsDone());  // at once, with that error and no line
      EXPECT_EQ(host::ErrorText(handle.OperationException()), error);
      EXPECT_TRUE(Stages().empty());
    }
  }
  // The separate check must agree with the choice of folder on the limit: 239 bytes pass and 240
  // do not.
  EXPECT_NO_THROW(Provider::EnsureAndroidTemporaryPathWithinBudget(std::string(239, 'a')));
  EXPECT_EQ(test::ErrorOf(
                [] { Provider::EnsureAndroidTemporaryPathWithinBudget(std::string(240, 'a')); }),
            "InvalidDataException: Encrypted AssetBundle temporary path exceeds Android limit. "
            "bytes=240, budget=240");
}

TEST_F(EncryptedBundleProviderUnitTest, ACachedFileThatFailsItsOpeningChecksIsDeletedAndFetched) {
  provider_->Configure(MasterKey(), kEpoch, kVersion);
  const std::string url = server_.Url(kBundlePath);
  const std::string path = CachePath(url);
  Bytes truncated = Container();
  // One missing byte leaves the header readable but breaks the length it promises, so the file
  // fails before any decryption.
  truncated.pop_back();
  fs::CreateDirectories(std::filesystem::path(path).parent_path());
  // Planted at the very path the request will compute, so it is found as a cached copy.
  fs::WriteAtomic(path, truncated);
  BundleHandle handle = Provide(url);
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return handle.IsDone(); }));
  EXPECT_EQ(TextOf(handle), "main config");
  EXPECT_TRUE(log_.Contains("[ResourceSecurity.Provider] Bundle cache invalidated. file=" +
                            std::filesystem::path(path).filename().string() +
                            ", exception=InvalidDataException"));
  EXPECT_THAT(Stages(), ::testing::Contains("Bundle cache committed validation=full"));
  // The container is one byte longer than the planted file, so this shows that the file now there
  // is the downloaded one.
  EXPECT_EQ(fs::ReadAllBytes(path).size(), truncated.size() + 1);
  // A copy that does not open counts as a miss, so the bundle is fetched once and the retry for
  // corrupt copies is not involved.
  EXPECT_EQ(server_.RequestCount(kBundlePath), 1u);
}

TEST_F(EncryptedBundleProviderUnitTest, ALocalFileThatDoesNotOpenIsFetchedIntoMemory) {
  provider_->Configure(MasterKey(), kEpoch, kVersion);
  const auto path = temp_ / "local" / "main.bundle";
  fs::CreateDirectories(path.parent_path());
  // The file is complete and has the right length; the epoch in its header is what makes the
  // stream refuse it.
  fs::WriteAtomic(path, Container(kEpoch + 1));
  BundleHandle handle = Provide(path.string());
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return handle.IsDone(); }));
  // Fetching the same file into memory brings back the same header, so the second attempt fails
  // too, this time when the bundle is started.
  EXPECT_EQ(handle.Status(), AsyncOperationStatus::Failed);
  EXPECT_TRUE(log_.Contains(
      "[ResourceSecurity.Provider] Local encrypted Bundle stream unavailable. file=main.bundle, "
      "exception=InvalidDataException"));
  EXPECT_TRUE(log_.Contains("persistentCache=disabled"));
  EXPECT_THAT(Stages(),
              ::testing::ElementsAre(started_, "Local encrypted Bundle stream unavailable",
                                     "Bundle bytes received",
                                     "Bundle request failed stage=assetbundle-start"));
  EXPECT_TRUE(fs::FileExists(path));  // left alone
}

TEST_F(EncryptedBundleProviderUnitTest, ATimeOutFailsTheDownloadAndLeavesNoTemporaryFile) {
  provider_->Configure(MasterKey(), kEpoch, kVersion);
  // The reply comes far later than the timeout of the request below, so the timeout ends the
  // transfer.
  server_.SetFault(kBundlePath, {.delay = std::chrono::milliseconds(3000)});
  BundleHandle handle = Provide(server_.Url(kBundlePath), 1);
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return handle.IsDone(); }));
  EXPECT_THAT(host::ErrorText(handle.OperationException()),
              ::testing::HasSubstr("Encrypted AssetBundle request failed. name=main.bundle"));
  EXPECT_THAT(Stages(), ::testing::ElementsAre(started_, "Bundle request failed stage=download"));
  // The download was meant for the cache, so its temporary file has to be removed on this path as
  // well.
  EXPECT_TRUE(Files().empty());
}

TEST_F(EncryptedBundleProviderUnitTest, ASynchronousWaitCompletesTheRequestExactlyOnce) {
  struct Row {
    const char* name;
    // Prepares the world and returns the bundle's internal id.
    std::function<std::string(EncryptedBundleProviderUnitTest&)> prepare;
    // Runs the main thread's posted work (the download's end) before the wait, without a frame.
    bool download_finished_first = false;
    std::vector<std::string> stages;
  };
  auto jar = [](EncryptedBundleProviderUnitTest& t) {
    Application::SetPlatform(RuntimePlatform::Android);
    corvane::testing::WriteZipPackage(t.temp_ / "base.apk",
                                      {{"assets/aa/main.bundle", Container(), false}});
    return t.JarUrl();
  };
  // Loads the bundle once (asynchronously) so it is in the cache, then forgets the lines.
  auto primed = [](EncryptedBundleProviderUnitTest& t, bool corrupt) {
    const std::string url = t.server_.Url(kBundlePath);
    BundleHandle first = t.Provide(url);
    EXPECT_TRUE(corvane::testing::RunFramesUntil([&] { return first.IsDone(); }));
    // Gives the first load back, so that the row's own request starts anew and the cached file is
    // free to be rewritten.
    t.rm_.Release(first);
    if (corrupt) {
      const std::string path = t.CachePath(url);
      // The length stays the same, so the copy opens as a hit and fails later, while the wait is
      // finishing the load.
      fs::WriteAtomic(path, Corrupt(fs::ReadAllBytes(path)));
    }
    t.log_.Clear();
    t.server_.ClearRequests();
    return url;
  };
  const std::string committed = "Bundle cache committed validation=full";
  const std::string completed = "Bundle load completed";
  const std::string handed = "Bundle dependency handed off";
  const Row rows[] = {
      {"http download in flight",
       [](auto& t) {
         // Long enough for the wait to begin while the transfer is still running.
         t.server_.SetFault(kBundlePath, {.delay = std::chrono::milliseconds(100)});
         return t.server_.Url(kBundlePath);
       },
       false,
       {started_, committed, completed, handed}},
      // Waited on synchronously, a jar download is verified in full before it is cached.
      {"jar download in flight", jar, false, {started_, committed, completed, handed}},
      {"jar download already finished", jar, true, {started_, committed, completed, handed}},
      {"cache hit: the wait finishes the load",
       [&](auto& t) { return primed(t, false); },
       false,
       {started_, "Bundle cache hit", completed, handed}},
      {"corrupt cached copy: the wait downloads it again",
       [&](auto& t) { return primed(t, true); },
       false,
       {started_, "Bundle cache hit", committed, completed, handed}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();
    // Has to come before the preparation, because the priming rows load a bundle through this
    // provider.
    provider_->Configure(MasterKey(), kEpoch, kVersion);
    const std::string internal_id = row.prepare(*this);
    log_.Clear();
    // Taken after the preparation, so requests made for priming do not count towards the row.
    const std::size_t requests_before = server_.RequestCount(kBundlePath);
    BundleHandle handle = Provide(internal_id);
    // Even a cache hit must not complete inside the call, or there would be nothing left for the
    // wait to do.
    EXPECT_FALSE(handle.IsDone());
    if (row.download_finished_first) {
      // Blocks until the end of the download has been posted to this thread, for 10 seconds at
      // most, and then runs it without a frame.
      ASSERT_TRUE(host::tasks::Scheduler::WaitForPosted(std::chrono::steady_clock::now() +
                                                        std::chrono::seconds(10)));
      host::tasks::Scheduler::RunPosted();
      EXPECT_FALSE(handle.IsDone());  // the completion callback has not run yet
    }
    ASSERT_TRUE(handle.WaitForCompletion());
    ASSERT_EQ(handle.Status(), AsyncOperationStatus::Succeeded)
        << host::ErrorText(handle.OperationException());
    EXPECT_EQ(TextOf(handle), "main config");
    // The asynchronous completions that the wait overtook change nothing.
    corvane::testing::RunFrames(3);
    EXPECT_EQ(Stages(), row.stages);
    // Had a late completion finished the request again, this line would have been logged twice.
    EXPECT_EQ(log_.Count(completed), 1u);
    EXPECT_EQ(Files(), kCached);  // no temporary file left
    // The expected count follows from the beginning of the row's name, so a new row that needs no
    // request must start with "jar" or "cache hit".
    EXPECT_EQ(server_.RequestCount(kBundlePath) - requests_before,
              std::string_view(row.name).starts_with("jar") ||
                      std::string_view(row.name).starts_with("cache hit")
                  ? 0u
                  : 1u);
    EXPECT_EQ(handle.Status(), AsyncOperationStatus::Succeeded);
    rm_.Release(handle);
  }
}

TEST_F(EncryptedBundleProviderUnitTest, AWaitThatRunsOutLeavesTheRequestToFinishAsynchronously) {
  provider_->Configure(MasterKey(), kEpoch, kVersion);
  // 300 ms against a wait limit of 20 ms lets the wait run out well before the reply arrives.
  server_.SetFault(kBundlePath, {.delay = std::chrono::milliseconds(300)});
  BundleHandle handle = Provide(server_.Url(kBundlePath));
  assets::detail::Operation::SetWaitTimeoutForTest(std::chrono::milliseconds(20));
  EXPECT_FALSE(handle.WaitForCompletion());  // the download is still in flight
  // The limit is global to all operations, so it is reset straight after the one wait that needs
  // it.
  assets::detail::Operation::SetWaitTimeoutForTest({});
  EXPECT_FALSE(handle.IsDone());
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return handle.IsDone(); }));
  EXPECT_EQ(TextOf(handle), "main config");
  // The usual stages and a single request show that the expired wait neither dropped the download
  // nor started a second one.
  EXPECT_THAT(Stages(),
              ::testing::ElementsAre(started_, "Bundle cache committed validation=full",
                                     "Bundle load completed", "Bundle dependency handed off"));
  EXPECT_EQ(server_.RequestCount(kBundlePath), 1u);
}

TEST_F(EncryptedBundleProviderUnitTest, TheResourceHandsOffOnceAndReleaseUnloadsIt) {
  provider_->Configure(MasterKey(), kEpoch, kVersion);
  BundleHandle handle = Provide(server_.Url(kBundlePath));
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return handle.IsDone(); }));
  auto resource = handle.Result();
  // The bundle is held here so that its state can still be asked for after the handle is released.
  auto bundle = resource->GetAssetBundle();
  // Repeated calls must add no further hand-off line, which the count of 1 below verifies.
  resource->GetAssetBundle();
  resource->GetAssetBundle();
  EXPECT_EQ(
      log_.Count("[ResourceSecurity.Provider] Bundle dependency handed off. name=main.bundle, "
                 "bundleNull=false, assetCount=3"),
      1u);
  EXPECT_TRUE(
      log_.Contains("Bundle load completed. name=main.bundle, assetCount=3, "
                    "assetNames=Config/Main|Data/Blob|Text/Hello"));
  provider_->Release(*Location("x"), std::any(42));  // not a resource: ignored
  EXPECT_TRUE(bundle->IsLoaded());
  // Releasing the handle unloads the bundle even though this test still holds a pointer to it.
  rm_.Release(handle);
  EXPECT_FALSE(bundle->IsLoaded());
}

TEST_F(EncryptedBundleProviderUnitTest, CommitReplacesOrMovesAndRemovesTheDownloadOnFailure) {
  const std::string folder = (temp_ / "c").string();
  const std::string cache = folder + "/k.rsbd";
  const std::string download = folder + "/k.tmp";
  fs::CreateDirectories(folder);
  fs::WriteAtomic(download, std::string_view("one"));
  Provider::CommitCacheFile(download, cache);  // moved
  EXPECT_EQ(AsText(fs::ReadAllBytes(cache)), "one");
  fs::WriteAtomic(download, std::string_view("two"));
  Provider::CommitCacheFile(download, cache);  // replaced
  EXPECT_EQ(AsText(fs::ReadAllBytes(cache)), "two");
  EXPECT_FALSE(fs::FileExists(download));

  // The cached file exists by now, so the commit takes its Replace branch, and that is the
  // operation the hook makes fail.
  fs::WriteAtomic(download, std::string_view("three"));
  fs::SetFaultHookForTest([](fs::Op op, const fs::Path&) {
    if (op == fs::Op::Replace) throw host::IOException("disk full");
  });
  EXPECT_THROW(Provider::CommitCacheFile(download, cache), host::IOException);
  // The hook would otherwise stay installed for whatever runs next.
  fs::SetFaultHookForTest({});
  // A failed commit removes the download and leaves the earlier cached content, "two", in place.
  EXPECT_FALSE(fs::FileExists(download));
  EXPECT_EQ(AsText(fs::ReadAllBytes(cache)), "two");
  EXPECT_EQ(test::ErrorOf([] { Provider::CommitCacheFile("", "x"); }),
            "InvalidDataException: Encrypted AssetBundle cache paths are invalid.");
  // Without a slash the target has an empty folder part, so it is refused before anything is
  // created.
  EXPECT_EQ(test::ErrorOf([] { Provider::CommitCacheFile("a.tmp", "b.rsbd"); }),
            "InvalidDataException: Encrypted AssetBundle cache directory is empty.");
}

TEST(ProviderRequestStateTest, EachStageIsClaimedOnce) {
  // No provider or real handle is needed, because the calls below use just the state's own flags
  // and its pending stream.
  Provider::ProviderRequestState state(nullptr, host::assets::ProvideHandle(nullptr), "b",
                                       std::nullopt, std::nullopt);
  // The first caller gets true and later ones false, which lets a synchronous wait and the
  // asynchronous callback compete without both handling one download.
  EXPECT_TRUE(state.TryBeginDownloadProcessing());
  EXPECT_FALSE(state.TryBeginDownloadProcessing());
  state.ResetDownloadProcessing();  // the cache retry downloads again
  EXPECT_TRUE(state.TryBeginDownloadProcessing());
  // Finalisation has a flag of its own, so claiming the download does not use it up.
  EXPECT_TRUE(state.TryBeginBundleFinalization());
  EXPECT_FALSE(state.TryBeginBundleFinalization());
  EXPECT_FALSE(state.IsCacheRetryStarted());
  EXPECT_TRUE(state.TryBeginCacheRetry());
  EXPECT_FALSE(state.TryBeginCacheRetry());
  EXPECT_TRUE(state.IsCacheRetryStarted());
  // A real stream is used because the last check has to see whether it was closed.
  auto stream = std::make_shared<EncryptedAssetBundleReadStream>(
      std::make_unique<host::MemoryStream>(Container()), MasterKey(), kEpoch, kVersion);
  state.SetPendingStream(stream);
  // Taking the stream also empties the slot, so whoever takes it must close it.
  EXPECT_EQ(state.TakePendingStream(), stream);
  EXPECT_EQ(state.TakePendingStream(), nullptr);  // exactly one owner
  state.SetPendingStream(stream);
  // A stream that nobody took is closed by the state, which shows in CanRead turning false.
  state.DisposePendingStream();
  EXPECT_FALSE(stream->CanRead());
}

}  // namespace
}  // namespace corvane::security
