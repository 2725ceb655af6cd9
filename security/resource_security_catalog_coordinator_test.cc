/*
 * Runs the coordinator that decrypts the packaged resource catalog and mounts it in the asset
 * system, and checks what each run leaves behind. A typical test writes packaged files, starts the
 * baseline with a remote config for one key mode, then compares the stored result, the logged
 * stages and the registered providers and locators. The coordinator and the asset system are
 * reached through static calls and keep their state between runs, so tests and table rows must
 * reset both before starting again; otherwise a second baseline just hands back the first result.
 * Asynchronous work is awaited by running frames, not by blocking. The later tests call provider
 * registration, version matching, catalog parsing and file loading directly.
 */
#include "security/resource_security_catalog_coordinator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "host/assets/bundled_asset_provider.h"
#include "host/assets/text_asset.h"
#include "host/engine/game_object.h"
#include "security/catalog_coordinator_test_support.h"
#include "startup/resource_security_flow_trace.h"

namespace corvane::security {
namespace {

using namespace test;
using assets::Assets;
using assets::AssetsInternals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Fault = assets::AssetsInternals::Fault;
using Result = Coordinator::Result;

// Starts the message of a failed baseline result. The log line for the same failure carries the
// bare error without it, so the failure table cuts it off before comparing the two.
constexpr char kFailurePrefix[] = "安全 Catalog 基线准备失败：";

// Every stage of a successful baseline in order; mode 2 adds BASELINE_PROFILE_READ second.
const std::vector<std::string>& AllStages() {
  // The order is part of the expectation: StagesThrough cuts this list at a given name, so moving
  // or inserting an entry changes what every failure row expects.
  static const std::vector<std::string> stages = {"BASELINE_CATALOG_PREPARE",
                                                  "BASELINE_SECURITY_MODE",
                                                  "BASELINE_PROFILE_READ",
                                                  "BASELINE_KEY_RESOLVE_BEGIN",
                                                  "BASELINE_KEY_READY",
                                                  "BASELINE_CATALOG_BYTES_READ",
                                                  "BASELINE_CATALOG_DECRYPTED",
                                                  "BASELINE_BUNDLE_PROVIDERS_READY",
                                                  "BASELINE_RUNTIME_PROVIDERS_READY",
                                                  "BASELINE_LOCATOR_REGISTERED",
                                                  "BASELINE_DYNAMIC_LOCATOR_REGISTERED",
                                                  "ASSETS_MEMORY_INITIALIZATION_BRIDGED",
                                                  "BASELINE_CATALOG_READY"};
  return stages;
}
// The stages up to and including `last`, without the profile's outside mode 2.
std::vector<std::string> StagesThrough(std::string_view last, bool mode2) {
  std::vector<std::string> out;
  // `last` is compared after the push, so it is part of the output: "BASELINE_KEY_READY" outside
  // mode 2 gives prepare, security mode, key resolve begin and key ready. A name that is not in
  // the list never matches and yields the whole sequence.
  for (const auto& stage : AllStages()) {
    // The skip comes before the comparison with `last`, so asking for the profile stage outside
    // mode 2 would not stop there but run on to the end.
    if (stage == "BASELINE_PROFILE_READ" && !mode2) continue;
    out.push_back(stage);
    if (stage == last) break;
  }
  return out;
}

// Fixture for tests of the whole baseline. Its helper proves that a mounted catalog really serves
// assets, which the coordinator's own status getters cannot show.
class CatalogCoordinatorTest : public CoordinatorTest {
 protected:
  // The mounted baseline serves a text asset and an instance by address from the encrypted
  // bundle, without the asset system's own initialisation (there is no "catalog.json").
  void ExpectAssetsServedByTheBaseline() {
    // A failed ASSERT leaves only this helper; the calling test carries on. The check comes first
    // because a plain catalog on disk would let the loads below succeed without the encrypted one.
    ASSERT_FALSE(std::filesystem::exists(RuntimeFolder() / "catalog.json"));
    auto init = Assets::InitializeAsync();
    ASSERT_TRUE(init.IsValid());
    // Getting the coordinator's own locator back shows that the asset system accepts the bridged
    // state as a finished initialisation. If it had initialised itself, the result would be some
    // other locator.
    EXPECT_EQ(init.Result(), Coordinator::Locator());

    auto text = Assets::LoadAssetAsync<assets::TextAsset>("Config/Main");
    // The load completes while frames are run, so its status and result may be read only after
    // this wait. The lambda captures the handle by reference and is used only during the call.
    ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return text.IsDone(); }));
    ASSERT_EQ(text.Status(), assets::AsyncOperationStatus::Succeeded)
        << host::ErrorText(text.OperationException());
    EXPECT_EQ(text.Result()->text(), "main config");

    auto view = Assets::InstantiateAsync(kView);
    ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return view.IsDone(); }));
    ASSERT_EQ(view.Status(), assets::AsyncOperationStatus::Succeeded)
        << host::ErrorText(view.OperationException());
    ASSERT_TRUE(view.Result().IsAlive());
    EXPECT_EQ(view.Result()->name(), "LoadingView");
    // Both the instance and the text handle are given back, so a table row that calls this helper
    // does not carry live assets into the next row's reset.
    EXPECT_TRUE(Assets::ReleaseInstance(view.Result().get()));
    Assets::Release(text);
    // The log must not even mention the plain catalog, which rules out an attempt to read it that
    // failed quietly. Callers therefore clear the log before they start the baseline.
    EXPECT_FALSE(log_.Contains("catalog.json"));
  }
};

// Walks the success path once per key mode and compares everything a caller can observe: the
// result, the getters, the providers, the locators, the stages and the log texts.
TEST_F(CatalogCoordinatorTest, MountsThePackagedCatalogInEachKeyMode) {
  struct Row {
    int mode;
    std::int32_t epoch;   // of the containers and in use
    std::string version;  // of the containers and in use
    std::string mode_text;
  };
  const Row rows[] = {
      {0, kConfigEpoch, kPackagedVersion, "mode=0(GM_DIRECT)"},
      {1, kConfigEpoch, kPackagedVersion, "mode=1(REMOTE_SERVICE)"},
      // The profile's epoch and version win; its 1.2.3-hotfix is compatible with 1.2.3.
      {2, 6, "1.2.3-hotfix", "mode=2(PACKAGED_KEY)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    // gtest sets the fixture up once per test, not per row. Tearing down first undoes that initial
    // set-up in the first round and the previous row's state in later ones; the last SetUp is
    // matched by gtest's own TearDown.
    TearDown();
    SetUp();
    // Cleared so that the request count further down covers this row alone.
    server_.ClearRequests();
    ServeKey();
    // In modes 0 and 1 the profile is not read: a broken one changes nothing.
    const Bytes encrypted =
        WritePackaged({.epoch = row.epoch,
                       .version = row.version,
                       .profile = row.mode == 2 ? ProfileJson(row.epoch, row.version)
                                                : std::string("not a profile")});
    log_.Clear();
    const Result result = Baseline(Remote(row.mode));

    EXPECT_EQ(result,
              Result::Succeeded(true, row.version, false,
                                fmt::format("密文基线 Catalog 已校验并注册内存 Locator。mode={}, "
                                            "keyEpoch={}, resourceVersion={}",
                                            row.mode, row.epoch, row.version)));
    EXPECT_TRUE(Coordinator::IsReady());
    // The result is stored as well as returned, and both must be equal because later callers get
    // the stored one.
    EXPECT_EQ(Coordinator::BaselineResult(), result);
    EXPECT_EQ(Coordinator::KeyEpoch(), row.epoch);
    EXPECT_EQ(Coordinator::ResourceSecurityMode(), row.mode);
    EXPECT_EQ(Coordinator::BaselineResourceVersion(), row.version);
    EXPECT_EQ(Coordinator::ActiveResourceVersion(), row.version);
    // The hash covers the encrypted container as it lies on disk, not the decrypted catalog text.
    EXPECT_EQ(Coordinator::BaselineCatalogSha256(),
              ResourceSecurityCrypto::ComputeSha256Hex(encrypted));
    // No target catalog has been activated at this point, so the active hash and version are still
    // those of the baseline.
    EXPECT_EQ(Coordinator::ActiveCatalogSha256(), Coordinator::BaselineCatalogSha256());
    EXPECT_TRUE(Coordinator::HasMasterKey());
    // Only mode 1 takes its key from the service, and it asks exactly once. A request in mode 0 or
    // 2 would mean that the wrong key source was used.
    EXPECT_EQ(server_.RequestCount("/key"), row.mode == 1 ? 1u : 0u);
    if (row.mode == 2) {
      ASSERT_NE(Coordinator::Profile(), nullptr);
      EXPECT_EQ(Coordinator::Profile()->keyEpoch, row.epoch);
      EXPECT_EQ(Coordinator::Profile()->masterKeyBase64, "");  // only the key copy survives
    } else {
      EXPECT_EQ(Coordinator::Profile(), nullptr);
    }

    // The owned providers: the default ones and the encrypted one, configured for the baseline.
    ASSERT_EQ(Coordinator::OwnedProviders().size(), 3u);
    auto bundles = std::dynamic_pointer_cast<EncryptedAssetBundleProvider>(
        Coordinator::FindProvider(EncryptedId()));
    // The cast yields null if a provider of another type answers to the encrypted id, so this
    // checks the type as well as the registration.
    ASSERT_NE(bundles, nullptr);
    EXPECT_EQ(bundles->KeyEpoch(), row.epoch);
    EXPECT_THAT(bundles->ResourceVersions(), ElementsAre(row.version));

    std::vector<std::string> locators;
    for (const auto& locator : Assets::ResourceLocators()) locators.push_back(locator->LocatorId());
    // ElementsAre also fixes the order: the catalog's locator is registered before the dynamic
    // one, as the stage list has it.
    EXPECT_THAT(locators, ElementsAre(kCatalogLocatorId, "DynamicResourceLocator"));

    EXPECT_THAT(Stages(), ElementsAreArray(StagesThrough("BASELINE_CATALOG_READY", row.mode == 2)));
    EXPECT_TRUE(log_.Contains(fmt::format(
        "stage=BASELINE_CATALOG_PREPARE 开始准备随包密文基线 Catalog。mode={}, source=RuntimePath",
        row.mode)));
    EXPECT_TRUE(
        log_.Contains(fmt::format("stage=BASELINE_KEY_RESOLVE_BEGIN 开始按模式解析基线会话"
                                  "密钥。{}, keyEpoch={}, resourceVersion={}",
                                  row.mode_text, row.epoch, row.version)));
    EXPECT_TRUE(log_.Contains(fmt::format(
        "stage=BASELINE_CATALOG_BYTES_READ 已读取随包 catalog.enc 密文字节。resourceVersion={}, "
        "bytes={}",
        row.version, encrypted.size())));
    // The counts agree because nothing was registered beforehand: the catalog's three provider
    // entries each lead to a new provider. Had one of them already been served, fewer would be
    // new, as the registration test below shows.
    EXPECT_TRUE(log_.Contains("locatorId=PackagedEncryptedCatalog, providerData=3"));
    EXPECT_TRUE(log_.Contains("密文 Bundle Provider 已注册。newProviders=3, catalogProviderIds=3"));
    EXPECT_TRUE(log_.Contains("随包密文基线 Catalog ready。" + row.mode_text +
                              ", resourceVersion=" + row.version +
                              ", locatorId=PackagedEncryptedCatalog"));

    ExpectAssetsServedByTheBaseline();
  }
}

// Covers two promises: callers that overlap share one preparation, and a failure is kept like a
// success instead of being tried again.
TEST_F(CatalogCoordinatorTest, PreparesOnceAndHandsTheStoredResultToEveryCallerFailuresIncluded) {
  WritePackaged();
  // The key service holds its reply until the test lets it go, so the first preparation is
  // suspended while the second caller arrives.
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  server_.Route("/key", [&](const corvane::testing::HttpRequestRecord&) {
    std::unique_lock lock(mutex);
    // The predicate makes the order harmless: if the flag is already set, the wait returns at
    // once. The ten-second limit keeps the server from being held for ever when the test stops
    // early.
    released.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
    return corvane::testing::HttpReply{500, "down"};
  });
  // Mode 1 is needed here, since it is the one that waits for the key service and so can be held
  // in the middle of its preparation.
  auto first = Coordinator::EnsureBaselineAsync(Remote(1));
  auto second = Coordinator::EnsureBaselineAsync(Remote(1));
  // The request must have arrived before the frames below are run. Otherwise the unfinished tasks
  // might only mean that the preparation had not yet got as far as the key service.
  ASSERT_TRUE(server_.WaitForRequests("/key", 1));
  corvane::testing::RunFrames(3);
  EXPECT_FALSE(first.IsCompleted());
  EXPECT_FALSE(second.IsCompleted());
  {
    // The flag is set under the handler's mutex, so the change cannot slip in between the
    // handler's check of the predicate and its going to sleep, where the notification would be
    // lost.
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  ASSERT_TRUE(corvane::testing::RunFramesUntil(
      [&] { return first.IsCompleted() && second.IsCompleted(); }));

  const Result result = first.Result();
  EXPECT_FALSE(result.Success());
  EXPECT_FALSE(result.UsedPackagedCatalog());
  EXPECT_THAT(result.Message(), StartsWith(std::string(kFailurePrefix) +
                                           "Resource security dynamic key request failed. url=" +
                                           server_.Url("/key")));
  EXPECT_EQ(second.Result(), result);
  // Later callers get it at once, without asking anybody.
  auto third = Coordinator::EnsureBaselineAsync(Remote(0));
  ASSERT_TRUE(third.IsCompleted());
  EXPECT_EQ(third.Result(), result);
  // Three callers, one key request and one prepare stage: neither the overlapping call nor the
  // late one started work of its own.
  EXPECT_EQ(server_.RequestCount("/key"), 1u);
  EXPECT_EQ(log_.Count("stage=BASELINE_CATALOG_PREPARE"), 1u);
}

// One row per step of the preparation, each failing there. The asset system must be exactly as
// before, no key may remain, and the flow must stop at the step before with the failure line.
TEST_F(CatalogCoordinatorTest, AFailureAtAnyStepIsStoredAndLeavesTheAssetSystemAsItWas) {
  // One failing step. A row may break things in three places: the packaged files, the state or
  // config through `arrange`, or a member of the asset system through `fault`. Unset fields mean
  // mode 0 and an intact package.
  struct Row {
    std::string name;
    int mode = 0;
    PackagedFiles files;
    // Runs after the files are written and before the baseline.
    std::function<void(CatalogCoordinatorTest&, startup::StartupRemoteConfig&)> arrange;
    // Not part of the result; it appears only in the logged failure line and is checked there.
    std::string error_type;
    std::string message;  // a prefix where it ends in text of the HTTP layer
    // The last stage logged before the failure. It is expanded through StagesThrough, so a row
    // names one stage instead of the whole sequence.
    std::string last_stage;
    // A member of the asset system broken after the snapshot.
    std::pair<std::string, Fault> fault = {};
  };
  // Builds a package that differs only in its catalog contents. The container is still valid for
  // the key, so such a row passes decryption and fails on what the catalog says.
  auto edit = [](std::function<void(assets::ContentCatalogData&)> f) {
    return PackagedFiles{.edit = std::move(f)};
  };
  // The profile and the catalog are loaded through the same request, so both missing-file rows
  // share this start. What follows "error=" comes from the HTTP layer and is not compared.
  const std::string runtime_failed = "Resource security runtime file request failed. file=";
  // Rows follow the order of the preparation, from the config section to the final checkpoint. A
  // new step needs a row at its place, and the rows behind it then expect one more stage.
  std::vector<Row> rows = {
      {"no section",
       0,
       {},
       [](auto&, startup::StartupRemoteConfig& r) { r.resourceSecurity = nullptr; },
       "InvalidDataException",
       "Startup remote config has no resourceSecurity parameters.",
       "BASELINE_CATALOG_PREPARE"},
      {"invalid section",
       0,
       {},
       [](auto&, startup::StartupRemoteConfig& r) { r.resourceSecurity->keyUrl = "http://x/"; },
       "InvalidDataException",
       "Resource security mode=0 fields are invalid or not mutually exclusive.",
       "BASELINE_CATALOG_PREPARE"},
      {"profile missing",
       2,
       {},
       {},
       "InvalidDataException",
       runtime_failed + "ResourceSecurityRuntimeProfile.bytes, error=",
       "BASELINE_SECURITY_MODE"},
      {"profile invalid",
       2,
       {.profile = std::string(R"({"formatVersion":2})")},
       {},
       "InvalidDataException",
       "Resource security runtime profile is invalid.",
       "BASELINE_SECURITY_MODE"},
      {"profile version",
       2,
       {.version = "1.2.30", .profile = ProfileJson(4, "1.2.30")},
       {},
       "InvalidDataException",
       "Resource security Profile resourceVersion does not match the local package.",
       "BASELINE_PROFILE_READ"},
      {"key service",
       1,
       {},
       {},
       "InvalidDataException",
       "Resource security dynamic key request failed. url=",
       "BASELINE_KEY_RESOLVE_BEGIN"},
      {"catalog missing",
       0,
       {},
       [](CatalogCoordinatorTest& t, auto&) {
         // Possible because `arrange` runs after the package has been written; the file is there
         // to be removed.
         std::filesystem::remove(t.RuntimeFolder() / "catalog.enc");
       },
       "InvalidDataException",
       runtime_failed + "catalog.enc, error=",
       "BASELINE_KEY_READY"},
      {"catalog empty",
       0,
       {},
       [](CatalogCoordinatorTest& t, auto&) { t.WriteFile("catalog.enc", {}); },
       "InvalidDataException",
       "Resource security runtime file is empty. file=catalog.enc",
       "BASELINE_KEY_READY"},
      {"container epoch",
       0,
       {.epoch = 5},
       {},
       "InvalidDataException",
       "Encrypted resource keyEpoch does not match the runtime profile.",
       "BASELINE_CATALOG_BYTES_READ"},
      {"container version",
       0,
       {.version = "1.3.0"},
       {},
       "InvalidDataException",
       "Encrypted resource version does not match the runtime profile.",
       "BASELINE_CATALOG_BYTES_READ"},
      {"wrong key",
       0,
       {.key = Bytes(32, 7)},
       {},
       "CryptographicException",
       "Encrypted resource authentication failed.",
       "BASELINE_CATALOG_BYTES_READ"},
      {"tampered container",
       0,
       {},
       [](CatalogCoordinatorTest& t, auto&) {
         auto bytes = host::fs::ReadAllBytes(t.RuntimeFolder() / "catalog.enc");
         // Flips the lowest bit of the middle byte, for example 0x41 to 0x40. Authentication must
         // notice even that, and it reports the same error as a wrong key, so the two cases cannot
         // be told apart from the message.
         bytes[bytes.size() / 2] ^= 0x01;
         t.WriteFile("catalog.enc", bytes);
       },
       "CryptographicException",
       "Encrypted resource authentication failed.",
       "BASELINE_CATALOG_BYTES_READ"},
      {"unparsable data",
       0,
       {.plaintext = std::string("not json")},
       {},
       "InvalidDataException",
       "Decrypted Catalog is empty or has no locator id.",
       "BASELINE_CATALOG_BYTES_READ"},
      {"blank locator id",
       0,
       edit([](auto& c) { c.LocatorId = " "; }),
       {},
       "InvalidDataException",
       "Decrypted Catalog is empty or has no locator id.",
       "BASELINE_CATALOG_BYTES_READ"},
      {"no provider ids",
       0,
       edit([](auto& c) { c.ProviderIds.clear(); }),
       {},
       "InvalidDataException",
       "Decrypted Catalog has no resource ProviderId.",
       "BASELINE_CATALOG_DECRYPTED"},
      {"no provider data",
       0,
       edit([](auto& c) { c.ResourceProviderData.clear(); }),
       {},
       "InvalidDataException",
       "Decrypted Catalog has no resource Provider initialization data.",
       "BASELINE_CATALOG_DECRYPTED"},
      {"encrypted id, plain type",
       0,
       edit([](auto& c) {
         // The last entry is the one with the encrypted id. It now names the plain type of the
         // first entry, which would leave encrypted bundles to a provider that cannot decrypt
         // them.
         c.ResourceProviderData.back().ObjectType = c.ResourceProviderData[0].ObjectType;
       }),
       {},
       "InvalidDataException",
       "Catalog encrypted ProviderId does not use EncryptedAssetBundleProvider. id=" +
           EncryptedId(),
       "BASELINE_CATALOG_DECRYPTED"},
      {"encrypted type, plain id",
       0,
       edit([](auto& c) {
         // The reverse of the row before: id and type must agree in both directions, so an
         // encrypted provider may not hide behind a plain id either.
         c.ResourceProviderData.push_back({"PlainBundles", EncryptedType(), ""});
       }),
       {},
       "InvalidDataException",
       "Catalog EncryptedAssetBundleProvider data has a non-encrypted ProviderId. id=PlainBundles",
       "BASELINE_CATALOG_DECRYPTED"},
      {"provider not creatable",
       0,
       edit([](auto& c) {
         // Appended behind the catalog's valid entries, so any provider already added for those
         // has to be taken out again when this one fails.
         c.ResourceProviderData.push_back({"Odd", "corvane::Unknown", ""});
       }),
       {},
       "InvalidDataException",
       "Catalog resource Provider initialization failed. id=Odd",
       "BASELINE_CATALOG_DECRYPTED"},
      {"encrypted id taken",
       0,
       {},
       [](auto&, auto&) {
         // This provider is registered before the snapshot is taken, so it counts as foreign
         // state: the coordinator must neither accept it nor replace or remove it.
         auto other = std::make_shared<assets::BundledAssetProvider>();
         other->Initialize(EncryptedId(), "");
         Assets::GetResourceManager().AddProvider(other);
       },
       "InvalidDataException",
       "Catalog ProviderId is encrypted but the registered provider type is "
       "corvane::host::assets::BundledAssetProvider. id=" +
           EncryptedId(),
       "BASELINE_CATALOG_DECRYPTED"},
      {"listed id without provider",
       0,
       edit([](auto& c) { c.ProviderIds.push_back("Missing"); }),
       {},
       "InvalidDataException",
       "Decrypted Catalog ProviderId has no registered provider. id=Missing",
       "BASELINE_CATALOG_DECRYPTED"},
      {"no instance provider data",
       0,
       edit([](auto& c) { c.InstanceProviderData.reset(); }),
       {},
       "InvalidDataException",
       "Decrypted Catalog instance Provider initialization failed.",
       "BASELINE_BUNDLE_PROVIDERS_READY"},
      {"scene provider field",
       0,
       {},
       {},
       "InvalidOperationException",
       "Assets scene Provider field is unavailable.",
       "BASELINE_BUNDLE_PROVIDERS_READY",
       {"SceneProvider", Fault::Missing}},
      {"locator not built",
       0,
       edit([](auto& c) { c.Locations.back().Dependencies = {"nowhere"}; }),
       {},
       "InvalidDataException",
       "",
       "BASELINE_RUNTIME_PROVIDERS_READY"},
      {"dynamic locator type",
       0,
       {},
       {},
       "InvalidOperationException",
       "Assets DynamicLocator type is unavailable.",
       "BASELINE_LOCATOR_REGISTERED",
       {AssetsInternals::DynamicLocatorTypeName(), Fault::Missing}},
      {"initialisation field",
       0,
       {},
       {},
       "InvalidOperationException",
       "Assets initialization field is unavailable. field=OnHandleDestroyedAction",
       "BASELINE_DYNAMIC_LOCATOR_REGISTERED",
       {"OnHandleDestroyedAction", Fault::Missing}},
      {"initialisation write",
       0,
       {},
       {},
       "IOException",
       "The member could not be written. member=HasStartedInitialization",
       "BASELINE_DYNAMIC_LOCATOR_REGISTERED",
       {"HasStartedInitialization", Fault::ThrowOnWrite}},
      // The start has moved past the code-pack manifest: the trace refuses the checkpoint, after
      // the initialisation state was installed.
      {"checkpoint refused",
       0,
       {},
       [](auto&, auto&) {
         using C = startup::ResourceSecurityFlowCheckpoint;
         // With these checkpoints recorded first, the baseline fails only at its very last step,
         // when everything is already installed. That makes this the row with the most to roll
         // back.
         for (C c : {C::BaselineCatalogReady, C::LoadingViewStarted, C::LoadingViewBound,
                     C::TargetCatalogDecisionCompleted, C::CodePackManifestRequested})
           startup::ResourceSecurityFlowTrace::Checkpoint(c, "earlier");
       },
       "InvalidOperationException",
       "",
       "ASSETS_MEMORY_INITIALIZATION_BRIDGED"},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    server_.Serve("/key", "down");
    // Applies to every row, but only the mode 1 row notices, because the other modes do not ask
    // the service.
    server_.SetFault("/key", {.status = 500});
    WritePackaged(row.files);
    auto remote = Remote(row.mode);
    // A locator of another catalog stays; the coordinator installs its own handler only where
    // there is none, and must take it away again.
    Assets::AddResourceLocator(std::make_shared<assets::ResourceLocationMap>("Other"));
    assets::ResourceManager::SetExceptionHandler({});
    if (row.arrange) row.arrange(*this, *remote);
    // The place of this line matters. After `arrange`, the row's own changes belong to the state
    // that must survive; before the fault, the snapshot still reads an intact asset system.
    const AssetsSnapshot before = AssetsSnapshot::Take();
    if (!row.fault.first.empty())
      AssetsInternals::SetFaultForTest(row.fault.first, row.fault.second);
    log_.Clear();

    const Result result = Baseline(remote);

    EXPECT_FALSE(result.Success());
    EXPECT_FALSE(result.UsedPackagedCatalog());
    EXPECT_EQ(result.ResourceVersion(), "");
    EXPECT_FALSE(result.TargetActivated());
    // An empty `message` reduces this to a check of the prefix; the rows that leave it empty rely
    // on the error type and the last stage instead.
    EXPECT_THAT(result.Message(), StartsWith(kFailurePrefix + row.message));
    EXPECT_EQ(Coordinator::BaselineResult(), result);
    EXPECT_FALSE(Coordinator::IsReady());
    EXPECT_FALSE(Coordinator::HasMasterKey());
    EXPECT_TRUE(Coordinator::OwnedProviders().empty());
    EXPECT_EQ(Coordinator::Locator(), nullptr);
    EXPECT_EQ(Coordinator::BaselineResourceVersion(), "");

    std::vector<std::string> stages = StagesThrough(row.last_stage, row.mode == 2);
    stages.push_back("BASELINE_CATALOG_FAILED");
    EXPECT_THAT(Stages(), ElementsAreArray(stages));
    // Cuts by the prefix's length in bytes, as its Chinese characters take several bytes each in
    // UTF-8. What remains is the bare error text that the log line carries.
    const std::string message = result.Message().substr(std::string(kFailurePrefix).size());
    EXPECT_TRUE(log_.Contains(
        "stage=BASELINE_CATALOG_FAILED 随包密文基线 Catalog 准备失败。errorType=" + row.error_type +
        ", message=" + message))
        << ::testing::PrintToString(log_.Texts());

    // The injected fault must go before the second snapshot, or the comparison would see the
    // broken member instead of what the coordinator left behind.
    AssetsInternals::ResetForTest();
    EXPECT_EQ(AssetsSnapshot::Take(), before);
  }
}

// These three locator ids are the exception to the rollback shown above: the baseline removes them
// before mounting and does not put them back after a failure. Hence the table uses "Other", which
// is left alone.
TEST_F(CatalogCoordinatorTest, TheMainCatalogLocatorsGoBeforeTheBaselineAndStayGoneAfterAFailure) {
  WritePackaged();
  for (const char* id :
       {"MainContentCatalog", kCatalogLocatorId, "DynamicResourceLocator", "Other"})
    Assets::AddResourceLocator(std::make_shared<assets::ResourceLocationMap>(id));
  AssetsInternals::SetFaultForTest("OnHandleCompleted", Fault::Missing);
  const Result failed = Baseline(Remote(0));
  EXPECT_THAT(failed.Message(),
              HasSubstr("Assets initialization callback is unavailable. method=OnHandleCompleted"));
  std::vector<std::string> ids;
  for (const auto& locator : Assets::ResourceLocators()) ids.push_back(locator->LocatorId());
  EXPECT_THAT(ids, ElementsAre("Other"));

  // Drops the stored failure and the injected fault. Without this the second baseline would return
  // the first one's result.
  ResetAll();
  SetUp();
  WritePackaged();
  for (const char* id :
       {"MainContentCatalog", "Other", kCatalogLocatorId, "DynamicResourceLocator"})
    Assets::AddResourceLocator(std::make_shared<assets::ResourceLocationMap>(id));
  ASSERT_TRUE(Baseline(Remote(0)).Success());
  ids.clear();
  for (const auto& locator : Assets::ResourceLocators()) ids.push_back(locator->LocatorId());
  // "Other" moves to the front because the locator ahead of it was removed, and the two new ones
  // are appended after it.
  EXPECT_THAT(ids, ElementsAre("Other", kCatalogLocatorId, "DynamicResourceLocator"));
  // The stale map registered above has the same id as the new locator, so the list of ids alone
  // could not tell them apart; comparing the pointers does.
  EXPECT_EQ(Assets::ResourceLocators()[1], Coordinator::Locator());
}

TEST_F(CatalogCoordinatorTest, ResetRemovesEverythingAndAllowsANewBaseline) {
  WritePackaged();
  const AssetsSnapshot before = AssetsSnapshot::Take();
  ASSERT_TRUE(Baseline(Remote(0)).Success());
  // Holding the provider here keeps it alive past the reset, so the test can see that its
  // configuration was cleared and not merely that it left the list.
  auto bundles = std::dynamic_pointer_cast<EncryptedAssetBundleProvider>(
      Coordinator::FindProvider(EncryptedId()));
  ASSERT_NE(bundles, nullptr);

  Coordinator::ResetForTest();
  EXPECT_FALSE(Coordinator::IsReady());
  EXPECT_TRUE(Coordinator::OwnedProviders().empty());
  EXPECT_FALSE(Coordinator::HasMasterKey());
  EXPECT_FALSE(bundles->IsConfigured());
  // Back to the default result, which means that no outcome is stored and the next call prepares
  // again.
  EXPECT_EQ(Coordinator::BaselineResult(), Result());
  EXPECT_EQ(AssetsSnapshot::Take(), before);

  log_.Clear();
  EXPECT_TRUE(Baseline(Remote(0)).Success());
  // The log was cleared after the reset, so this one prepare stage belongs to the second baseline
  // and proves that it really ran.
  EXPECT_EQ(log_.Count("stage=BASELINE_CATALOG_PREPARE"), 1u);
  ExpectAssetsServedByTheBaseline();
}

// --- Providers ---

class ProviderRegistrationTest : public CoordinatorTest {
 protected:
  // Lists the ids by index, in the order the resource manager holds them, so a comparison notices
  // a changed order as well as a missing or extra provider.
  static std::vector<std::string> ProviderIds() {
    std::vector<std::string> ids;
    auto& rm = Assets::GetResourceManager();
    for (std::size_t i = 0; i < rm.ProviderCount(); ++i)
      ids.push_back(rm.Provider(i)->ProviderId());
    return ids;
  }
};

TEST_F(ProviderRegistrationTest, AnEncryptedProviderAlreadyServingTheIdIsReconfiguredOrWidened) {
  auto existing = std::make_shared<EncryptedAssetBundleProvider>();
  existing->Initialize(EncryptedId(), "");
  // Key, epoch and version all differ from those registered next, so a configuration left
  // untouched would show up in the checks.
  existing->Configure(Bytes(32, 9), 2, "0.9.0");
  Assets::GetResourceManager().AddProvider(existing);
  const auto catalog = BaselineCatalog();

  // The final `true` asks for a reset: the provider's old settings are replaced, epoch 2 by 4 and
  // version 0.9.0 by 1.0.0. With `false`, as in the call further down, the new version is added to
  // the accepted ones.
  const auto created = Coordinator::RegisterProviders(catalog, MasterKey(), 4, "1.0.0", true);
  EXPECT_EQ(created.size(), 2u);  // the two default providers, not the encrypted one
  EXPECT_EQ(Coordinator::OwnedProviders(), created);
  EXPECT_EQ(existing->KeyEpoch(), 4);
  EXPECT_THAT(existing->ResourceVersions(), ElementsAre("1.0.0"));

  // Without a reset the shared provider also accepts the new version; nothing new is made.
  EXPECT_TRUE(Coordinator::RegisterProviders(catalog, MasterKey(), 4, "1.1.0", false).empty());
  EXPECT_THAT(existing->ResourceVersions(), ElementsAre("1.0.0", "1.1.0"));

  // Only the providers that the coordinator created are removed. The encrypted one was there
  // before and stays, although its configuration was changed.
  Coordinator::RemoveProviders(created);
  EXPECT_TRUE(Coordinator::OwnedProviders().empty());
  EXPECT_THAT(ProviderIds(), ElementsAre(EncryptedId()));
}

TEST_F(ProviderRegistrationTest, AFailedRegistrationRemovesWhatItAdded) {
  auto catalog = BaselineCatalog();
  // The id is listed but has no initialisation data, so no provider is ever made for it. The error
  // thus concerns the list of ids, while the valid provider entries must leave no trace.
  catalog.ProviderIds.push_back("Missing");
  const auto before = ProviderIds();
  EXPECT_EQ(
      ErrorOf([&] { Coordinator::RegisterProviders(catalog, MasterKey(), 4, "1.0.0", true); }),
      "InvalidDataException: Decrypted Catalog ProviderId has no registered provider. "
      "id=Missing");
  EXPECT_EQ(ProviderIds(), before);
  EXPECT_TRUE(Coordinator::OwnedProviders().empty());

  // An error in the middle of the entries too; what an earlier call owns stays.
  const auto kept =
      Coordinator::RegisterProviders(BaselineCatalog(), MasterKey(), 4, "1.0.0", true);
  auto more = BaselineCatalog();
  // "Extra" goes to the front and takes the plain type of the entry that was first until now,
  // while "Odd" goes to the end. A provider can thus be created before the failure and has to
  // disappear again.
  more.ResourceProviderData.insert(more.ResourceProviderData.begin(),
                                   {"Extra", more.ResourceProviderData[0].ObjectType, ""});
  more.ResourceProviderData.push_back({"Odd", "corvane::Unknown", ""});
  EXPECT_EQ(ErrorOf([&] { Coordinator::RegisterProviders(more, MasterKey(), 4, "1.0.0", false); }),
            "InvalidDataException: Catalog resource Provider initialization failed. id=Odd");
  // Rolling back is limited to the failed call; the providers of the successful call before it are
  // still owned, in the same order.
  EXPECT_EQ(Coordinator::OwnedProviders(), kept);
  EXPECT_EQ(Coordinator::FindProvider("Extra"), nullptr);
}

TEST_F(ProviderRegistrationTest, ActiveConfigurationGoesToEveryOwnedEncryptedProvider) {
  WritePackaged();
  ASSERT_TRUE(Baseline(Remote(0)).Success());
  auto bundles = std::dynamic_pointer_cast<EncryptedAssetBundleProvider>(
      Coordinator::FindProvider(EncryptedId()));
  // Replaces the accepted versions instead of adding to them: 1.2.3 is no longer listed once 2.0.0
  // is active.
  Coordinator::ConfigureActiveProviderConfiguration("2.0.0");
  EXPECT_THAT(bundles->ResourceVersions(), ElementsAre("2.0.0"));
  // A blank version is ignored, so the provider keeps 2.0.0 and is not left without a version.
  Coordinator::ConfigureActiveProviderConfiguration("  ");
  EXPECT_THAT(bundles->ResourceVersions(), ElementsAre("2.0.0"));
  // Goes back to the version and key epoch of the mounted baseline, whatever was made active in
  // between.
  Coordinator::RestoreBaselineProviderConfiguration();
  EXPECT_THAT(bundles->ResourceVersions(), ElementsAre(kPackagedVersion));
  EXPECT_EQ(bundles->KeyEpoch(), kConfigEpoch);
}

// --- Helpers ---

TEST(CatalogCoordinatorRulesTest, VersionsAndEncryptedIds) {
  struct Row {
    const char* actual;
    const char* expected;
    bool compatible;
  };
  // Two versions match if they are equal or if one is the other followed by "-" and a suffix, in
  // either direction; the suffix may be empty. A shared beginning is not enough: 1.2.30 starts
  // with 1.2.3, but the next character is "0", not "-". A blank expected version sets no
  // condition.
  for (const Row& r :
       {Row{"1.2.3", "1.2.3", true}, Row{"1.2.3-hotfix", "1.2.3", true},
        Row{"1.2.3", "1.2.3-hotfix", true}, Row{"1.2.30", "1.2.3", false},
        Row{"1.2.3", "1.2.30", false}, Row{"1.2.3.1", "1.2.3", false}, Row{"1.2.3", " ", true},
        Row{"1.2.3", "", true}, Row{"1.2.3-", "1.2.3", true}, Row{"1.2.4", "1.2.3", false}})
    EXPECT_EQ(Coordinator::IsCompatibleResourceVersion(r.actual, r.expected), r.compatible)
        << r.actual << " / " << r.expected;

  EXPECT_TRUE(Coordinator::IsEncryptedProviderId(EncryptedId()));
  // A suffix introduced by "#" still counts as the encrypted id, whereas a name that only ends in
  // the right class name, or the type name itself, does not.
  EXPECT_TRUE(Coordinator::IsEncryptedProviderId(EncryptedId() + "#target"));
  EXPECT_FALSE(Coordinator::IsEncryptedProviderId(" "));
  EXPECT_FALSE(Coordinator::IsEncryptedProviderId(
      "corvane.startup.shell.core.EncryptedAssetBundleProvider"));
  EXPECT_FALSE(Coordinator::IsEncryptedProviderId(EncryptedType()));

  Bytes secret{1, 2, 3};
  // Overwrites the bytes in place and keeps the length, so the three values become three zeros. An
  // empty buffer is accepted too.
  Coordinator::ClearBytes(secret);
  EXPECT_THAT(secret, ElementsAre(0, 0, 0));
  Coordinator::ClearBytes({});
}

// The second argument is only a label for the error text, so that a failure tells which catalog
// was at fault.
TEST_F(CatalogCoordinatorTest, ParsesCatalogTextNamingItsSource) {
  const std::string json = BaselineCatalog().ToJson();
  EXPECT_EQ(Coordinator::ParseCatalogData(Bytes(json.begin(), json.end()), "Target").LocatorId,
            kCatalogLocatorId);
  EXPECT_EQ(ErrorOf([] { Coordinator::ParseCatalogData({}, "Target Catalog cache"); }),
            "InvalidDataException: Target Catalog cache is empty.");
  const std::string blank = R"({"locatorId":"  ","providerIds":[]})";
  // Spaces count as no locator id, the same rule as in the blank id row of the failure table.
  EXPECT_EQ(ErrorOf([&] {
              Coordinator::ParseCatalogData(Bytes(blank.begin(), blank.end()), "Downloaded");
            }),
            "InvalidDataException: Downloaded has no locator id.");
  const std::string garbage = "[1";
  // Malformed JSON surfaces here as the parser's own error. The baseline words it differently:
  // there, unparsable data is reported as an empty catalog or a missing locator id.
  EXPECT_THAT(ErrorOf([&] {
                Coordinator::ParseCatalogData(Bytes(garbage.begin(), garbage.end()), "Downloaded");
              }),
              StartsWith("InvalidDataException: The content catalog is not valid"));
}

TEST_F(CatalogCoordinatorTest, LoadsPackagedRuntimeFilesByPlainNameOnly) {
  WritePackaged({.profile = ProfileJson(6, kPackagedVersion)});
  // Runs frames until the task is done but does not read its result, so the error cases below can
  // let Result() throw inside ErrorOf.
  auto load = [](std::string name) {
    auto task = Coordinator::LoadRuntimeFileAsync(std::move(name));
    EXPECT_TRUE(corvane::testing::RunFramesUntil([&] { return task.IsCompleted(); }));
    return task;
  };
  const auto catalog = load("catalog.enc").Result();
  EXPECT_EQ(Bytes(catalog.begin(), catalog.end()),
            host::fs::ReadAllBytes(RuntimeFolder() / "catalog.enc"));
  const auto profile = load("ResourceSecurityRuntimeProfile.bytes").Result();
  EXPECT_EQ(std::string(profile.begin(), profile.end()), ProfileJson(6, kPackagedVersion));

  // Refused at the call, before any request.
  for (const char* name : {"../catalog.enc", "a/b", "a\\b", "..", "", "  "}) {
    // No frame is run between the call and the check, so the task must already be complete. The
    // refusal is carried by the task and thrown from Result(), not from the call itself.
    auto task = Coordinator::LoadRuntimeFileAsync(name);
    ASSERT_TRUE(task.IsCompleted()) << name;
    EXPECT_EQ(ErrorOf([&] { task.Result(); }),
              std::string("InvalidDataException: Resource security runtime file name is invalid. "
                          "file=") +
                  name);
  }
  // A file without content counts as a failure even though the request succeeds, and its message
  // differs from that of a missing file.
  WriteFile("empty.bytes", {});
  EXPECT_EQ(ErrorOf([&] { load("empty.bytes").Result(); }),
            "InvalidDataException: Resource security runtime file is empty. file=empty.bytes");
  EXPECT_THAT(ErrorOf([&] { load("absent.bytes").Result(); }),
              StartsWith("InvalidDataException: Resource security runtime file request failed. "
                         "file=absent.bytes, error="));
}

}  // namespace
}  // namespace corvane::security
