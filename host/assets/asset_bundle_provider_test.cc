/*
 * Drives the provider through a real ResourceManager, with bundles from a temporary folder and
 * from a local HTTP server. Each test builds a location, asks for its resource, then either runs
 * frames or waits synchronously, and checks the handle's status, text or error. The fixture writes
 * the same one-entry bundle to memory and to disk, so local and remote loads expect the same text.
 */
#include "host/assets/asset_bundle_provider.h"

#include <gtest/gtest.h>

#include "host/assets/asset_bundle_writer.h"
#include "host/assets/test_support.h"
#include "host/http/url.h"
#include "testing/frame_driver.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"

namespace corvane::host::assets {
namespace {

using BundleHandle = AsyncOperationHandle<std::shared_ptr<IAssetBundleResource>>;

class AssetBundleProviderTest : public test::AssetsTest {
 protected:
  void SetUp() override {
    AssetsTest::SetUp();
    rm_.AddProvider(provider_);
    bytes_ = AssetBundleWriter().AddText("hello", "world").ToBytes();
    // The spaces matter: a URL cannot hold them literally, so the file URL form has to be
    // converted back to reach this path.
    file_ = temp_.path() / "dir with space" / "a.bundle";
    AssetBundleWriter().AddText("hello", "world").WriteTo(file_);
  }

  BundleHandle Load(std::string internal_id, AssetBundleRequestOptions options = {}) {
    auto location = std::make_shared<ResourceLocation>(
        std::move(internal_id), provider_->ProviderId(), "a", "IAssetBundleResource",
        std::vector<LocationPtr>{}, options);
    return rm_.ProvideResource<IAssetBundleResource>(location);
  }

  static std::string TextOf(const BundleHandle& handle) {
    auto bundle = handle.Result()->GetAssetBundle();
    return bundle ? bundle->LoadTextAsset("hello")->text() : "";
  }

  ResourceManager rm_;
  std::shared_ptr<AssetBundleProvider> provider_ = std::make_shared<AssetBundleProvider>();
  std::vector<std::uint8_t> bytes_;
  std::filesystem::path file_;
};

TEST_F(AssetBundleProviderTest, LoadsLocalFilesByPathOrFileUrl) {
  for (const std::string& id : {file_.string(), http::ToFileUrl(file_)}) {
    BundleHandle handle = Load(id);
    // Opening the file happens during the request, but the load itself waits for the next frame.
    EXPECT_FALSE(handle.IsDone()) << id;
    corvane::testing::RunFrames(1);
    ASSERT_EQ(handle.Status(), AsyncOperationStatus::Succeeded) << id;
    EXPECT_EQ(TextOf(handle), "world");
    // A reference of the test's own, so that the bundle can still be asked about after the release
    // has unloaded it.
    auto bundle = handle.Result()->GetAssetBundle();
    rm_.Release(handle);
    EXPECT_FALSE(bundle->IsLoaded());  // released: unloaded with its stream
  }
}

TEST_F(AssetBundleProviderTest, ASynchronousWaitFinishesALocalLoadAtOnce) {
  BundleHandle handle = Load(file_.string());
  EXPECT_TRUE(handle.WaitForCompletion());
  EXPECT_EQ(TextOf(handle), "world");
}

TEST_F(AssetBundleProviderTest, UsesTheInternalIdTransform) {
  rm_.SetInternalIdTransformFunc([this](const LocationPtr& location) {
    std::string id = location->InternalId();
    // Replaces the six characters of the placeholder, so "{Root}/a.bundle" becomes the path of the
    // fixture's file.
    return id.replace(id.find("{Root}"), 6, file_.parent_path().string());
  });
  BundleHandle handle = Load("{Root}/a.bundle");
  EXPECT_TRUE(handle.WaitForCompletion());
  EXPECT_EQ(TextOf(handle), "world");
}

TEST_F(AssetBundleProviderTest, DownloadsOverHttp) {
  corvane::testing::HttpServer server;
  server.Serve("/a.bundle", std::string(bytes_.begin(), bytes_.end()));
  BundleHandle handle = Load(server.Url("/a.bundle?token=secret"), {"a", "", 0, 5, 0});
  EXPECT_FALSE(handle.IsDone());
  // The wait runs the download's end on the main thread, then finishes the load: no frame runs.
  EXPECT_TRUE(handle.WaitForCompletion());
  ASSERT_EQ(handle.Status(), AsyncOperationStatus::Succeeded);
  EXPECT_EQ(TextOf(handle), "world");
  // Waiting finishes the download already under way and does not send a second request.
  EXPECT_EQ(server.RequestCount("/a.bundle"), 1u);
}

TEST_F(AssetBundleProviderTest, FailsWithWhatWentWrong) {
  corvane::testing::HttpServer server;
  server.Serve("/junk.bundle", "not a bundle");
  corvane::testing::LogCapture log;
  struct Case {
    std::string id;
    std::string error;
  };
  const std::string missing = (temp_.path() / "missing.bundle").string();
  // Each case fails at a different step: the 404 in Downloaded, the junk body in Loaded, and the
  // missing file when Provide opens its stream. The first expected text has no query, although the
  // requested URL has one.
  const Case cases[] = {
      {server.Url("/none.bundle?token=secret"),
       "InvalidOperationException: Asset bundle download failed. url=" +
           server.Url("/none.bundle") + ", error=HTTP/1.1 404 Not Found"},
      {server.Url("/junk.bundle"),
       "InvalidDataException: Unable to load the asset bundle. url=" + server.Url("/junk.bundle")},
      {missing, "FileNotFoundException: Could not find file '" + missing + "'."},
  };
  for (const Case& c : cases) {
    BundleHandle handle = Load(c.id);
    // A download takes no fixed number of frames, so this runs until the handle is done.
    ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return handle.IsDone(); })) << c.id;
    EXPECT_EQ(handle.Status(), AsyncOperationStatus::Failed);
    EXPECT_EQ(ErrorText(handle.OperationException()), c.error);
    rm_.Release(handle);
  }
}

// The handle is released before the frame in which the load would finish, so the completion
// arrives with no one holding the result. Loading the same file again must still work afterwards.
TEST_F(AssetBundleProviderTest, ABundleLoadedAfterItsReleaseIsUnloaded) {
  BundleHandle handle = Load(file_.string());
  rm_.Release(handle);
  corvane::testing::RunFrames(2);  // the load finishes; nobody takes it
  BundleHandle again = Load(file_.string());
  EXPECT_TRUE(again.WaitForCompletion());
  EXPECT_EQ(TextOf(again), "world");
}

}  // namespace
}  // namespace corvane::host::assets
