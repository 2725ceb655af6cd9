#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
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

constexpr char kPrevious[] = "1.2.5";
constexpr char kTarget[] = "1.3.0";

class TargetDecisionTest : public CoordinatorTest {
 public:  // table rows reach the fixture through a reference
  void SetUp() override {
    CoordinatorTest::SetUp();
    WritePackaged();
    ASSERT_TRUE(Baseline(Remote(0)).Success());
  }
  void TearDown() override {
    host::fs::SetFaultHookForTest({});
    ResourceSecurityTargetCatalogLoader::SetTargetCatalogRequestTimeout(
        ResourceSecurityTargetCatalogLoader::TargetCatalogRequestTimeoutSeconds);
    CoordinatorTest::TearDown();
  }

  // A new process: nothing decided, the local configuration read again.
  static void Restart() {
    ResetAll();
    startup::ResourceSecurityFlowTrace::Begin("test");
    StartupShellConfigRuntime::InitializeFromLocalConfig();
    startup::ResourceSecurityFlowTrace::Checkpoint(
        startup::ResourceSecurityFlowCheckpoint::SecurityConfigReady, "ready");
  }
  static Cache Store() { return Cache(host::fs::PersistentDataPath()); }
  static State Record(std::string version, std::string sha) {
    return {1,
            StartupShellConfigRuntime::PlatformSegment(),
            std::move(version),
            std::move(sha),
            kConfigEpoch,
            0};
  }
  // A catalog with its own locator and one more encrypted bundle provider, encrypted for
  // `version`.
  static Bytes Container(const std::string& locator_id, std::string_view version) {
    assets::ContentCatalogData catalog = BaselineCatalog();
    catalog.LocatorId = locator_id;
    catalog.ResourceProviderData.push_back({EncryptedId() + "#" + locator_id, EncryptedType(), ""});
    catalog.ProviderIds.push_back(EncryptedId() + "#" + locator_id);
    const std::string json = catalog.ToJson();
    return ResourceSecurityCrypto::EncryptCatalog(Bytes(json.begin(), json.end()), MasterKey(),
                                                  kConfigEpoch, version);
  }
  static std::string Sha(const Bytes& bytes) {
    return ResourceSecurityCrypto::ComputeSha256Hex(bytes);
  }
  static std::string CdnPath(std::string_view version) {
    return "/cdn/" + StartupShellConfigRuntime::PlatformSegment() + "/" + std::string(version) +
           "/addressables/catalog.enc";
  }
  // A previous start that committed `version` from the cache: the cache file, a proven
  // "active.json" (changed by `change`) and "ResVersion".
  void ArrangeActive(std::string_view version, const Bytes& encrypted,
                     const std::function<void(State&)>& change = {}) {
    Store().Write(StartupShellConfigRuntime::PlatformSegment(), version, Sha(encrypted), encrypted);
    State record = Record(std::string(version), Sha(encrypted));
    if (change) change(record);
    Store().WriteActiveState(record);
    StartupShellConfigRuntime::RestoreActiveResourceVersion(version);
  }

  Coordinator::Result Decide(std::shared_ptr<const startup::StartupRemoteConfig> remote) {
    auto task = Coordinator::TryActivateTargetAsync(std::move(remote));
    EXPECT_TRUE(corvane::testing::RunFramesUntil([&] { return task.IsCompleted(); }));
    if (!task.IsCompleted() || task.IsFaulted()) return Coordinator::Result();
    return task.Result();
  }
  // What a new start finds in the stores: the record's version ("" for none) and "ResVersion".
  static std::pair<std::string, std::string> Stores() {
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
};

const std::vector<std::string> kDownload = {
    "TARGET_CATALOG_CACHE_MISS", "TARGET_CATALOG_DOWNLOAD_BEGIN", "TARGET_CATALOG_BYTES_READ",
    "TARGET_CATALOG_CACHE_WRITTEN"};
const std::vector<std::string> kMount = {
    "TARGET_CATALOG_DECRYPTED", "TARGET_BUNDLE_PROVIDERS_READY", "TARGET_LOCATOR_REGISTERED"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// One row per way the decision can end, over the loopback CDN: the result, both stores as a new
// start reads them, what is mounted, the stage lines and the requests made.
TEST_F(TargetDecisionTest, ScenarioTable) {
  const Bytes target = Container("TargetCatalog", kTarget);
  enum class Digest { Good, Empty, Other };
  struct Row {
    const char* name;
    std::function<void(TargetDecisionTest&)> arrange;
    std::string res_version;
    Digest digest;
    bool serve;                  // the CDN has the target's file
    Coordinator::Result result;  // the message is matched as a prefix
    std::vector<std::string> stages;
    std::pair<std::string, std::string> stores;
    std::string locator;
    std::size_t owned_providers;
    std::size_t requests;
  };
  const std::vector<std::string> head = {"TARGET_CATALOG_PREPARE", "RESOURCE_VERSION_DECISION"};
  const std::string keep_baseline = "目标 Catalog 失败，原 Active 为包内版本，继续使用已验证基线：";
  const Row rows[] = {
      {"E: all equal",
       {},
       kPackagedVersion,
       Digest::Good,
       true,
       {true, true, kPackagedVersion, false,
        "Target == EffectiveActive == Packaged，复用随包基线 Catalog。"},
       Join({head, {"EQUAL_USE_PACKAGED"}}),
       {"", ""},
       kCatalogLocatorId,
       3,
       0},
      {"E: a suffix compares equal",
       {},
       "1.2.3-hotfix",
       Digest::Empty,
       true,
       {true, true, kPackagedVersion, false, "Target == EffectiveActive == Packaged"},
       Join({head, {"EQUAL_USE_PACKAGED"}}),
       {"", ""},
       kCatalogLocatorId,
       3,
       0},
      {"F: back to packaged",
       [](TargetDecisionTest& t) {
         t.ArrangeActive(kPrevious, Container("PreviousCatalog", kPrevious));
       },
       kPackagedVersion,
       Digest::Empty,
       true,
       {true, true, kPackagedVersion, true, "Target 已校验为包内版本，Active 已提交为 Packaged。"},
       Join({head, {"TARGET_RESTORE_PACKAGED", "ACTIVE_STATE_COMMITTED"}}),
       {kPackagedVersion, kPackagedVersion},
       kCatalogLocatorId,
       3,
       0},
      {"G: downloaded",
       {},
       kTarget,
       Digest::Good,
       true,
       {true, false, kTarget, true,
        "mode=0 目标密文 Catalog 已校验、缓存并提交 Active。keyEpoch=4, resourceVersion=1.3.0"},
       Join({head, kDownload, kMount, {"ACTIVE_STATE_COMMITTED"}}),
       {kTarget, kTarget},
       "TargetCatalog",
       4,
       1},
      {"G: cache hit of the active target",
       [&](TargetDecisionTest& t) { t.ArrangeActive(kTarget, target); },
       kTarget,
       Digest::Good,
       false,
       {true, false, kTarget, false, "mode=0 目标密文 Catalog 已校验"},
       Join({head, {"TARGET_CATALOG_CACHE_HIT"}, kMount, {"ACTIVE_STATE_COMMITTED"}}),
       {kTarget, kTarget},
       "TargetCatalog",
       4,
       0},
      {"H2: no digest",
       {},
       kTarget,
       Digest::Empty,
       true,
       {true, true, kPackagedVersion, false,
        keep_baseline + "Target Catalog catalogSha256 is required when Target differs from "
                        "Packaged. mode=0, resourceVersion=1.3.0"},
       Join({head, {"TARGET_CATALOG_FAILURE"}}),
       {"", ""},
       kCatalogLocatorId,
       3,
       0},
      {"H2: digest mismatch",
       {},
       kTarget,
       Digest::Other,
       true,
       {true, true, kPackagedVersion, false, keep_baseline},
       Join({head,
             {"TARGET_CATALOG_CACHE_MISS", "TARGET_CATALOG_DOWNLOAD_BEGIN",
              "TARGET_CATALOG_BYTES_READ", "TARGET_CATALOG_FAILURE"}}),
       {"", ""},
       kCatalogLocatorId,
       3,
       1},
      {"H2: commit fails and rolls itself back",
       [](TargetDecisionTest&) {
         host::fs::SetFaultHookForTest([](host::fs::Op op, const host::fs::Path& path) {
           if (op == host::fs::Op::Write && path.string().find("active.json") != std::string::npos)
             throw host::IOException("injected");
         });
       },
       kTarget,
       Digest::Good,
       true,
       {true, true, kPackagedVersion, false, keep_baseline + "injected"},
       Join({head, kDownload, kMount, {"TARGET_CATALOG_FAILURE"}}),
       {"", ""},
       kCatalogLocatorId,
       3,
       1},
      {"H1: download fails, previous active re-mounted",
       [](TargetDecisionTest& t) {
         t.ArrangeActive(kPrevious, Container("PreviousCatalog", kPrevious));
       },
       kTarget,
       Digest::Good,
       false,
       {true, false, kPrevious, false, "目标 Catalog 失败，已恢复原 Active Catalog："},
       Join({head,
             {"TARGET_CATALOG_CACHE_MISS", "TARGET_CATALOG_DOWNLOAD_BEGIN",
              "TARGET_CATALOG_FAILURE", "ACTIVE_CATALOG_RESTORED"}}),
       {kPrevious, kPrevious},
       "PreviousCatalog",
       4,
       1},
      {"H3: previous active of another platform",
       [](TargetDecisionTest& t) {
         t.ArrangeActive(kPrevious, Container("PreviousCatalog", kPrevious),
                         [](State& s) { s.platform = "ios"; });
       },
       kTarget,
       Digest::Good,
       false,
       {false, true, kPackagedVersion, false,
        "目标 Catalog 失败且原 Active 无法恢复，阻断 CodePack："},
       Join({head,
             {"TARGET_CATALOG_CACHE_MISS", "TARGET_CATALOG_DOWNLOAD_BEGIN",
              "TARGET_CATALOG_FAILURE", "ACTIVE_CACHE_UNAVAILABLE"}}),
       {kPrevious, kPrevious},
       kCatalogLocatorId,
       3,
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(host::fs::PersistentDataPath());
    Restart();
    ASSERT_TRUE(Baseline(Remote(0)).Success());
    server_.ClearRequests();
    server_.ClearFaults();
    if (row.serve)
      server_.Serve(CdnPath(kTarget), std::string(target.begin(), target.end()));
    else
      server_.SetFault(CdnPath(kTarget), {.status = 404});
    if (row.arrange) row.arrange(*this);
    auto remote = Remote(0);
    remote->resVersion = row.res_version;
    remote->cdnRoot = server_.Url("/cdn");
    remote->resourceSecurity->catalogSha256 = row.digest == Digest::Good    ? Sha(target)
                                              : row.digest == Digest::Other ? std::string(64, 'b')
                                                                            : "";
    log_.Clear();

    const Coordinator::Result result = Decide(remote);
    host::fs::SetFaultHookForTest({});
    EXPECT_EQ(result.Success(), row.result.Success());
    EXPECT_EQ(result.UsedPackagedCatalog(), row.result.UsedPackagedCatalog());
    EXPECT_EQ(result.ResourceVersion(), row.result.ResourceVersion());
    EXPECT_EQ(result.TargetActivated(), row.result.TargetActivated());
    EXPECT_THAT(result.Message(), ::testing::StartsWith(row.result.Message()));
    EXPECT_THAT(Stages(), ElementsAreArray(row.stages));
    EXPECT_EQ(Stores(), row.stores);
    EXPECT_EQ(Coordinator::Locator()->LocatorId(), row.locator);
    EXPECT_THAT(LocatorIds(), UnorderedElementsAreArray(
                                  std::vector<std::string>{"DynamicResourceLocator", row.locator}));
    EXPECT_EQ(Coordinator::OwnedProviders().size(), row.owned_providers);
    EXPECT_EQ(server_.RequestCount(CdnPath(kTarget)), row.requests);
    EXPECT_EQ(Coordinator::ActiveResourceVersion(),
              row.result.UsedPackagedCatalog() ? kPackagedVersion : row.result.ResourceVersion());
    // Stored: every later call gets the same result without deciding again.
    log_.Clear();
    EXPECT_EQ(Decide(remote), result);
    EXPECT_TRUE(Stages().empty());
    EXPECT_EQ(Coordinator::TargetResult(), result);
  }
}

// Path C: without a ready baseline nothing is stored, and a later call decides.
TEST_F(TargetDecisionTest, BaselineNotReadyDecidesLater) {
  Restart();
  auto remote = Remote(0);
  const Coordinator::Result early = Decide(remote);
  EXPECT_EQ(early, Coordinator::Result(false, true, kPackagedVersion, false,
                                       "目标 Catalog 激活前随包基线未就绪。"));
  ASSERT_TRUE(Baseline(remote).Success());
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
  auto second = Coordinator::TryActivateTargetAsync(remote);
  ASSERT_TRUE(corvane::testing::RunFramesUntil(
      [&] { return first.IsCompleted() && second.IsCompleted(); }));
  EXPECT_EQ(first.Result(), second.Result());
  EXPECT_EQ(first.Result().ResourceVersion(), kTarget);
  EXPECT_EQ(server_.RequestCount(CdnPath(kTarget)), 1u);
}

// Path D: mode 2 commits the baseline and requests nothing, whatever the remote names.
TEST_F(TargetDecisionTest, PackagedModeKeepsTheBaseline) {
  Restart();
  PackagedFiles files;
  files.profile = ProfileJson(kConfigEpoch, kPackagedVersion);
  const Bytes packaged = WritePackaged(files);
  ASSERT_TRUE(Baseline(Remote(2)).Success());
  auto remote = Remote(2);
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
  EXPECT_EQ(Stores(), std::make_pair(std::string(kPackagedVersion), std::string(kPackagedVersion)));
  std::optional<State> record;
  Store().ReadActiveState(record);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->catalogSha256, Sha(packaged));
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(TargetDecisionTest, ResolveTargetKeyEpoch) {
  startup::ResourceSecurityRuntimeConfig security;
  security.keyEpoch = 7;
  EXPECT_EQ(Coordinator::ResolveTargetKeyEpoch(&security), 7);
  security.keyEpoch = 0;
  EXPECT_EQ(ErrorOf([&] { Coordinator::ResolveTargetKeyEpoch(&security); }),
            "InvalidDataException: Target Catalog security key epoch is invalid. mode=0");
  security.mode = 2;  // the baseline of this fixture has no profile
  EXPECT_EQ(ErrorOf([&] { Coordinator::ResolveTargetKeyEpoch(&security); }),
            "InvalidDataException: Target Catalog mode=2 has no verified packaged key epoch.");
  EXPECT_EQ(ErrorOf([] { Coordinator::ResolveTargetKeyEpoch(nullptr); }),
            "InvalidDataException: Target Catalog security configuration is missing.");
}

}  // namespace
}  // namespace corvane::security
