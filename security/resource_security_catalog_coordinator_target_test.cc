/*
 * Drives the coordinator's target decision end to end against a loopback CDN and an on-disk data
 * folder, then checks what it returned and what it left behind. A case brings up the packaged
 * baseline, puts a file or a fault on the CDN, optionally plants a previously active version, and
 * runs the decision by pumping frames until its task completes. The two table tests share one
 * checker that compares the result, the stage log, both persisted stores, the mounted locator and
 * providers, actual asset loads and the request count. The coordinator, its fault hooks and the
 * loader's time-out are process-wide state, so a case has to reset them before the next begins.
 * The remaining tests cover a failing rollback, a missing baseline, concurrent callers, the
 * packaged-only mode and key epoch resolution.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/errors.h"
#include "host/fs/fs.h"
#include "security/catalog_coordinator_test_support.h"
#include "security/resource_security_catalog_cache.h"
#include "security/resource_security_catalog_coordinator.h"
#include "security/resource_security_target_catalog_loader.h"
#include "startup/resource_security_runtime_config.h"
#include "startup/startup_shell_config_runtime.h"

namespace corvane::security {
namespace {

using namespace test;
using startup::StartupShellConfigRuntime;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;
using Cache = ResourceSecurityCatalogCache;
using State = ResourceSecurityActiveCatalogState;

// Both versions must differ from kPackagedVersion and from each other. A target equal to the
// packaged version ends in EQUAL_USE_PACKAGED or TARGET_RESTORE_PACKAGED without a CDN request, so
// the download and restore rows would no longer reach their branch.
constexpr char kPrevious[] = "1.2.5";
constexpr char kTarget[] = "1.3.0";

// These three prefixes tell the failure endings apart: baseline kept, previous catalog re-mounted,
// start blocked. The coordinator's error text follows the colon. ExpectOutcome also branches on
// kRestored to choose the accepted bundle versions, so a changed wording affects more than the
// message check.
const std::string kKeepBaseline = "目标 Catalog 失败，原 Active 为包内版本，继续使用已验证基线：";
const std::string kRestored = "目标 Catalog 失败，已恢复原 Active Catalog：";
const std::string kBlocked = "目标 Catalog 失败且原 Active 无法恢复，阻断 CodePack：";

// Fixture that prepares the stores and the CDN, runs one decision and inspects the aftermath.
// Helpers that touch process-wide or on-disk state are static; those that need the server, remote_
// or arranged_ are members.
class TargetDecisionTest : public CoordinatorTest {
 public:  // table rows reach the fixture through a reference
  // The packaged files and both text bundles must be on disk before a catalog that refers to them
  // is loaded. The baseline is made ready last, so a test that does not call Restart can decide at
  // once.
  void SetUp() override {
    CoordinatorTest::SetUp();
    WritePackaged();
    WriteTextBundle("TargetCatalog", kTarget);
    WriteTextBundle("PreviousCatalog", kPrevious);
    ASSERT_TRUE(Baseline(Remote(0)).Success());
  }
  // Clears the hooks before the base class cleans up, so that clean-up does not run into an
  // injected fault. Doing it here also covers a test that an ASSERT ended early, whose hooks or
  // 0.3 second time-out would otherwise reach the next test.
  void TearDown() override {
    host::fs::SetFaultHookForTest({});
    Coordinator::SetTargetFaultForTest({});
    ResourceSecurityTargetCatalogLoader::SetTargetCatalogRequestTimeout(
        ResourceSecurityTargetCatalogLoader::TargetCatalogRequestTimeoutSeconds);
    CoordinatorTest::TearDown();
  }

  // A new process: nothing decided, the local configuration read again.
  static void Restart() {
    // This resets process state and leaves the data folder to the caller: the scenario table
    // deletes the folder first, while the launches test counts on it surviving. The baseline must
    // be made ready again afterwards, as BaselineNotReadyDecidesLater shows.
    ResetAll();
    startup::ResourceSecurityFlowTrace::Begin("test");
    StartupShellConfigRuntime::InitializeFromLocalConfig();
    startup::ResourceSecurityFlowTrace::Checkpoint(
        startup::ResourceSecurityFlowCheckpoint::SecurityConfigReady, "ready");
  }
  // A separate cache object over the same folder on each call, so the tests look at the files
  // rather than at an instance the coordinator holds.
  static Cache Store() { return Cache(host::fs::PersistentDataPath()); }
  static State Record(std::string version, std::string sha) {
    // The initialisation is positional, and the version and digest next to each other are both
    // strings, so swapping them would still compile. ExpectOutcome compares whole records, which
    // makes each of these fields part of the expectation.
    return {1,
            StartupShellConfigRuntime::PlatformSegment(),
            std::move(version),
            std::move(sha),
            kConfigEpoch,
            0};
  }
  // The bundle of the catalog `locator_id`: one text asset "Text/<id>" reading "<id> text",
  // encrypted for `version`.
  void WriteTextBundle(const std::string& locator_id, std::string_view version) {
    // The file name must match the "{RuntimePath}/bundles/<id>.rsbd" location that Container
    // writes. For "TargetCatalog" the asset "Text/TargetCatalog" reads "TargetCatalog text", so a
    // loaded string tells which catalog served it.
    const Bytes archive =
        assets::AssetBundleWriter().AddText("Text/" + locator_id, locator_id + " text").ToBytes();
    WriteFile("bundles/" + locator_id + ".rsbd",
              MakeBundleContainer(archive, MasterKey(), kConfigEpoch, version, 4096));
  }
  // A catalog with its own locator, one more encrypted bundle provider and its own text asset in
  // a bundle that provider serves, changed by `edit`, encrypted for `version`.
  static Bytes Container(const std::string& locator_id, std::string_view version,
                         const std::function<void(assets::ContentCatalogData&)>& edit = {}) {
    // Starting from the baseline's catalog keeps its locations, which is why "Config/Main" can
    // still be loaded after the target has replaced the baseline locator.
    assets::ContentCatalogData catalog = BaselineCatalog();
    catalog.LocatorId = locator_id;
    // The suffix gives this catalog a provider id of its own, for example EncryptedId() +
    // "#TargetCatalog". It is the additional provider in the owned count, and its accepted
    // versions can be checked apart from those of the baseline's provider.
    const std::string provider = EncryptedId() + "#" + locator_id;
    const std::string bundle = "bundle-" + locator_id;
    // The provider has to appear both here with its type and in ProviderIds. An id listed without
    // provider data fails with "has no registered provider", which one row provokes by adding
    // "Missing" to ProviderIds alone.
    catalog.ResourceProviderData.push_back({provider, EncryptedType(), ""});
    catalog.ProviderIds.push_back(provider);
    catalog.Locations.push_back({{bundle},
                                 "{RuntimePath}/bundles/" + locator_id + ".rsbd",
                                 provider,
                                 std::string(assets::asset_types::AssetBundle),
                                 {},
                                 assets::AssetBundleRequestOptions{bundle, "h-" + locator_id}});
    catalog.AddBundledAsset("Text/" + locator_id, "Text/" + locator_id, "TextAsset", {bundle});
    // The edit runs on the finished catalog and before serialisation, so it can break any part of
    // it and the file still decrypts and matches its digest. The failure then comes from the
    // catalog's content and not from an earlier check.
    if (edit) edit(catalog);
    const std::string json = catalog.ToJson();
    return ResourceSecurityCrypto::EncryptCatalog(Bytes(json.begin(), json.end()), MasterKey(),
                                                  kConfigEpoch, version);
  }
  // Callers pass the encrypted container, so the announced digest covers the bytes as served and
  // not the JSON inside them.
  static std::string Sha(const Bytes& bytes) {
    return ResourceSecurityCrypto::ComputeSha256Hex(bytes);
  }
  static std::string CdnPath(std::string_view version) {
    // Must agree with the address built from cdnRoot, which TargetRemote sets to the server's
    // "/cdn". For kTarget the path is "/cdn/<platform>/1.3.0/addressables/catalog.enc". If the two
    // drift apart, the file is not found and the request count for this path stays zero.
    return "/cdn/" + StartupShellConfigRuntime::PlatformSegment() + "/" + std::string(version) +
           "/addressables/catalog.enc";
  }
  // A previous start that committed `version` from the cache: the cache file, a proven
  // "active.json" (changed by `change`) and "ResVersion".
  void ArrangeActive(std::string_view version, const Bytes& encrypted,
                     const std::function<void(State&)>& change = {}) {
    // The cache file is written with its true digest and is not affected by `change`. A row that
    // alters the record therefore leaves an intact file behind, and the record alone is the reason
    // a restore is refused.
    Store().Write(StartupShellConfigRuntime::PlatformSegment(), version, Sha(encrypted), encrypted);
    State record = Record(std::string(version), Sha(encrypted));
    if (change) change(record);
    Store().WriteActiveState(record);
    StartupShellConfigRuntime::RestoreActiveResourceVersion(version);
    // Keeps the record as written, including any change, so that a failed decision can be shown to
    // have left it as it was or to have written back the same fields.
    arranged_ = record;
  }
  // The remote configuration of a decision that targets `version` on the loopback CDN.
  std::shared_ptr<startup::StartupRemoteConfig> TargetRemote(std::string_view version,
                                                             std::string digest) {
    // Starts from a valid mode 0 configuration and returns it mutable, so a row can spoil a single
    // field before the decision. The digest is stored as given, whether empty, upper-case or
    // wrong.
    auto remote = Remote(0);
    remote->resVersion = version;
    remote->cdnRoot = server_.Url("/cdn");
    remote->resourceSecurity->catalogSha256 = std::move(digest);
    return remote;
  }
  // The CDN's answer for `path`: the file, none, or a reply held past the loader's time-out.
  enum class Cdn { Serve, Missing, Hang };
  void SetCdn(const std::string& path, const Bytes& file, Cdn cdn) {
    // The file is always published and a fault is laid over it. Faults set earlier are not removed
    // here, so callers clear them first; otherwise a 404 from one row would still apply to the
    // next row that expects Serve.
    server_.Serve(path, std::string(file.begin(), file.end()));
    if (cdn == Cdn::Missing) server_.SetFault(path, {.status = 404});
    if (cdn == Cdn::Hang) {
      // The time-out is a static of the loader, so it stays at 0.3 seconds until the caller puts
      // the default back after the decision.
      ResourceSecurityTargetCatalogLoader::SetTargetCatalogRequestTimeout(0.3);
      // Five minutes against a time-out of 0.3 seconds leaves no doubt about which side gives up
      // first. The server has still received the request, so a Hang row counts one request just
      // like a 404.
      server_.SetFault(path, {.delay = std::chrono::minutes(5)});
    }
  }

  Coordinator::Result Decide(std::shared_ptr<const startup::StartupRemoteConfig> remote) {
    // The decision advances with frames, so it is pumped here until the task completes. An
    // unfinished or faulted task gives a default Result instead of a call to task.Result(), and
    // the caller's comparison then reports the difference.
    auto task = Coordinator::TryActivateTargetAsync(std::move(remote));
    EXPECT_TRUE(corvane::testing::RunFramesUntil([&] { return task.IsCompleted(); }));
    if (!task.IsCompleted() || task.IsFaulted()) return Coordinator::Result();
    return task.Result();
  }
  // What a new start finds in the stores: the record's version ("" for none) and "ResVersion".
  static std::pair<std::string, std::string> Stores() {
    // Reads both stores from disk. A missing record or a missing "ResVersion" becomes "", so {"",
    // ""} in a row means that the decision left nothing for the next start to pick up.
    std::optional<State> record;
    Store().ReadActiveState(record);
    const auto res_version = host::fs::PersistentDataPath() / "ResVersion";
    return {record ? record->resourceVersion : "",
            host::fs::FileExists(res_version) ? host::fs::ReadAllText(res_version) : ""};
  }
  static std::vector<std::string> LocatorIds() {
    std::vector<std::string> ids;
    for (const auto& locator : assets::Assets::ResourceLocators())
      ids.push_back(locator->LocatorId());
    return ids;
  }
  // The text asset at `address` as the mounted catalogs serve it, or the load's error.
  static std::string LoadText(const std::string& address) {
    // Returns the error as text so that one helper serves both expectations: the asset's content,
    // or the "InvalidKeyException" expected once no mounted catalog knows the address.
    auto text = assets::Assets::LoadAssetAsync<assets::TextAsset>(address);
    EXPECT_TRUE(corvane::testing::RunFramesUntil([&] { return text.IsDone(); }));
    if (!text.IsDone()) return "not done";
    if (text.Status() != assets::AsyncOperationStatus::Succeeded)
      return host::ErrorText(text.OperationException());
    // The string is copied out before the handle is released, because the asset may be unloaded
    // with it.
    std::string value = text.Result()->text();
    assets::Assets::Release(text);
    return value;
  }

  // What a decision left behind.
  struct Outcome {
    Coordinator::Result result;  // the message is matched as a prefix
    std::vector<std::string> stages;
    std::pair<std::string, std::string> stores;  // see Stores()
    std::string locator;                         // the mounted main catalog's
    // In both tables this is 3 while the baseline catalog is mounted and 4 when the target or the
    // previous catalog is, the difference being that catalog's own encrypted bundle provider.
    std::size_t owned_providers;
    std::size_t requests;  // to the CDN, all for the target's file
  };
  // `records` maps a committed version to the record "active.json" must then hold.
  void ExpectOutcome(const Coordinator::Result& result, const Outcome& want,
                     const std::string& target_path,
                     const std::function<std::optional<State>(const std::string&)>& records) {
    // The checks go from the returned value to the stores, then to the registered objects, and end
    // with real loads. Hooks must be cleared before this runs, since it reads files and loads
    // assets itself.
    EXPECT_EQ(result.Success(), want.result.Success());
    EXPECT_EQ(result.UsedPackagedCatalog(), want.result.UsedPackagedCatalog());
    EXPECT_EQ(result.ResourceVersion(), want.result.ResourceVersion());
    EXPECT_EQ(result.TargetActivated(), want.result.TargetActivated());
    EXPECT_THAT(result.Message(), ::testing::StartsWith(want.result.Message()));
    EXPECT_THAT(Stages(), ElementsAreArray(want.stages));
    EXPECT_EQ(Stores(), want.stores);
    std::optional<State> record;
    Store().ReadActiveState(record);
    // Stores() has already compared the version, including the case of no record, so this adds the
    // remaining fields: platform, digest, key epoch and mode among them. If `records` yields
    // nullopt for the version found, the comparison fails.
    if (record) {
      EXPECT_EQ(record, records(record->resourceVersion));
    }
    // Guards the dereference below. The ASSERT leaves this helper and not the calling test, so the
    // table loop goes on to its next row.
    ASSERT_NE(Coordinator::Locator(), nullptr);
    EXPECT_EQ(Coordinator::Locator()->LocatorId(), want.locator);
    // Exactly one catalog locator may remain beside the dynamic one. A baseline left mounted next
    // to the target, or a half-mounted target after a failure, would show up here as a third id.
    EXPECT_THAT(LocatorIds(), UnorderedElementsAreArray(std::vector<std::string>{
                                  "DynamicResourceLocator", want.locator}));
    EXPECT_EQ(Coordinator::OwnedProviders().size(), want.owned_providers);
    std::vector<std::string> registered, owned;
    auto& rm = assets::Assets::GetResourceManager();
    for (std::size_t i = 0; i < rm.ProviderCount(); ++i)
      registered.push_back(rm.Provider(i)->ProviderId());
    for (const auto& provider : Coordinator::OwnedProviders())
      owned.push_back(provider->ProviderId());
    // Registered and owned providers must be the same set. A provider left in the resource manager
    // by a failed attempt, or one owned but no longer registered, breaks the equality even if the
    // count happens to be right.
    EXPECT_THAT(registered, UnorderedElementsAreArray(owned));
    // What each owned encrypted bundle provider accepts: a target adds its version to the
    // baseline's, a restore accepts only the restored one, the baseline only its own.
    using Accepted = std::map<std::string, std::vector<std::string>>;
    Accepted accepted;
    // Providers of other types are skipped by the cast; they are covered by the count and the id
    // comparison above.
    for (const auto& provider : Coordinator::OwnedProviders())
      if (auto bundles = std::dynamic_pointer_cast<EncryptedAssetBundleProvider>(provider))
        accepted[bundles->ProviderId()] = bundles->ResourceVersions();
    const std::string& version = want.result.ResourceVersion();
    const std::string own_provider = EncryptedId() + "#" + want.locator;
    // The message decides here and not the locator, because PreviousCatalog can be mounted both as
    // a target and by a restore. As the target 1.2.5, the baseline's provider accepts {packaged,
    // 1.2.5}; after a restore it accepts {1.2.5}. The catalog's own provider accepts {1.2.5} in
    // both cases. The lists are vectors, so the packaged version must come first.
    Accepted want_accepted = {{EncryptedId(), {kPackagedVersion}}};
    if (want.result.Message().starts_with(kRestored))
      want_accepted = {{EncryptedId(), {version}}, {own_provider, {version}}};
    else if (want.locator != kCatalogLocatorId)
      want_accepted = {{EncryptedId(), {kPackagedVersion, version}}, {own_provider, {version}}};
    EXPECT_EQ(accepted, want_accepted);
    // A request the client gave up on may reach the server's log a little later.
    EXPECT_TRUE(server_.WaitForRequests(target_path, want.requests));
    // The wait above allows a late entry to arrive; the exact count then catches a retry or a
    // second download that the wait would let through.
    EXPECT_EQ(server_.RequestCount(target_path), want.requests);
    // The total over all paths must equal the count for the target's file, so a request to any
    // other address, such as the key URL of the mode 1 row, fails the case.
    EXPECT_EQ(server_.Requests().size(), want.requests);
    // The coordinator's own view of the active version must follow what is mounted. In a blocked
    // start it is the packaged version, even though the stores still name 1.2.5.
    EXPECT_EQ(Coordinator::ActiveResourceVersion(),
              want.result.UsedPackagedCatalog() ? kPackagedVersion : want.result.ResourceVersion());
    // The mounted catalog serves its own asset by address; the target's only when it is mounted.
    if (want.locator == kCatalogLocatorId) {
      EXPECT_EQ(LoadText("Config/Main"), "main config");
    } else {
      EXPECT_EQ(LoadText("Text/" + want.locator), want.locator + " text");
    }
    if (want.locator == "TargetCatalog") {
      // The baseline's bundles stay accepted beside the target's.
      EXPECT_EQ(LoadText("Config/Main"), "main config");
    } else {
      // This address exists in the target's catalog alone, so the error must be a missing
      // location. A bundle or decryption error instead would mean that the target's locator was
      // still being searched.
      EXPECT_THAT(LoadText("Text/TargetCatalog"),
                  ::testing::StartsWith("InvalidKeyException: No location found"));
    }
  }

  std::shared_ptr<startup::StartupRemoteConfig> remote_;  // of the decision a row arranges
  std::optional<State> arranged_;                         // by ArrangeActive
};

// Stages logged once the versions have been compared. An earlier failure shows less: the "latest"
// row has the first stage but not the second, and a null configuration has neither.
const std::vector<std::string> kHead = {"TARGET_CATALOG_PREPARE", "RESOURCE_VERSION_DECISION"};
// TARGET_CATALOG_CACHE_WRITTEN comes after the digest check: the mismatch row reads the bytes and
// stops before it, so a file with the wrong digest is not reported as cached.
const std::vector<std::string> kDownload = {
    "TARGET_CATALOG_CACHE_MISS", "TARGET_CATALOG_DOWNLOAD_BEGIN", "TARGET_CATALOG_BYTES_READ",
    "TARGET_CATALOG_CACHE_WRITTEN"};
// The part that is logged even when no bytes arrive, as with a 404 or a time-out. The digest
// mismatch row extends it with TARGET_CATALOG_BYTES_READ.
const std::vector<std::string> kNoDownload = {"TARGET_CATALOG_CACHE_MISS",
                                              "TARGET_CATALOG_DOWNLOAD_BEGIN"};
// The order matters to the failure rows, which cut it short: an unknown provider stops after the
// first stage, and a locator that cannot be built stops after the second. Rows that fail during or
// after the commit show all three.
const std::vector<std::string> kMount = {
    "TARGET_CATALOG_DECRYPTED", "TARGET_BUNDLE_PROVIDERS_READY", "TARGET_LOCATOR_REGISTERED"};

// Changes ASCII letters alone, which is enough for a hexadecimal digest and does not depend on the
// locale.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A fault raised at `point` of the decision.
std::function<void(TargetDecisionTest&)> FailAt(std::string point) {
  // Two steps are nested here: the outer function runs when the row is arranged, the inner one
  // when the decision reaches a named point. The name is copied into both because the parameter is
  // gone by then. Points with another name pass without effect.
  return [point](TargetDecisionTest&) {
    Coordinator::SetTargetFaultForTest([point](std::string_view at) {
      if (at == point) throw host::InvalidOperationException("injected at " + point);
    });
  };
}

// One row per way the decision can end, over the loopback CDN: the result, both stores as a new
// start reads them, what is mounted and serves assets, the stage lines and the requests made.
TEST_F(TargetDecisionTest, ScenarioTable) {
  // Built once and shared by the rows, some of which capture them by reference, so they must
  // outlive the table. The served bytes, the cached bytes and the digests all come from these same
  // containers.
  const Bytes target = Container("TargetCatalog", kTarget);
  const Bytes previous = Container("PreviousCatalog", kPrevious);
  // What the remote configuration announces for the target: the true digest, the same in upper
  // case, none at all, or a well-formed digest of something else.
  enum class Digest { Good, Upper, Empty, Other };
  struct Row {
    const char* name;
    std::function<void(TargetDecisionTest&)> arrange;  // may change remote_
    std::string res_version;
    Digest digest;
    Cdn cdn;  // for the target's file
    Outcome want;
  };
  // `then` runs after the previous version has been stored, so a fault it installs cannot disturb
  // that preparation. Both callbacks are captured by value because they are parameters of a
  // function that has returned by the time a row runs.
  auto with_previous = [&](std::function<void(State&)> change = {},
                           std::function<void(TargetDecisionTest&)> then = {}) {
    return [&previous, change, then](TargetDecisionTest& t) {
      t.ArrangeActive(kPrevious, previous, change);
      if (then) then(t);
    };
  };
  // The CDN serves a target catalog changed by `edit`, announced with its digest.
  auto serve_target = [](std::function<void(assets::ContentCatalogData&)> edit) {
    // Runs after the loop has published the plain target, so it replaces that file and the digest
    // in remote_. The loop's own `digest` keeps describing the plain target, which means this
    // helper suits rows that do not end with a record for kTarget.
    return [edit](TargetDecisionTest& t) {
      const Bytes changed = Container("TargetCatalog", kTarget, edit);
      t.server_.Serve(CdnPath(kTarget), std::string(changed.begin(), changed.end()));
      t.remote_->resourceSecurity->catalogSha256 = Sha(changed);
    };
  };
  const std::string mismatch =
      "Target Catalog security session does not match the verified baseline. ";
  // Row letters group the endings: E already equal, F back to packaged, G target mounted, H1
  // failed and previous re-mounted, H2 failed and baseline kept, H3 failed and blocked. The result
  // reads success, packaged catalog used, version, target activated, message. Activated is true
  // when the active version changed: downloading 1.3.0 gives true, while a cache hit on the
  // already active 1.3.0 gives false.
  const Row rows[] = {
      {"E: all equal",
       {},
       kPackagedVersion,
       Digest::Good,
       Cdn::Serve,
       {{true, true, kPackagedVersion, false,
         "Target == EffectiveActive == Packaged，复用随包基线 Catalog。"},
        Join({kHead, {"EQUAL_USE_PACKAGED"}}),
        {"", ""},
        kCatalogLocatorId,
        3,
        0}},
      {"E: a suffix compares equal",
       {},
       "1.2.3-hotfix",
       Digest::Empty,
       Cdn::Serve,
       {{true, true, kPackagedVersion, false, "Target == EffectiveActive == Packaged"},
        Join({kHead, {"EQUAL_USE_PACKAGED"}}),
        {"", ""},
        kCatalogLocatorId,
        3,
        0}},
      {"F: back to packaged",
       with_previous(),
       kPackagedVersion,
       Digest::Empty,
       Cdn::Serve,
       {{true, true, kPackagedVersion, true, "Target 已校验为包内版本，Active 已提交为 Packaged。"},
        Join({kHead, {"TARGET_RESTORE_PACKAGED", "ACTIVE_STATE_COMMITTED"}}),
        {kPackagedVersion, kPackagedVersion},
        kCatalogLocatorId,
        3,
        0}},
      {"G: downloaded",
       {},
       kTarget,
       Digest::Good,
       Cdn::Serve,
       {{true, false, kTarget, true,
         "mode=0 目标密文 Catalog 已校验、缓存并提交 Active。keyEpoch=4, resourceVersion=1.3.0"},
        Join({kHead, kDownload, kMount, {"ACTIVE_STATE_COMMITTED"}}),
        {kTarget, kTarget},
        "TargetCatalog",
        4,
        1}},
      {"G: an upper-case digest is committed as configured",
       {},
       kTarget,
       Digest::Upper,
       Cdn::Serve,
       {{true, false, kTarget, true, "mode=0 目标密文 Catalog 已校验"},
        Join({kHead, kDownload, kMount, {"ACTIVE_STATE_COMMITTED"}}),
        {kTarget, kTarget},
        "TargetCatalog",
        4,
        1}},
      {"G: cache hit of the active target",
       [&](TargetDecisionTest& t) { t.ArrangeActive(kTarget, target); },
       kTarget,
       Digest::Good,
       Cdn::Missing,
       {{true, false, kTarget, false, "mode=0 目标密文 Catalog 已校验"},
        Join({kHead, {"TARGET_CATALOG_CACHE_HIT"}, kMount, {"ACTIVE_STATE_COMMITTED"}}),
        {kTarget, kTarget},
        "TargetCatalog",
        4,
        0}},

      // Failures of the steps before the cache exists: nothing registered or written, and no
      // restore is tried.
      {"H2: no remote configuration",
       [](TargetDecisionTest& t) { t.remote_ = nullptr; },
       kTarget,
       Digest::Good,
       Cdn::Serve,
       {{true, true, kPackagedVersion, false,
         kKeepBaseline + "Target Catalog remote configuration is null."},
        {"TARGET_CATALOG_FAILURE"},
        {"", ""},
        kCatalogLocatorId,
        3,
        0}},
      {"H2: no resourceSecurity section",
       [](TargetDecisionTest& t) { t.remote_->resourceSecurity = nullptr; },
       kTarget,
       Digest::Good,
       Cdn::Serve,
       {{true, true, kPackagedVersion, false,
         kKeepBaseline + "Startup remote config has no resourceSecurity parameters."},
        {"TARGET_CATALOG_FAILURE"},
        {"", ""},
        kCatalogLocatorId,
        3,
        0}},
      {"H2: invalid section",
       [](TargetDecisionTest& t) { t.remote_->resourceSecurity->keyEpoch = 0; },
       kTarget,
       Digest::Good,
       Cdn::Serve,
       {{true, true, kPackagedVersion, false,
         kKeepBaseline + "Resource security mode=0 fields are invalid or not mutually exclusive."},
        {"TARGET_CATALOG_FAILURE"},
        {"", ""},
        kCatalogLocatorId,
        3,
        0}},
      {"H2: key epoch differs from the baseline's",
       [](TargetDecisionTest& t) { t.remote_->resourceSecurity->keyEpoch = 5; },
       kTarget,
       Digest::Good,
       Cdn::Serve,
       {{true, true, kPackagedVersion, false,
         kKeepBaseline + mismatch +
             "baselineMode=0, targetMode=0, baselineKeyEpoch=4, targetKeyEpoch=5"},
        {"TARGET_CATALOG_PREPARE", "TARGET_CATALOG_FAILURE"},
        {"", ""},
        kCatalogLocatorId,
        3,
        0}},
      {"H2: key mode differs from the baseline's",
       [](TargetDecisionTest& t) {
         // The master key is dropped and a key URL given so that the section is valid in itself.
         // The decision then gets as far as comparing modes with the baseline and does not stop at
         // the "fields are invalid" check.
         auto& security = *t.remote_->resourceSecurity;
         security.mode = 1;
         security.masterKey.clear();
         security.keyUrl = t.server_.Url("/key");
       },
       kTarget,
       Digest::Good,
       Cdn::Serve,
       {{true, true, kPackagedVersion, false,
         kKeepBaseline + mismatch +
             "baselineMode=0, targetMode=1, baselineKeyEpoch=4, targetKeyEpoch=4"},
        {"TARGET_CATALOG_PREPARE", "TARGET_CATALOG_FAILURE"},
        {"", ""},
        kCatalogLocatorId,
        3,
        0}},
      {"H2: mode 2 over a baseline without a profile",
       [](TargetDecisionTest& t) {
         // With the key cleared and the epoch at 0 the section passes validation for mode 2, where
         // the epoch has to come from the packaged profile. This baseline has none, so the failure
         // arises on resolving the epoch.
         auto& security = *t.remote_->resourceSecurity;
         security.mode = 2;
         security.masterKey.clear();
         security.keyEpoch = 0;
       },
       kTarget,
       Digest::Good,
       Cdn::Serve,
       {{true, true, kPackagedVersion, false,
         kKeepBaseline + "Target Catalog mode=2 has no verified packaged key epoch."},
        {"TARGET_CATALOG_PREPARE", "TARGET_CATALOG_FAILURE"},
        {"", ""},
        kCatalogLocatorId,
        3,
        0}},
      {"H3: key epoch differs, a proven previous active is not restored",
       with_previous({}, [](TargetDecisionTest& t) { t.remote_->resourceSecurity->keyEpoch = 5; }),
       kTarget,
       Digest::Good,
       Cdn::Serve,
       {{false, true, kPackagedVersion, false, kBlocked + mismatch},
        {"TARGET_CATALOG_PREPARE", "TARGET_CATALOG_FAILURE"},
        {kPrevious, kPrevious},
        kCatalogLocatorId,
        3,
        0}},

      // Failures after the cache exists and before any commit.
      {"H1: invalid target version, previous active re-mounted",
       with_previous(),
       "latest",
       Digest::Good,
       Cdn::Serve,
       {{true, false, kPrevious, false,
         kRestored + "Packaged, Active or Target resource version is invalid."},
        {"TARGET_CATALOG_PREPARE", "TARGET_CATALOG_FAILURE", "ACTIVE_CATALOG_RESTORED"},
        {kPrevious, kPrevious},
        "PreviousCatalog",
        4,
        0}},
      {"H2: no digest",
       {},
       kTarget,
       Digest::Empty,
       Cdn::Serve,
       {{true, true, kPackagedVersion, false,
         kKeepBaseline + "Target Catalog catalogSha256 is required when Target differs from "
                         "Packaged. mode=0, resourceVersion=1.3.0"},
        Join({kHead, {"TARGET_CATALOG_FAILURE"}}),
        {"", ""},
        kCatalogLocatorId,
        3,
        0}},
      {"H2: digest mismatch",
       {},
       kTarget,
       Digest::Other,
       Cdn::Serve,
       {{true, true, kPackagedVersion, false, kKeepBaseline + "Target Catalog SHA-256 mismatch."},
        Join({kHead, kNoDownload, {"TARGET_CATALOG_BYTES_READ", "TARGET_CATALOG_FAILURE"}}),
        {"", ""},
        kCatalogLocatorId,
        3,
        1}},
      {"H2: a target provider fails after another was registered",
       serve_target([](assets::ContentCatalogData& c) { c.ProviderIds.push_back("Missing"); }),
       kTarget,
       Digest::Good,
       Cdn::Serve,
       {{true, true, kPackagedVersion, false,
         kKeepBaseline + "Decrypted Catalog ProviderId has no registered provider. id=Missing"},
        Join({kHead, kDownload, {"TARGET_CATALOG_DECRYPTED", "TARGET_CATALOG_FAILURE"}}),
        {"", ""},
        kCatalogLocatorId,
        3,
        1}},
      {"H1: the target locator cannot be made, previous active re-mounted",
       with_previous({}, serve_target([](assets::ContentCatalogData& c) {
                       // The asset depends on a bundle key that has no location, so the catalog
                       // decrypts and its providers register before the locator fails. The row
                       // thus proves that providers already registered for the target are taken
                       // down before the previous catalog is mounted.
                       c.AddBundledAsset("Broken", "Broken", "TextAsset", {"no-such-bundle"});
                     })),
       kTarget,
       Digest::Good,
       Cdn::Serve,
       {{true, false, kPrevious, false, kRestored},
        Join({kHead,
              kDownload,
              {"TARGET_CATALOG_DECRYPTED", "TARGET_BUNDLE_PROVIDERS_READY",
               "TARGET_CATALOG_FAILURE", "ACTIVE_CATALOG_RESTORED"}}),
        {kPrevious, kPrevious},
        "PreviousCatalog",
        4,
        1}},
      {"H1: download fails, previous active re-mounted",
       with_previous(),
       kTarget,
       Digest::Good,
       Cdn::Missing,
       {{true, false, kPrevious, false, kRestored + "Target Catalog request failed."},
        Join({kHead, kNoDownload, {"TARGET_CATALOG_FAILURE", "ACTIVE_CATALOG_RESTORED"}}),
        {kPrevious, kPrevious},
        "PreviousCatalog",
        4,
        1}},
      {"H1: download times out, previous active re-mounted",
       with_previous(),
       kTarget,
       Digest::Good,
       Cdn::Hang,
       {{true, false, kPrevious, false, kRestored + "Target Catalog request failed."},
        Join({kHead, kNoDownload, {"TARGET_CATALOG_FAILURE", "ACTIVE_CATALOG_RESTORED"}}),
        {kPrevious, kPrevious},
        "PreviousCatalog",
        4,
        1}},
      {"H2: download times out, nothing before",
       {},
       kTarget,
       Digest::Good,
       Cdn::Hang,
       {{true, true, kPackagedVersion, false, kKeepBaseline + "Target Catalog request failed."},
        Join({kHead, kNoDownload, {"TARGET_CATALOG_FAILURE"}}),
        {"", ""},
        kCatalogLocatorId,
        3,
        1}},
      {"H3: previous active of another platform",
       with_previous([](State& s) { s.platform = "ios"; }),
       kTarget,
       Digest::Good,
       Cdn::Missing,
       {{false, true, kPackagedVersion, false, kBlocked + "Target Catalog request failed."},
        Join({kHead, kNoDownload, {"TARGET_CATALOG_FAILURE", "ACTIVE_CACHE_UNAVAILABLE"}}),
        {kPrevious, kPrevious},
        kCatalogLocatorId,
        3,
        1}},
      {"H3: previous active of another key epoch",
       with_previous([](State& s) { s.keyEpoch = kConfigEpoch + 1; }),
       kTarget,
       Digest::Good,
       Cdn::Missing,
       {{false, true, kPackagedVersion, false, kBlocked},
        Join({kHead, kNoDownload, {"TARGET_CATALOG_FAILURE", "ACTIVE_CACHE_UNAVAILABLE"}}),
        {kPrevious, kPrevious},
        kCatalogLocatorId,
        3,
        1}},
      {"H3: download times out, previous active of another key mode",
       with_previous([](State& s) { s.mode = 1; }),
       kTarget,
       Digest::Good,
       Cdn::Hang,
       {{false, true, kPackagedVersion, false, kBlocked + "Target Catalog request failed."},
        Join({kHead, kNoDownload, {"TARGET_CATALOG_FAILURE", "ACTIVE_CACHE_UNAVAILABLE"}}),
        {kPrevious, kPrevious},
        kCatalogLocatorId,
        3,
        1}},
      {"H3: the previous active's cache file is gone",
       with_previous({},
                     [](TargetDecisionTest&) {
                       // The record and "ResVersion" still name 1.2.5 and look valid, but there is
                       // nothing left to mount. The expected result is a blocked start with both
                       // stores unchanged.
                       std::filesystem::remove(Store().GetCacheFilePath(
                           StartupShellConfigRuntime::PlatformSegment(), kPrevious));
                     }),
       kTarget,
       Digest::Good,
       Cdn::Missing,
       {{false, true, kPackagedVersion, false, kBlocked + "Target Catalog request failed."},
        Join({kHead, kNoDownload, {"TARGET_CATALOG_FAILURE", "ACTIVE_CACHE_UNAVAILABLE"}}),
        {kPrevious, kPrevious},
        kCatalogLocatorId,
        3,
        1}},

      // Failures inside and after the commit.
      {"H2: commit fails and rolls itself back",
       [](TargetDecisionTest&) {
         // Fails writes whose path contains "active.json" and lets other operations and files
         // through. Both stores are expected to be empty afterwards, so a version must not remain
         // in "ResVersion" when the record could not be written.
         host::fs::SetFaultHookForTest([](host::fs::Op op, const host::fs::Path& path) {
           if (op == host::fs::Op::Write && path.string().find("active.json") != std::string::npos)
             throw host::IOException("injected");
         });
       },
       kTarget,
       Digest::Good,
       Cdn::Serve,
       {{true, true, kPackagedVersion, false, kKeepBaseline + "injected"},
        Join({kHead, kDownload, kMount, {"TARGET_CATALOG_FAILURE"}}),
        {"", ""},
        kCatalogLocatorId,
        3,
        1}},
      {"H2: fails after the commit",
       FailAt("committed"),
       kTarget,
       Digest::Good,
       Cdn::Serve,
       {{true, true, kPackagedVersion, false, kKeepBaseline + "injected at committed"},
        Join({kHead, kDownload, kMount, {"ACTIVE_STATE_COMMITTED", "TARGET_CATALOG_FAILURE"}}),
        {"", ""},
        kCatalogLocatorId,
        3,
        1}},
      {"H2: fails after the baseline locator was removed",
       FailAt("baseline-locator-removed"),
       kTarget,
       Digest::Good,
       Cdn::Serve,
       {{true, true, kPackagedVersion, false,
         kKeepBaseline + "injected at baseline-locator-removed"},
        Join({kHead, kDownload, kMount, {"ACTIVE_STATE_COMMITTED", "TARGET_CATALOG_FAILURE"}}),
        {"", ""},
        kCatalogLocatorId,
        3,
        1}},
      {"H1: fails after the commit, the proven record is written back",
       with_previous({}, FailAt("baseline-locator-removed")),
       kTarget,
       Digest::Good,
       Cdn::Serve,
       {{true, false, kPrevious, false, kRestored + "injected at baseline-locator-removed"},
        Join({kHead,
              kDownload,
              kMount,
              {"ACTIVE_STATE_COMMITTED", "TARGET_CATALOG_FAILURE", "ACTIVE_CATALOG_RESTORED"}}),
        {kPrevious, kPrevious},
        "PreviousCatalog",
        4,
        1}},
      {"H3: fails after the commit, an unproven record is deleted",
       with_previous([](State& s) { s.platform = "ios"; }, FailAt("committed")),
       kTarget,
       Digest::Good,
       Cdn::Serve,
       {{false, true, kPackagedVersion, false, kBlocked + "injected at committed"},
        Join({kHead,
              kDownload,
              kMount,
              {"ACTIVE_STATE_COMMITTED", "TARGET_CATALOG_FAILURE", "ACTIVE_CACHE_UNAVAILABLE"}}),
        {"", kPrevious},
        kCatalogLocatorId,
        3,
        1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The folder is wiped before Restart, so the local configuration is read without a version
    // committed by the row before. Restart is just as necessary: the decision is stored in the
    // process, and every later row would otherwise receive the first row's result.
    std::filesystem::remove_all(host::fs::PersistentDataPath());
    Restart();
    ASSERT_TRUE(Baseline(Remote(0)).Success());
    // Cleared after the baseline is ready, so the counts below cover the decision alone.
    server_.ClearRequests();
    server_.ClearFaults();
    SetCdn(CdnPath(kTarget), target, row.cdn);
    // The 64 characters have the length of a SHA-256 in hexadecimal, so Other is rejected by the
    // comparison with the downloaded bytes and not for its format. That row therefore expects one
    // request.
    std::string digest = row.digest == Digest::Good    ? Sha(target)
                         : row.digest == Digest::Upper ? Upper(Sha(target))
                         : row.digest == Digest::Other ? std::string(64, 'b')
                                                       : "";
    remote_ = TargetRemote(row.res_version, digest);
    // Without this, a row that plants nothing could be compared with the record of an earlier row.
    arranged_.reset();
    // Runs after remote_ and the CDN are set up, because rows edit or replace both. The log is
    // cleared afterwards, so stages logged during preparation do not count.
    if (row.arrange) row.arrange(*this);
    log_.Clear();

    const Coordinator::Result result = Decide(remote_);
    // The faults belong to the decision just made. Removing them, and restoring the time-out, also
    // gives the repeated call below its meaning: a failed row that decided afresh could now end
    // differently.
    host::fs::SetFaultHookForTest({});
    Coordinator::SetTargetFaultForTest({});
    ResourceSecurityTargetCatalogLoader::SetTargetCatalogRequestTimeout(
        ResourceSecurityTargetCatalogLoader::TargetCatalogRequestTimeoutSeconds);
    // Gives the full record expected for whichever version was found. For 1.3.0 it uses the digest
    // as configured, so the upper-case row expects an upper-case record; for 1.2.5 it is the
    // planted record, still with platform "ios" where a row set that.
    ExpectOutcome(result, row.want, CdnPath(kTarget), [&](const std::string& version) {
      if (version == kTarget) return std::optional<State>(Record(kTarget, digest));
      if (version == kPackagedVersion)
        return std::optional<State>(Record(kPackagedVersion, Coordinator::BaselineCatalogSha256()));
      return arranged_;
    });
    // Stored: every later call gets the same result without deciding again.
    log_.Clear();
    // An equal result alone could come from deciding twice, so the empty stage list is what shows
    // that the stored result was returned. This holds for failed and blocked decisions too, and
    // for a null configuration.
    EXPECT_EQ(Decide(remote_), result);
    EXPECT_TRUE(Stages().empty());
    EXPECT_EQ(Coordinator::TargetResult(), result);
  }
}

// Starts of one installation, each a new process over the same data folder: an activated target
// is mounted from the cache by the next start, and after a failed target the previous active
// catalog keeps coming back from the cache until the target can be had.
TEST_F(TargetDecisionTest, LaunchesOverOneDataFolder) {
  // The packaged version has no entry, so its launches announce an empty digest and publish no
  // file. Each container is built once, because a cache hit depends on the digest being the same
  // as in the launch that stored it.
  const std::map<std::string, Bytes> files = {{kPrevious, Container("PreviousCatalog", kPrevious)},
                                              {kTarget, Container("TargetCatalog", kTarget)}};
  struct Launch {
    const char* name;
    std::string res_version;
    Cdn cdn;  // for that version's file
    Outcome want;
  };
  const std::string activated = "mode=0 目标密文 Catalog 已校验、缓存并提交 Active。keyEpoch=4, ";
  // The order is part of the test, since each launch starts from the stores the one before it
  // left. The final launch expects the packaged version in both, committed by the launch before,
  // whereas the equal row of the scenario table starts from an empty folder and expects "".
  // Inserting or moving a launch changes the expectations after it.
  const Launch launches[] = {
      {"1.2.5 downloaded",
       kPrevious,
       Cdn::Serve,
       {{true, false, kPrevious, true, activated + "resourceVersion=1.2.5"},
        Join({kHead, kDownload, kMount, {"ACTIVE_STATE_COMMITTED"}}),
        {kPrevious, kPrevious},
        "PreviousCatalog",
        4,
        1}},
      {"next start: 1.2.5 from the cache",
       kPrevious,
       Cdn::Missing,
       {{true, false, kPrevious, false, activated + "resourceVersion=1.2.5"},
        Join({kHead, {"TARGET_CATALOG_CACHE_HIT"}, kMount, {"ACTIVE_STATE_COMMITTED"}}),
        {kPrevious, kPrevious},
        "PreviousCatalog",
        4,
        0}},
      {"1.3.0 times out: 1.2.5 re-mounted",
       kTarget,
       Cdn::Hang,
       {{true, false, kPrevious, false, kRestored + "Target Catalog request failed."},
        Join({kHead, kNoDownload, {"TARGET_CATALOG_FAILURE", "ACTIVE_CATALOG_RESTORED"}}),
        {kPrevious, kPrevious},
        "PreviousCatalog",
        4,
        1}},
      {"next start, 1.3.0 still missing: 1.2.5 again from the cache",
       kTarget,
       Cdn::Missing,
       {{true, false, kPrevious, false, kRestored + "Target Catalog request failed."},
        Join({kHead, kNoDownload, {"TARGET_CATALOG_FAILURE", "ACTIVE_CATALOG_RESTORED"}}),
        {kPrevious, kPrevious},
        "PreviousCatalog",
        4,
        1}},
      {"1.3.0 served: downloaded",
       kTarget,
       Cdn::Serve,
       {{true, false, kTarget, true, activated + "resourceVersion=1.3.0"},
        Join({kHead, kDownload, kMount, {"ACTIVE_STATE_COMMITTED"}}),
        {kTarget, kTarget},
        "TargetCatalog",
        4,
        1}},
      {"next start: 1.3.0 from the cache",
       kTarget,
       Cdn::Missing,
       {{true, false, kTarget, false, activated + "resourceVersion=1.3.0"},
        Join({kHead, {"TARGET_CATALOG_CACHE_HIT"}, kMount, {"ACTIVE_STATE_COMMITTED"}}),
        {kTarget, kTarget},
        "TargetCatalog",
        4,
        0}},
      {"back to packaged",
       kPackagedVersion,
       Cdn::Missing,
       {{true, true, kPackagedVersion, true, "Target 已校验为包内版本，Active 已提交为 Packaged。"},
        Join({kHead, {"TARGET_RESTORE_PACKAGED", "ACTIVE_STATE_COMMITTED"}}),
        {kPackagedVersion, kPackagedVersion},
        kCatalogLocatorId,
        3,
        0}},
      {"next start: all equal",
       kPackagedVersion,
       Cdn::Missing,
       {{true, true, kPackagedVersion, false,
         "Target == EffectiveActive == Packaged，复用随包基线 Catalog。"},
        Join({kHead, {"EQUAL_USE_PACKAGED"}}),
        {kPackagedVersion, kPackagedVersion},
        kCatalogLocatorId,
        3,
        0}},
  };
  for (const Launch& launch : launches) {
    SCOPED_TRACE(launch.name);
    // Unlike in the scenario table, the data folder is not wiped here; cache, record and
    // "ResVersion" carry over.
    Restart();
    ASSERT_TRUE(Baseline(Remote(0)).Success());
    server_.ClearFaults();
    server_.ClearRequests();
    const auto file = files.find(launch.res_version);
    const std::string digest = file != files.end() ? Sha(file->second) : "";
    // Called after the faults are cleared, since it would otherwise leave an earlier 404 or delay
    // in place. This is how 1.3.0 becomes available after two failed launches.
    if (file != files.end()) SetCdn(CdnPath(launch.res_version), file->second, launch.cdn);
    log_.Clear();

    const Coordinator::Result result = Decide(TargetRemote(launch.res_version, digest));
    ResourceSecurityTargetCatalogLoader::SetTargetCatalogRequestTimeout(
        ResourceSecurityTargetCatalogLoader::TargetCatalogRequestTimeoutSeconds);
    ExpectOutcome(result, launch.want, CdnPath(launch.res_version),
                  [&](const std::string& version) {
                    // The expected record is computed anew from the version alone, so a restore
                    // must keep the digest written when that version was first downloaded. A
                    // version outside `files` makes at() throw and fails the test.
                    if (version == kPackagedVersion)
                      return std::optional<State>(
                          Record(kPackagedVersion, Coordinator::BaselineCatalogSha256()));
                    return std::optional<State>(Record(version, Sha(files.at(version))));
                  });
  }
}

// A failure after the commit whose rollback of "active.json" fails as well: the rollback error
// is logged, the failure path goes on and re-mounts the previous active catalog, and the stores
// keep naming what the commit wrote, consistently.
TEST_F(TargetDecisionTest, AFailedRollbackIsLoggedAndTheFailurePathGoesOn) {
  const Bytes target = Container("TargetCatalog", kTarget);
  // Planted before Restart, so the new start already reads 1.2.5 from the local configuration as
  // its active version.
  ArrangeActive(kPrevious, Container("PreviousCatalog", kPrevious));
  Restart();
  ASSERT_TRUE(Baseline(Remote(0)).Success());
  SetCdn(CdnPath(kTarget), target, Cdn::Serve);
  // The write fault is installed from inside the "committed" point. The commit's own write of
  // "active.json" has succeeded by then, and the one that fails is the rollback's. Installed any
  // earlier, it would make the commit fail and test a different path.
  Coordinator::SetTargetFaultForTest([](std::string_view point) {
    if (point != "committed") return;
    host::fs::SetFaultHookForTest([](host::fs::Op op, const host::fs::Path& path) {
      if (op == host::fs::Op::Write && path.string().find("active.json") != std::string::npos)
        throw host::IOException("read-only");
    });
    // This is the failure that starts the rollback. The result and the failure stage must carry
    // its message, "injected", while "read-only" from the rollback appears in a separate log line.
    throw host::InvalidOperationException("injected");
  });
  log_.Clear();
  const Coordinator::Result result = Decide(TargetRemote(kTarget, Sha(target)));
  host::fs::SetFaultHookForTest({});

  // Here the whole message is compared, not a prefix, so nothing about the failed rollback may be
  // appended to it.
  EXPECT_EQ(result, Coordinator::Result(true, false, kPrevious, false, kRestored + "injected"));
  EXPECT_TRUE(
      log_.Contains("stage=TARGET_CATALOG_FAILURE 目标 Catalog 事务失败，开始恢复原 Active。"
                    "errorType=InvalidOperationException, message=injected"));
  EXPECT_EQ(log_.Count("[ResourceSecurity.Flow] ACTIVE_STATE_ROLLBACK_FAILED: commit rollback "
                       "failed. error=read-only"),
            1u);
  EXPECT_EQ(Stages().back(), "ACTIVE_CATALOG_RESTORED");
  EXPECT_EQ(Coordinator::Locator()->LocatorId(), "PreviousCatalog");
  EXPECT_EQ(LoadText("Text/PreviousCatalog"), "PreviousCatalog text");
  // The stores name 1.3.0 although 1.2.5 is mounted. What matters is that both agree: had one been
  // rolled back without the other, the next start would find two different versions. The table's
  // H1 row with a working rollback ends with 1.2.5 in both.
  EXPECT_EQ(Stores(), std::make_pair(std::string(kTarget), std::string(kTarget)));
}

// Path C: without a ready baseline nothing is stored, and a later call decides.
TEST_F(TargetDecisionTest, BaselineNotReadyDecidesLater) {
  // Discards the baseline made ready in SetUp and does not prepare another, which is the condition
  // under test.
  Restart();
  auto remote = Remote(0);
  const Coordinator::Result early = Decide(remote);
  EXPECT_EQ(early, Coordinator::Result(false, true, kPackagedVersion, false,
                                       "目标 Catalog 激活前随包基线未就绪。"));
  ASSERT_TRUE(Baseline(remote).Success());
  // The same configuration succeeds once the baseline is ready. If the early failure had been
  // stored, this call would return it again.
  EXPECT_TRUE(Decide(remote).Success());
}

// Path B: two callers of one running decision both get its result; one request is made.
TEST_F(TargetDecisionTest, ConcurrentCallersShareOneDecision) {
  const Bytes target = Container("TargetCatalog", kTarget);
  server_.Serve(CdnPath(kTarget), std::string(target.begin(), target.end()));
  auto remote = Remote(0);
  remote->resVersion = kTarget;
  remote->cdnRoot = server_.Url("/cdn");
  remote->resourceSecurity->catalogSha256 = Sha(target);
  auto first = Coordinator::TryActivateTargetAsync(remote);
  // No frame is pumped between the two calls, so the second arrives while the first decision is
  // still running and does not read a stored result.
  auto second = Coordinator::TryActivateTargetAsync(remote);
  ASSERT_TRUE(corvane::testing::RunFramesUntil(
      [&] { return first.IsCompleted() && second.IsCompleted(); }));
  EXPECT_EQ(first.Result(), second.Result());
  EXPECT_EQ(first.Result().ResourceVersion(), kTarget);
  // Equal results could also come from two separate decisions; the single request shows that the
  // work was done once.
  EXPECT_EQ(server_.RequestCount(CdnPath(kTarget)), 1u);
}

// Path D: mode 2 commits the baseline and requests nothing, whatever the remote names.
TEST_F(TargetDecisionTest, PackagedModeKeepsTheBaseline) {
  // The baseline from SetUp has no profile, so process state is reset and the packaged files are
  // written again with one. The profile supplies the key epoch and version that mode 2 needs.
  Restart();
  PackagedFiles files;
  files.profile = ProfileJson(kConfigEpoch, kPackagedVersion);
  const Bytes packaged = WritePackaged(files);
  ASSERT_TRUE(Baseline(Remote(2)).Success());
  auto remote = Remote(2);
  // A version that nothing on the server provides. Were it taken into account, the decision would
  // fail or make a request.
  remote->resVersion = "9.9.9";
  remote->cdnRoot = server_.Url("/cdn");
  log_.Clear();
  const Coordinator::Result result = Decide(remote);
  EXPECT_EQ(result, Coordinator::Result(
                        true, true, kPackagedVersion, false,
                        "mode=2 仅使用随包基线 Catalog，忽略 GM 目标版本，不请求远端 Catalog。"));
  EXPECT_THAT(Stages(),
              ElementsAreArray(std::vector<std::string>{
                  "TARGET_CATALOG_PREPARE", "MODE2_PACKAGED_ONLY", "ACTIVE_STATE_COMMITTED"}));
  // The packaged version is committed to both stores even though the result does not report an
  // activated target.
  EXPECT_EQ(Stores(), std::make_pair(std::string(kPackagedVersion), std::string(kPackagedVersion)));
  std::optional<State> record;
  Store().ReadActiveState(record);
  ASSERT_TRUE(record);
  // The record must hold the digest of the encrypted catalog just written, which ties it to this
  // package and not to the one from SetUp.
  EXPECT_EQ(record->catalogSha256, Sha(packaged));
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(TargetDecisionTest, ResolveTargetKeyEpoch) {
  startup::ResourceSecurityRuntimeConfig security;
  // In mode 0 a positive epoch is returned as configured, without comparison to the baseline's;
  // that comparison is a separate step of the decision. An epoch of 0 is rejected.
  security.keyEpoch = 7;
  EXPECT_EQ(Coordinator::ResolveTargetKeyEpoch(&security), 7);
  security.keyEpoch = 0;
  EXPECT_EQ(ErrorOf([&] { Coordinator::ResolveTargetKeyEpoch(&security); }),
            "InvalidDataException: Target Catalog security key epoch is invalid. mode=0");
  security.mode = 2;  // the baseline of this fixture has no profile
  EXPECT_EQ(ErrorOf([&] { Coordinator::ResolveTargetKeyEpoch(&security); }),
            "InvalidDataException: Target Catalog mode=2 has no verified packaged key epoch.");
  // A missing section is reported as an InvalidDataException with a message of its own, so the
  // pointer is checked before its mode or epoch is read.
  EXPECT_EQ(ErrorOf([] { Coordinator::ResolveTargetKeyEpoch(nullptr); }),
            "InvalidDataException: Target Catalog security configuration is missing.");
}

}  // namespace
}  // namespace corvane::security
