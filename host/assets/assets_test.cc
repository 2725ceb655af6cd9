/*
 * Drives the asset facade from end to end against a real catalog and bundles written to the
 * runtime folder, with one bundle also served over HTTP. Most tests write the packaged files
 * first, start a load, instantiation or download, and run frames until its handle is done. The
 * first such call starts the initialisation, so the files must exist before it. Later sections
 * follow reference counts down to the unloading of a bundle and pin the error texts for a missing
 * catalog, unknown keys and absent providers.
 */
#include "host/assets/assets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/assets/asset_bundle_writer.h"
#include "host/assets/dynamic_resource_locator.h"
#include "host/assets/test_support.h"
#include "host/assets/text_asset.h"
#include "host/engine/component_registry.h"
#include "host/engine/transform.h"
#include "testing/frame_driver.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"

namespace corvane::host::assets {
namespace {

using corvane::testing::RunFramesUntil;
using test::ErrorOf;

class Caption : public engine::ComponentOf<Caption>, public ITemplateFields {
 public:
  // Copies the "text" field of the template into the component. A template without that field
  // gives an empty text and no error.
  void ApplyTemplateFields(const nlohmann::json& fields) override {
    text = fields.value("text", std::string());
  }
  std::string text;
};
// Registered during static initialisation, so the name is known before any test runs. It must stay
// equal to the component name used in the template that WritePackaged builds.
const bool kRegistered = engine::ComponentRegistry::Register<Caption>("AssetsTest.Caption");

constexpr char kView[] = "Local/StartUp/LoadingView";

class AssetsFacadeTest : public test::AssetsTest {
 protected:
  void SetUp() override {
    AssetsTest::SetUp();
    // The packaged catalog names its bundle under a versioned folder; the route's transform
    // puts the version in.
    Assets::SetInternalIdTransformFunc([](const LocationPtr& location) {
      std::string id = location ? location->InternalId() : std::string();
      // 7 is the length of "version". For example "bundles/version/startup.bundle" becomes
      // "bundles/1.0.0/startup.bundle". The search goes on from the replaced place and ends,
      // because the inserted text does not contain the word again.
      for (auto at = id.find("version"); at != std::string::npos; at = id.find("version", at))
        id.replace(at, 7, "1.0.0");
      return id;
    });
  }

  // The packaged runtime folder with its catalog and one bundle; `extra` may add locations.
  void WritePackaged(const std::function<void(ContentCatalogData&)>& extra = {}) {
    TemplateNode view{"LoadingView",
                      true,
                      true,
                      {{"AssetsTest.Caption", {{"text", "Loading"}}}},
                      {{"Progress", true, true, {}, {}}}};
    // The bundle goes into the "1.0.0" folder while the catalog below names "version", so a load
    // finds the file only if the transform was applied.
    AssetBundleWriter()
        .AddText("Config/Main", "main config")
        .AddTemplate(kView, view)
        .WriteTo(RuntimeFolder() / "bundles" / "1.0.0" / "startup.bundle");
    ContentCatalogData catalog = ContentCatalogData::CreateDefault();
    catalog.AddBundle("startup", "{RuntimePath}/bundles/version/startup.bundle");
    // The last argument names the bundles the asset depends on. It must match the name given to
    // AddBundle, since loads and dependency downloads follow it.
    catalog.AddBundledAsset("Config/Main", "Config/Main", "TextAsset", {"startup"});
    catalog.AddBundledAsset(kView, kView, "GameObject", {"startup"});
    // Runs before the catalog is written, so the added locations reach the file that the
    // initialisation reads.
    if (extra) extra(catalog);
    catalog.WriteTo(RuntimeFolder() / "catalog.json");
  }

  // The loaded startup bundle, held by a dependency download until `held` is released.
  std::shared_ptr<AssetBundle> HoldBundle(AsyncOperationHandle<std::vector<std::any>>& held) {
    // The key has a single dependency, so element 0 of the result is the startup bundle. The
    // returned pointer only observes it: keeping the pointer does not keep the bundle loaded,
    // which is what lets a test ask IsLoaded after the last release.
    held = Assets::DownloadDependenciesAsync({"Config/Main"});
    EXPECT_TRUE(RunFramesUntil([&] { return held.IsDone(); }));
    auto resource = std::any_cast<std::shared_ptr<IAssetBundleResource>>(held.Result().at(0));
    return resource->GetAssetBundle();
  }
};

TEST_F(AssetsFacadeTest, LoadsATextAssetByAddressFromAPackagedBundle) {
  WritePackaged();
  // The first load starts the standard initialisation and waits for it.
  auto text = Assets::LoadAssetAsync<TextAsset>("Config/Main");
  ASSERT_TRUE(RunFramesUntil([&] { return text.IsDone(); }));
  ASSERT_EQ(text.Status(), AsyncOperationStatus::Succeeded) << ErrorText(text.OperationException());
  EXPECT_EQ(text.Result()->text(), "main config");

  std::vector<std::string> ids;
  for (const auto& locator : Assets::ResourceLocators()) ids.push_back(locator->LocatorId());
  // The order is part of the check: the catalog's locator comes before the dynamic one.
  EXPECT_THAT(ids, ::testing::ElementsAre(std::string(kMainCatalogLocatorId),
                                          std::string(kDynamicLocatorId)));
  // Started once: a later call hands back a done operation with the catalog's locator.
  auto init = Assets::InitializeAsync();
  ASSERT_TRUE(init.IsDone());
  EXPECT_EQ(init.Result()->LocatorId(), kMainCatalogLocatorId);
}

// Handles are views: a load runs to its end with none left, and only Release destroys it.
TEST_F(AssetsFacadeTest, ALoadCompletesAfterItsHandlesAreDropped) {
  WritePackaged();
  std::string text;
  std::weak_ptr<detail::Operation> op;
  {
    auto handle = Assets::LoadAssetAsync<TextAsset>("Config/Main");
    ASSERT_FALSE(handle.IsDone());  // waits for the initialisation
    // A weak pointer, so that the test itself does not keep the operation alive and the last check
    // can see it go.
    op = handle.InternalOp();
    handle.Completed([&text](const AsyncOperationHandle<>& done) {
      auto asset = done.Convert<std::shared_ptr<TextAsset>>().Result();
      // A failed load stores its error text instead, so the wait below ends in both cases and the
      // comparison shows what went wrong.
      text = asset ? asset->text() : ErrorText(done.OperationException());
      // Releasing inside the callback is allowed: the operation holds a reference to itself while
      // it completes, and goes away once that call returns.
      Assets::Release(done);
    });
  }
  ASSERT_TRUE(RunFramesUntil([&] { return !text.empty(); }));
  EXPECT_EQ(text, "main config");
  EXPECT_TRUE(op.expired());
}

TEST_F(AssetsFacadeTest, InstantiatesATemplateUnderItsParent) {
  WritePackaged();
  engine::GameObject* root = engine::GameObject::CreateUI("UIRoot");
  auto handle = Assets::InstantiateAsync(kView, root->transform());
  ASSERT_TRUE(RunFramesUntil([&] { return handle.IsDone(); }));
  ASSERT_EQ(handle.Status(), AsyncOperationStatus::Succeeded)
      << ErrorText(handle.OperationException());
  // The Ref is taken while the handle is valid, and it can still tell whether the object is alive
  // after the release below.
  engine::Ref<engine::GameObject> view = handle.Result();
  ASSERT_TRUE(view.IsAlive());
  EXPECT_FALSE(view->IsTemplate());
  EXPECT_EQ(view->transform()->parent(), root->transform());
  EXPECT_EQ(view->GetComponent<Caption>()->text, "Loading");
  EXPECT_NE(view->transform()->Find("Progress"), nullptr);

  // The root was not made by InstantiateAsync, so there is nothing to release and the call answers
  // false.
  EXPECT_FALSE(Assets::ReleaseInstance(root));
  EXPECT_TRUE(Assets::ReleaseInstance(view.get()));
  // The first release ended the tracking of the instance, so a second one for the same object is
  // refused and does not lower any count twice.
  EXPECT_FALSE(Assets::ReleaseInstance(view.get()));
  EXPECT_FALSE(handle.IsValid());
  // One frame is run so that the destruction of the object has taken effect before the Ref is
  // asked.
  corvane::testing::RunFrames(1);
  EXPECT_FALSE(view.IsAlive());
}

// Four holders need the bundle: two text loads, the dependency download and the instance. They are
// released one by one, and IsLoaded has to stay true until the instance, the last of them, is
// gone.
TEST_F(AssetsFacadeTest, TheLastReferenceReleasesTheBundle) {
  WritePackaged();
  auto first = Assets::LoadAssetAsync<TextAsset>("Config/Main");
  AsyncOperationHandle<std::vector<std::any>> held;
  std::shared_ptr<AssetBundle> bundle = HoldBundle(held);
  ASSERT_NE(bundle, nullptr);
  auto second = Assets::LoadAssetAsync<TextAsset>("Config/Main");
  auto instance = Assets::InstantiateAsync(kView);
  ASSERT_TRUE(
      RunFramesUntil([&] { return first.IsDone() && second.IsDone() && instance.IsDone(); }));
  EXPECT_EQ(first.Result(), second.Result());  // one load behind both

  Assets::Release(first);
  Assets::Release(held);
  EXPECT_TRUE(bundle->IsLoaded());
  Assets::Release(second);
  EXPECT_TRUE(bundle->IsLoaded());  // the instance's template still needs it
  // Read before the release, because the handle is no longer valid afterwards.
  engine::Ref<engine::GameObject> view = instance.Result();
  Assets::ReleaseInstance(view.get());
  // The bundle is unloaded within the release itself; no frame is run in between.
  EXPECT_FALSE(bundle->IsLoaded());
}

// WritePackaged is left out here, so there is no catalog to read. The load is requested while the
// initialisation is still running and has to end with the same error.
TEST_F(AssetsFacadeTest, AFailedInitialisationFailsTheLoadsWaitingForIt) {
  corvane::testing::LogCapture log;
  auto init = Assets::InitializeAsync(false);
  auto text = Assets::LoadAssetAsync<TextAsset>("Config/Main");
  ASSERT_TRUE(RunFramesUntil([&] { return text.IsDone(); }));
  ASSERT_EQ(init.Status(), AsyncOperationStatus::Failed);
  const std::string error = ErrorText(init.OperationException());
  // Only the start is compared, up to "error=", because the rest describes the failed read itself.
  EXPECT_THAT(error, ::testing::StartsWith(
                         "InvalidOperationException: Unable to load the content catalog. url=" +
                         Assets::RuntimePath() + "/catalog.json, error="));
  EXPECT_EQ(ErrorText(text.OperationException()), error);
  EXPECT_TRUE(log.Contains(error));
}

TEST_F(AssetsFacadeTest, UnknownKeysAndMissingProviders) {
  WritePackaged();
  auto missing = Assets::LoadAssetAsync<TextAsset>("Nope");
  ASSERT_TRUE(RunFramesUntil([&] { return missing.IsDone(); }));
  EXPECT_EQ(ErrorText(missing.OperationException()),
            "InvalidKeyException: No location found for key=Nope, type=TextAsset.");
  // A template is no text asset.
  auto wrong = Assets::LoadAssetAsync<TextAsset>(kView);
  EXPECT_EQ(
      ErrorText(wrong.OperationException()),
      std::string("InvalidKeyException: No location found for key=") + kView + ", type=TextAsset.");
  // Locators added and removed by hand.
  auto extra = std::make_shared<ResourceLocationMap>("Extra");
  // The key can be found, but its location names a provider id that nobody registered, so the load
  // fails one step later than an unknown key does.
  extra->Add("Extra/Text",
             std::make_shared<ResourceLocation>("x", "no.provider", "Extra/Text", "TextAsset"));
  Assets::AddResourceLocator(extra);
  auto unprovided = Assets::LoadAssetAsync<TextAsset>("Extra/Text");
  EXPECT_THAT(ErrorText(unprovided.OperationException()),
              ::testing::HasSubstr("No provider is registered for the location."));
  EXPECT_TRUE(Assets::RemoveResourceLocator(extra));
  // The first call took the locator out, so the second finds nothing to remove.
  EXPECT_FALSE(Assets::RemoveResourceLocator(extra));
}

TEST_F(AssetsFacadeTest, SizesAndDownloadsTheDependenciesOfKeys) {
  corvane::testing::HttpServer server;
  const auto remote = AssetBundleWriter().AddText("Remote/Text", "from afar").ToBytes();
  // Served under the path the transform produces: the catalog's "/version/remote.bundle" is
  // requested as "/1.0.0/remote.bundle".
  server.Serve("/1.0.0/remote.bundle", std::string(remote.begin(), remote.end()));
  WritePackaged([&](ContentCatalogData& catalog) {
    // The 4096 is the size the catalog declares, not the length of the bytes served. The size
    // query below reports this figure.
    catalog.AddBundle("remote", server.Url("/version/remote.bundle"), {"remote", "", 0, 0, 4096});
    catalog.AddBundledAsset("Remote/Text", "Remote/Text", "TextAsset", {"remote"});
  });
  // One key is given twice to show that repeats do no harm. The packaged bundle adds 0 and the
  // remote one 4096, which makes 4096.
  auto size = Assets::GetDownloadSizeAsync({"Config/Main", "Remote/Text", "Config/Main"});
  ASSERT_TRUE(RunFramesUntil([&] { return size.IsDone(); }));
  EXPECT_EQ(size.Result(), 4096);  // only the bundle that comes over HTTP

  auto download = Assets::DownloadDependenciesAsync({"Remote/Text", "Config/Main"});
  ASSERT_TRUE(RunFramesUntil([&] { return download.IsDone(); }));
  ASSERT_EQ(download.Status(), AsyncOperationStatus::Succeeded)
      << ErrorText(download.OperationException());
  // One entry for each bundle the two keys depend on: the remote and the startup one.
  EXPECT_EQ(download.Result().size(), 2u);
  EXPECT_EQ(server.RequestCount("/1.0.0/remote.bundle"), 1u);
  auto text = Assets::LoadAssetAsync<TextAsset>("Remote/Text");
  ASSERT_TRUE(RunFramesUntil([&] { return text.IsDone(); }));
  EXPECT_EQ(text.Result()->text(), "from afar");
  EXPECT_EQ(server.RequestCount("/1.0.0/remote.bundle"), 1u);  // held by the download

  auto unknown = Assets::GetDownloadSizeAsync({"Nope"});
  // No asset type is given for a size query, so the error names the general type Object.
  EXPECT_EQ(ErrorText(unknown.OperationException()),
            "InvalidKeyException: No location found for key=Nope, type=Object.");
}

}  // namespace
}  // namespace corvane::host::assets
