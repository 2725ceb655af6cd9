/*
 * Drives the locator refresh that runs once the code pack's assemblies are loaded, and checks the
 * result, the stage lines, the mounted locator and the asset system's state for success, failure,
 * concurrent calls and a reset. Start() brings the process to the point where a refresh makes
 * sense: baseline mounted with the pack unlisted, target decision taken, pack listed afterwards.
 * Refresh() then pumps frames until the task completes. Coordinator and asset system are
 * process-wide, so the order reset, baseline, decision, refresh matters, and faults are set after
 * the snapshot and cleared before the checks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/assets/text_asset.h"
#include "host/code/registration.h"
#include "host/errors.h"
#include "host/fs/fs.h"
#include "security/catalog_coordinator_test_support.h"
#include "security/resource_security_catalog_cache.h"
#include "security/resource_security_catalog_coordinator.h"
#include "startup/startup_shell_config_runtime.h"

namespace corvane::security {

// Reaches what no caller can change: the mounted locator, and where the swap fails.
struct ResourceSecurityCatalogCoordinatorTestPeer {
  using RefreshFault = ResourceSecurityCatalogCoordinator::RefreshFault;
  static void SetRefreshFault(RefreshFault fault) {
    ResourceSecurityCatalogCoordinator::S().refresh_fault = fault;
  }
  // Replaces the coordinator's pointer alone; the asset system's list of locators is left as it
  // is, so a caller has to register the same locator there to keep the two in step.
  static void SetLocator(ResourceSecurityCatalogCoordinator::LocatorPtr locator) {
    ResourceSecurityCatalogCoordinator::S().locator = std::move(locator);
  }
};

namespace {

using namespace test;
using assets::Assets;
using assets::AssetsInternals;
using startup::StartupShellConfigRuntime;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Peer = ResourceSecurityCatalogCoordinatorTestPeer;
using RefreshFault = Peer::RefreshFault;
using Result = Coordinator::Result;

// Differs from the packaged 1.2.3, so the target decision goes through the download and cache path
// instead of reusing the packaged catalog.
constexpr char kTarget[] = "1.3.0";
constexpr char kTargetLocatorId[] = "TargetCatalog";
constexpr char kPackAssembly[] = "Corvane.SecurityTest.RefreshPack";
constexpr char kItemType[] = "RefreshTest.Game.Item";
constexpr char kFailurePrefix[] = "当前 Catalog Locator 类型刷新失败：";
// A prefix that stops before the measured time. The one asset of the pack's type counts as a plain
// object location before the refresh (1) and as none once its type resolves (0).
constexpr char kDone[] =
    "当前 Catalog Locator 类型刷新完成。objectLocationsBefore=1, "
    "objectLocationsAfter=0, costMs=";
constexpr char kInjected[] = "Catalog Locator refresh fault injected by a test.";

// A type of the code pack, known to the asset system only once the pack is loaded.
struct GameItem {};
// The registration stays in place for the whole run; what the fixture switches is whether the
// assembly is listed, which stands for the pack being loaded or not.
CORVANE_REGISTER_TYPES(assembly, kPackAssembly) { assembly.Type<GameItem>(kItemType); }

// The catalogs carry one asset of the code pack's type, listed under two keys.
void AddGameItem(assets::ContentCatalogData& catalog) {
  // Both keys lead to one location, so the object count for this asset is 1 and not 2.
  catalog.Locations.push_back(
      {{"Game/Item", "Game/ItemAlias"}, "Game/Item", std::string(), kItemType, {"main"}, {}});
}

// Adds to the coordinator fixture a code pack that can be switched on and off, and a start
// sequence that can be repeated, so one test can run many rows, each from a new process state.
class LocatorRefreshTest : public CoordinatorTest {
 public:  // table rows reach the fixture through a reference
  // Where the mounted catalog's bytes come from, and so what the refresh has to read again: the
  // packaged file, or the cache file left by the target download.
  enum class Source { Packaged, Cached };

  void SetUp() override {
    CoordinatorTest::SetUp();
    host::code::SetAssemblyListedForTest(kPackAssembly, false);
  }
  void TearDown() override {
    // Listed again before the base class tears down, because the listing belongs to the process
    // and not to this fixture object.
    host::code::SetAssemblyListedForTest(kPackAssembly, true);
    CoordinatorTest::TearDown();
  }

  // A new process with the baseline mounted and the target decision taken from `source`: the
  // packaged catalog, or a target downloaded from the loopback CDN into the cache.
  void Start(Source source) {
    // Removes the cache and the active state an earlier row left on disk. With a leftover active
    // version 1.3.0 the next decision would compare against that instead of the packaged version
    // and take another branch.
    std::filesystem::remove_all(host::fs::PersistentDataPath());
    ResetAll();
    // An earlier Start() ended with the assembly listed. It has to be unlisted before the baseline
    // is mounted, or the pack's type would resolve at once and the refresh would have nothing to
    // change.
    host::code::SetAssemblyListedForTest(kPackAssembly, false);
    startup::ResourceSecurityFlowTrace::Begin("test");
    StartupShellConfigRuntime::InitializeFromLocalConfig();
    startup::ResourceSecurityFlowTrace::Checkpoint(
        startup::ResourceSecurityFlowCheckpoint::SecurityConfigReady, "ready");
    server_.ClearRequests();
    server_.ClearFaults();
    // The item is put into the packaged catalog too, so rows with either source see the same
    // change in object locations.
    packaged_ = WritePackaged({.edit = AddGameItem});
    ASSERT_TRUE(Baseline(Remote(0)).Success());
    auto remote = Remote(0);
    if (source == Source::Cached) {
      target_ = TargetContainer();
      // Built from an iterator pair because the container is binary: a zero byte inside it must
      // not end the string.
      server_.Serve(CdnPath(), std::string(target_.begin(), target_.end()));
      remote->resVersion = kTarget;
      remote->cdnRoot = server_.Url("/cdn");
      // The decision keeps the digest as announced; the refresh compares it ignoring case.
      std::string sha = ResourceSecurityCrypto::ComputeSha256Hex(target_);
      std::transform(sha.begin(), sha.end(), sha.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      remote->resourceSecurity->catalogSha256 = sha;
    }
    auto task = Coordinator::TryActivateTargetAsync(remote);
    ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return task.IsCompleted(); }));
    ASSERT_TRUE(task.Result().Success()) << task.Result().Message();
    // Success alone does not prove that the target is mounted: a failed target falls back to the
    // baseline and still reports success, with the packaged flag set. A Cached start would then
    // test the wrong catalog.
    ASSERT_EQ(task.Result().UsedPackagedCatalog(), source == Source::Packaged);
    // The code pack is loaded now.
    host::code::SetAssemblyListedForTest(kPackAssembly, true);
    // Drops the lines of the baseline and the decision, so Stages() later holds what the refresh
    // wrote and nothing else.
    log_.Clear();
  }

  // Encrypts with the same master key, key epoch and version that the decision works with. The
  // locator id differs from the packaged one, so the two catalogs can be told apart.
  static Bytes TargetContainer() {
    assets::ContentCatalogData catalog = BaselineCatalog();
    catalog.LocatorId = kTargetLocatorId;
    AddGameItem(catalog);
    const std::string json = catalog.ToJson();
    return ResourceSecurityCrypto::EncryptCatalog(Bytes(json.begin(), json.end()), MasterKey(),
                                                  kConfigEpoch, kTarget);
  }
  static std::string CdnPath() {
    return "/cdn/" + StartupShellConfigRuntime::PlatformSegment() + "/" + kTarget +
           "/addressables/catalog.enc";
  }
  // Built from the same platform segment and version as the download, so table rows can delete or
  // damage exactly the file the refresh will read.
  static std::filesystem::path CacheFile() {
    return ResourceSecurityCatalogCache(host::fs::PersistentDataPath())
        .GetCacheFilePath(StartupShellConfigRuntime::PlatformSegment(), kTarget);
  }

  // Uses EXPECT because a fatal assertion cannot return from a function with a value. A task that
  // never completes gives a default Result, which the callers' checks then reject.
  static Result Refresh() {
    auto task = Coordinator::RefreshActiveLocatorAfterRuntimeAssembliesLoadedAsync();
    EXPECT_TRUE(corvane::testing::RunFramesUntil([&] { return task.IsCompleted(); }));
    return task.IsCompleted() ? task.Result() : Result();
  }
  // The asset system's state with the registered locators as a set: a rollback registers the
  // old locator again at the end of the list.
  static AssetsSnapshot Snapshot() {
    AssetsSnapshot snapshot = AssetsSnapshot::Take();
    std::sort(snapshot.locator_ids.begin(), snapshot.locator_ids.end());
    return snapshot;
  }
  // Compares pointers, not ids: the rebuilt locator carries the same id as the old one, so an id
  // search could not tell which of them is registered.
  static bool IsRegistered(const Coordinator::LocatorPtr& locator) {
    const auto all = Assets::ResourceLocators();
    return std::find(all.begin(), all.end(), locator) != all.end();
  }
  // The locations the mounted catalog gives for the code pack's type.
  static std::size_t ItemsOfPackType() {
    std::vector<assets::LocationPtr> found;
    Coordinator::Locator()->Locate("Game/Item", kItemType, found);
    return found.size();
  }

  Bytes packaged_;
  Bytes target_;
};

// One row per way a refresh ends: the result, the stage lines, what is mounted afterwards and
// that nothing is downloaded.
TEST_F(LocatorRefreshTest, RefreshTable) {
  // The arrange step runs after Start() and before the snapshot, so what it changes counts as the
  // state a failed refresh must return to.
  struct Row {
    const char* name;
    Source source;
    std::function<void(LocatorRefreshTest&)> arrange;
    std::optional<RefreshFault> fault;
    bool success;
    std::string message;  // a prefix
    std::vector<std::string> stages;
    bool warning = false;  // the post-commit warning
    // Set after the snapshot: the snapshot reads the asset system's members free of faults.
    std::optional<AssetsInternals::Fault> initialization_fault = {};
  };
  const std::vector<std::string> committed = {"ACTIVE_CATALOG_LOCATOR_REFRESH_BEGIN",
                                              "ACTIVE_CATALOG_LOCATOR_REFRESH_COMMITTED"};
  const std::vector<std::string> failed = {"ACTIVE_CATALOG_LOCATOR_REFRESH_BEGIN",
                                           "ACTIVE_CATALOG_LOCATOR_REFRESH_FAILED"};
  const std::string fail = kFailurePrefix;
  const Row rows[] = {
      {"packaged catalog read again", Source::Packaged, {}, {}, true, kDone, committed},
      {"cached target, digest announced in upper case",
       Source::Cached,
       {},
       {},
       true,
       kDone,
       committed},
      {"packaged file changed since the baseline",
       Source::Packaged,
       [](LocatorRefreshTest& t) { t.WritePackaged({.edit = AddGameItem}); },
       {},
       false,
       fail + "Current Catalog SHA-256 mismatch during runtime type refresh. expected=",
       failed},
      {"cache file gone: no download",
       Source::Cached,
       [](LocatorRefreshTest&) { std::filesystem::remove(CacheFile()); },
       {},
       false,
       fail + "Current active Catalog cache is unavailable during runtime type refresh. "
              "resourceVersion=1.3.0, status=Miss",
       failed},
      {"cache file damaged: no download",
       Source::Cached,
       [](LocatorRefreshTest&) { host::fs::WriteAtomic(CacheFile(), "damaged"); },
       {},
       false,
       fail + "Current active Catalog cache is unavailable during runtime type refresh. "
              "resourceVersion=1.3.0, status=Invalidated",
       failed},
      {"locator id changed",
       Source::Packaged,
       [](LocatorRefreshTest&) {
         // Swaps the locator in the asset system and in the coordinator alike. The mounted id is
         // then OtherCatalog, while the packaged file read again still yields
         // PackagedEncryptedCatalog, and the comparison of the two fails.
         Assets::RemoveResourceLocator(Coordinator::Locator());
         auto other = std::make_shared<assets::ResourceLocationMap>("OtherCatalog");
         Assets::AddResourceLocator(other);
         Peer::SetLocator(other);
       },
       {},
       false,
       fail + "Current Catalog locator id changed during runtime type refresh. "
              "expected=OtherCatalog, actual=PackagedEncryptedCatalog",
       failed},
      {"provider id not registered",
       Source::Cached,
       [](LocatorRefreshTest&) {
         // The cached catalog still names this provider id, but the resource manager no longer has
         // a provider for it, so the refresh must stop before it swaps anything.
         Assets::GetResourceManager().RemoveProvider(Coordinator::FindProvider(EncryptedId()));
       },
       {},
       false,
       fail + "Current Catalog runtime type refresh found an unregistered ProviderId. id=" +
           EncryptedId(),
       failed},
      {"fails after the candidate is registered",
       Source::Packaged,
       {},
       RefreshFault::AfterCandidateRegistered,
       false,
       fail + kInjected,
       failed},
      {"fails after the initialisation operation is replaced",
       Source::Cached,
       {},
       RefreshFault::AfterInitializationReplaced,
       false,
       fail + kInjected,
       failed},
      {"fails after the locator is replaced",
       Source::Packaged,
       {},
       RefreshFault::AfterLocatorReplaced,
       false,
       fail + kInjected,
       failed},
      {"fails after the old locator is removed",
       Source::Cached,
       {},
       RefreshFault::AfterOldLocatorRemoved,
       false,
       fail + kInjected,
       failed},
      {"the asset system refuses the new initialisation operation",
       Source::Packaged,
       {},
       {},
       false,
       fail + "The member could not be written. member=InitializationOperation",
       failed,
       false,
       AssetsInternals::Fault::ThrowOnWrite},
      {"diagnostics fail after the commit",
       Source::Cached,
       {},
       RefreshFault::InDiagnostics,
       true,
       kDone,
       {"ACTIVE_CATALOG_LOCATOR_REFRESH_BEGIN"},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start(row.source);
    // A fatal assertion leaves Start() but not this test, so it is checked here. HasFailure() also
    // sees failed expectations of earlier rows, so the table ends at the row after the first
    // failure.
    if (HasFailure()) return;
    if (row.arrange) row.arrange(*this);
    // Read after the arrange step, which may have mounted another locator.
    const Coordinator::LocatorPtr old_locator = Coordinator::Locator();
    const AssetsSnapshot before = Snapshot();
    // A Cached start has already downloaded the catalog itself, so the later check compares with
    // this count and not with zero.
    const std::size_t downloads = server_.RequestCount(CdnPath());
    if (row.fault) Peer::SetRefreshFault(*row.fault);
    if (row.initialization_fault)
      AssetsInternals::SetFaultForTest(assets::internal_names::InitializationOperation,
                                       *row.initialization_fault);

    const Result result = Refresh();
    // Both faults are cleared before the checks: Snapshot() reads asset system members, and the
    // second Refresh() below must be able to succeed if it wrongly ran again.
    Peer::SetRefreshFault(RefreshFault::None);
    AssetsInternals::ResetForTest();

    const std::string version = row.source == Source::Packaged ? kPackagedVersion : kTarget;
    EXPECT_EQ(result.Success(), row.success);
    EXPECT_EQ(result.UsedPackagedCatalog(), row.source == Source::Packaged);
    EXPECT_EQ(result.ResourceVersion(), version);
    // Only a successful refresh of the cached target counts as activated; a packaged catalog or a
    // failed refresh reports false.
    EXPECT_EQ(result.TargetActivated(), row.success && row.source == Source::Cached);
    EXPECT_THAT(result.Message(), StartsWith(row.message));
    EXPECT_THAT(Stages(), ElementsAreArray(row.stages));
    EXPECT_EQ(log_.Count("[ResourceSecurity] Catalog Locator refresh committed, but post-commit "
                         "diagnostics failed. errorType=IOException"),
              row.warning ? 1u : 0u);
    // Covers the rows with a missing or damaged cache file, where a new download would be the
    // obvious way out but must not happen.
    EXPECT_EQ(server_.RequestCount(CdnPath()), downloads);
    EXPECT_EQ(Coordinator::ActiveResourceVersion(), version);
    if (row.success) {
      // One frame swapped the locator everywhere: the coordinator, the registered locators and
      // the asset system's initialisation result.
      const Coordinator::LocatorPtr& candidate = Coordinator::Locator();
      EXPECT_NE(candidate, old_locator);
      EXPECT_EQ(candidate->LocatorId(), old_locator->LocatorId());
      EXPECT_TRUE(IsRegistered(candidate));
      EXPECT_FALSE(IsRegistered(old_locator));
      // The initialisation operation must hand out the very same object as the coordinator, or
      // code that reads the operation's result would keep using the old locator.
      EXPECT_EQ(Snapshot().operation.Result(), candidate);
      EXPECT_EQ(ItemsOfPackType(), 1u);
    } else {
      EXPECT_EQ(Coordinator::Locator(), old_locator);
      EXPECT_TRUE(IsRegistered(old_locator));
      EXPECT_EQ(Snapshot(), before);
      // Holds for each failing row, also the one that swapped in OtherCatalog, since it removed
      // one locator and added one. A third entry would be a candidate the rollback left behind.
      EXPECT_EQ(Assets::ResourceLocators().size(), 2u);
      EXPECT_THAT(log_.Texts(),
                  ::testing::Contains(HasSubstr("ACTIVE_CATALOG_LOCATOR_REFRESH_FAILED")));
    }
    // Stored: later callers get the same result and nothing runs again.
    log_.Clear();
    // With the injected fault gone, a second run of such a row would commit and differ from the
    // stored failure; equality and the empty stage list show that none took place.
    EXPECT_EQ(Refresh(), result);
    EXPECT_TRUE(Stages().empty());
    EXPECT_EQ(Coordinator::RuntimeTypeRefreshResult(), result);
  }
}

TEST_F(LocatorRefreshTest, FailedLineNamesTheErrorTypeAndMessage) {
  Start(Source::Packaged);
  Peer::SetRefreshFault(RefreshFault::AfterCandidateRegistered);
  Refresh();
  // The log line names the error type separately from the message, whereas the result's message
  // holds just the prefix and the error text.
  EXPECT_TRUE(log_.Contains(
      "当前 Catalog Locator 类型刷新失败并阻断动态初始化。resourceVersion=1.2.3, "
      "errorType=IOException, message=Catalog Locator refresh fault injected by a test."));
}

// The code pack's types resolve only in the rebuilt locator; the counts report the change.
TEST_F(LocatorRefreshTest, RebuiltLocatorResolvesTheCodePackTypes) {
  Start(Source::Packaged);
  EXPECT_EQ(ItemsOfPackType(), 0u);
  EXPECT_EQ(Coordinator::CountObjectResourceLocations(Coordinator::Locator()), 1);
  const Result result = Refresh();
  ASSERT_TRUE(result.Success()) << result.Message();
  EXPECT_EQ(ItemsOfPackType(), 1u);
  EXPECT_EQ(Coordinator::CountObjectResourceLocations(Coordinator::Locator()), 0);
  EXPECT_TRUE(
      log_.Contains("当前 Catalog Locator 已在动态初始化前完成类型刷新。resourceVersion=1.2.3, "
                    "locatorId=PackagedEncryptedCatalog, objectLocationsBefore=1, "
                    "objectLocationsAfter=0, costMs="));
  // The asset system serves the refreshed catalog from the same encrypted bundle.
  auto text = Assets::LoadAssetAsync<assets::TextAsset>("Config/Main");
  // Loading an asset goes through the swapped locator and the providers registered for the
  // baseline, so it shows that the refresh kept them working together.
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return text.IsDone(); }));
  ASSERT_TRUE(text.Result());
  EXPECT_EQ(text.Result()->text(), "main config");
  Assets::Release(text);
}

// Traces the count: null and a locator that is no location map give -1, which keeps "cannot be
// counted" apart from 0. In the map, the location shared by keys a and b counts once and c once,
// while the TextAsset and the null entry are passed over, giving 2.
TEST_F(LocatorRefreshTest, CountsDistinctRootTypeLocationsOfALocationMap) {
  EXPECT_EQ(Coordinator::CountObjectResourceLocations(nullptr), -1);
  EXPECT_EQ(Coordinator::CountObjectResourceLocations(
                Coordinator::CreateDynamicLocator(Coordinator::GetAssetsImplementation())),
            -1);
  auto map = std::make_shared<assets::ResourceLocationMap>("Counted");
  const auto shared = std::make_shared<assets::ResourceLocation>("a", "p", "a", "Object");
  map->Add("a", shared);
  map->Add("b", shared);
  map->Add("b", std::make_shared<assets::ResourceLocation>("c", "p", "c", "Object"));
  map->Add("d", std::make_shared<assets::ResourceLocation>("d", "p", "d", "TextAsset"));
  map->Add("e", nullptr);
  EXPECT_EQ(Coordinator::CountObjectResourceLocations(map), 2);
}

TEST_F(LocatorRefreshTest, NotReadyUntilTheTargetDecisionSucceeded) {
  WritePackaged({.edit = AddGameItem});
  ASSERT_TRUE(Baseline(Remote(0)).Success());
  const Coordinator::LocatorPtr locator = Coordinator::Locator();
  const AssetsSnapshot before = Snapshot();
  log_.Clear();
  const Result result = Refresh();
  // The baseline is mounted here, so the failure still reports the packaged catalog and its
  // version, which is what the process goes on running.
  EXPECT_EQ(result, Result(false, true, kPackagedVersion, false,
                           std::string(kFailurePrefix) +
                               "Current Catalog decision is not ready for runtime type refresh."));
  EXPECT_THAT(Stages(), ElementsAre("ACTIVE_CATALOG_LOCATOR_REFRESH_BEGIN",
                                    "ACTIVE_CATALOG_LOCATOR_REFRESH_FAILED"));
  EXPECT_EQ(Coordinator::Locator(), locator);
  EXPECT_EQ(Snapshot(), before);
  // Stored for the process: a decision taken afterwards does not make it succeed.
  auto decision = Coordinator::TryActivateTargetAsync(Remote(0));
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return decision.IsCompleted(); }));
  ASSERT_TRUE(decision.Result().Success());
  EXPECT_EQ(Refresh(), result);
}

// Runs straight after SetUp(), with neither baseline nor decision: the refresh must report the
// same reason instead of failing on missing state.
TEST_F(LocatorRefreshTest, NotReadyWithoutABaseline) {
  const Result result = Refresh();
  EXPECT_FALSE(result.Success());
  EXPECT_THAT(result.Message(),
              HasSubstr("Current Catalog decision is not ready for runtime type refresh."));
}

// Two callers during one refresh: one transaction, one result for both.
TEST_F(LocatorRefreshTest, SingleFlight) {
  Start(Source::Packaged);
  auto first = Coordinator::RefreshActiveLocatorAfterRuntimeAssembliesLoadedAsync();
  // Called before any frame is pumped, so the first refresh is still under way and this call has
  // to join it.
  auto second = Coordinator::RefreshActiveLocatorAfterRuntimeAssembliesLoadedAsync();
  ASSERT_TRUE(corvane::testing::RunFramesUntil(
      [&] { return first.IsCompleted() && second.IsCompleted(); }));
  ASSERT_TRUE(first.Result().Success()) << first.Result().Message();
  EXPECT_EQ(second.Result(), first.Result());
  EXPECT_THAT(Stages(), ElementsAre("ACTIVE_CATALOG_LOCATOR_REFRESH_BEGIN",
                                    "ACTIVE_CATALOG_LOCATOR_REFRESH_COMMITTED"));
}

// A reset while the refresh reads the packaged file: the refresh ends without touching the new
// state, and a new process refreshes anew.
TEST_F(LocatorRefreshTest, ResetWhileReadingLeavesTheNewStateAlone) {
  Start(Source::Packaged);
  auto task = Coordinator::RefreshActiveLocatorAfterRuntimeAssembliesLoadedAsync();
  // If the refresh had completed already, the reset would come too late and the checks below would
  // say nothing about an interrupted read.
  ASSERT_FALSE(task.IsCompleted());
  ResetAll();
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return task.IsCompleted(); }));
  EXPECT_FALSE(task.Result().Success());
  EXPECT_EQ(Coordinator::Locator(), nullptr);
  EXPECT_TRUE(Assets::ResourceLocators().empty());
  // The abandoned refresh returns its failure to its own caller but must not store it, or the next
  // process state would start with a result it never produced.
  EXPECT_EQ(Coordinator::RuntimeTypeRefreshResult(), Result());
}

}  // namespace
}  // namespace corvane::security
