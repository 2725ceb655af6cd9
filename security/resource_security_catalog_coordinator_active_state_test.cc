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
#include "startup/resource_security_runtime_config.h"
#include "startup/startup_shell_config_runtime.h"

namespace corvane::security {
namespace {

using namespace test;
using host::fs::Op;
using host::fs::Path;
using startup::StartupShellConfigRuntime;
using ::testing::ElementsAre;
using Cache = ResourceSecurityCatalogCache;
using State = ResourceSecurityActiveCatalogState;
using Status = ResourceSecurityCatalogCacheReadStatus;

constexpr char kPrevious[] = "1.2.5";
constexpr char kTarget[] = "1.3.0";
const std::string kPreviousSha(64, 'a');
const std::string kTargetSha(64, 'b');

// What a new start finds: both stores read back by fresh objects over the same folder.
struct Stores {
  Status status;
  std::optional<State> record;
  std::string version;  // the stored active version, empty when none
};

class ActiveStateTest : public CoordinatorTest {
 protected:
  void SetUp() override {
    CoordinatorTest::SetUp();
    cache_ = Cache(host::fs::PersistentDataPath());
    WritePackaged();
    ASSERT_TRUE(Baseline(Remote(0)).Success());
    security_.mode = 0;
    security_.keyEpoch = kConfigEpoch;
  }
  void TearDown() override {
    host::fs::SetFaultHookForTest({});
    CoordinatorTest::TearDown();
  }

  State Record(std::string version, std::string sha) const {
    return {1,
            StartupShellConfigRuntime::PlatformSegment(),
            std::move(version),
            std::move(sha),
            kConfigEpoch,
            0};
  }
  // The stores as the previous start left them: `record` (none: no "active.json") and the
  // stored version (empty: no "ResVersion").
  void Arrange(const std::optional<State>& record, std::string_view version) {
    host::fs::SetFaultHookForTest({});
    if (record)
      cache_.WriteActiveState(*record);
    else
      cache_.DeleteActiveState();
    StartupShellConfigRuntime::RestoreActiveResourceVersion(version);
  }
  Stores ReadBack() const {
    host::fs::SetFaultHookForTest({});
    Stores stores;
    const Cache fresh(host::fs::PersistentDataPath());
    stores.status = fresh.ReadActiveState(stores.record);
    const Path res_version = host::fs::PersistentDataPath() / "ResVersion";
    stores.version =
        host::fs::FileExists(res_version) ? host::fs::ReadAllText(res_version) : std::string();
    return stores;
  }
  // Every file operation inside the persistent folder that `action` makes, in order.
  std::vector<Op> OpsOf(const std::function<void()>& action) {
    std::vector<Op> ops;
    host::fs::SetFaultHookForTest([&](Op op, const Path& path) {
      if (path.string().starts_with(host::fs::PersistentDataPath().string())) ops.push_back(op);
    });
    action();
    host::fs::SetFaultHookForTest({});
    return ops;
  }
  // Fails the `index`-th file operation in the persistent folder, and with `persist` every one
  // after it too.
  void FailFrom(std::size_t index, bool persist) {
    auto count = std::make_shared<std::size_t>(0);
    const std::string root = host::fs::PersistentDataPath().string();
    host::fs::SetFaultHookForTest([=](Op op, const Path& path) {
      if (!path.string().starts_with(root)) return;
      const std::size_t n = (*count)++;
      if (n == index || (persist && n > index))
        throw host::IOException(std::string("injected ") + host::fs::OpName(op) + " of " +
                                path.filename().string());
    });
  }
  void Commit(const std::optional<State>& previous_record, bool proven,
              std::string_view previous_version) {
    Coordinator::CommitActiveState(cache_, kTarget, kTargetSha, security_, previous_version,
                                   previous_record ? &*previous_record : nullptr, proven);
  }

  Cache cache_{"unset"};  // over the persistent folder once SetUp has set it
  startup::ResourceSecurityRuntimeConfig security_;
};

// A pair is allowed when nothing is torn and a record that the stored version names is exactly
// the record committed for that version.
void ExpectAllowed(const Stores& s, const std::vector<std::pair<State, std::string>>& pairs) {
  EXPECT_NE(s.status, Status::Invalidated) << "torn active.json";
  if (s.status != Status::Hit || s.record->resourceVersion != s.version) return;
  bool known = false;
  for (const auto& [record, version] : pairs) known |= *s.record == record && s.version == version;
  EXPECT_TRUE(known) << "a record the stored version proves, but not one that was committed: "
                     << s.record->resourceVersion << " " << s.record->catalogSha256;
}

TEST_F(ActiveStateTest, CommitWritesBothStoresInOrder) {
  Arrange(Record(kPrevious, kPreviousSha), kPrevious);
  log_.Clear();
  const std::vector<Op> ops =
      OpsOf([&] { Commit(Record(kPrevious, kPreviousSha), true, kPrevious); });
  // "active.json" is replaced through its temporary file before "ResVersion" is.
  const std::vector<Op> write = {Op::CreateDirectory, Op::Delete,        Op::CreateExclusive,
                                 Op::Write,           Op::FlushToDevice, Op::Close,
                                 Op::Replace,         Op::FlushDirectory};
  std::vector<Op> both = write;
  both.insert(both.end(), write.begin(), write.end());
  EXPECT_EQ(ops, both);
  const Stores s = ReadBack();
  EXPECT_EQ(s.status, Status::Hit);
  EXPECT_EQ(s.record, Record(kTarget, kTargetSha));
  EXPECT_EQ(s.version, kTarget);
  EXPECT_EQ(StartupShellConfigRuntime::ActiveResourceVersion(), kTarget);
  EXPECT_TRUE(log_.Contains(
      "stage=ACTIVE_STATE_COMMITTED Active 状态已原子提交。resourceVersion=1.3.0, platform=" +
      StartupShellConfigRuntime::PlatformSegment() + ", mode=0, keyEpoch=4"));
}

// Each file operation of the commit fails in turn. With the rollback working, the old pair is
// back and the commit's own error reaches the caller; with every later operation failing too,
// the combined error names both and the stores hold only allowed states.
TEST_F(ActiveStateTest, CommitCrashPointTable) {
  struct Previous {
    const char* name;
    std::optional<State> record;
    bool proven;
    std::string version;
  };
  const Previous previous[] = {
      {"proven previous", Record(kPrevious, kPreviousSha), true, kPrevious},
      {"unproven previous", Record(kPrevious, kPreviousSha), false, kPrevious},
      {"no previous", std::nullopt, false, ""},
  };
  for (const Previous& p : previous) {
    Arrange(p.record, p.version);
    const std::size_t op_count = OpsOf([&] { Commit(p.record, p.proven, p.version); }).size();
    ASSERT_GT(op_count, 10u);
    const std::vector<std::pair<State, std::string>> pairs = {
        {Record(kPrevious, kPreviousSha), kPrevious}, {Record(kTarget, kTargetSha), kTarget}};
    for (std::size_t i = 0; i < op_count; ++i) {
      for (const bool persist : {false, true}) {
        SCOPED_TRACE(std::string(p.name) + " op " + std::to_string(i) +
                     (persist ? " and all later" : " once"));
        Arrange(p.record, p.version);
        log_.Clear();
        FailFrom(i, persist);
        std::string error;
        try {
          Commit(p.record, p.proven, p.version);
        } catch (const host::Exception& e) {
          error = e.ToString();
        }
        const Stores s = ReadBack();
        // The folder flush of "ResVersion" fails after the rename: the new pair is whole, but
        // the commit still reports failure and rolls back.
        ASSERT_FALSE(error.empty());
        EXPECT_FALSE(log_.Contains("ACTIVE_STATE_COMMITTED"));
        ExpectAllowed(s, pairs);
        if (!persist) {
          EXPECT_THAT(error, ::testing::StartsWith("IOException: injected"));
          // Rolled back: the proven record is written back, any other is deleted.
          EXPECT_EQ(s.record, p.proven ? p.record : std::nullopt);
          EXPECT_EQ(s.version, p.version);
          EXPECT_EQ(StartupShellConfigRuntime::ActiveResourceVersion(), p.version);
        } else if (p.proven || error.starts_with("InvalidDataException")) {
          // A proven record must be written back, so the rollback meets the failures too.
          EXPECT_THAT(error, ::testing::StartsWith(
                                 "InvalidDataException: Active 状态提交失败且回滚失败。commit="
                                 "injected "));
          EXPECT_THAT(error, ::testing::HasSubstr(", rollback=injected "));
          EXPECT_THAT(error, ::testing::HasSubstr(" ---> IOException: injected "));
        } else {
          // Nothing to write back: a rollback that only deletes absent files cannot fail.
          EXPECT_THAT(error, ::testing::StartsWith("IOException: injected"));
        }
        // No temporary file outlives a failed write.
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(host::fs::PersistentDataPath()))
          EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
      }
    }
  }
}

// The rollback from the committed pair, each file operation failing in turn: it raises, and the
// stores hold only allowed states.
TEST_F(ActiveStateTest, RollbackCrashPointTable) {
  const State previous = Record(kPrevious, kPreviousSha);
  const std::vector<std::pair<State, std::string>> pairs = {{previous, kPrevious},
                                                            {Record(kTarget, kTargetSha), kTarget}};
  struct Row {
    const char* name;
    bool proven;
    std::string version;
  };
  const Row rows[] = {{"write back the proven record", true, kPrevious},
                      {"delete an unproven record", false, kPrevious},
                      {"no previous version", false, ""}};
  for (const Row& row : rows) {
    auto rollback = [&] {
      Coordinator::RestoreActiveStateSnapshot(cache_, row.version, &previous, row.proven);
    };
    Arrange(Record(kTarget, kTargetSha), kTarget);
    const std::size_t op_count = OpsOf(rollback).size();
    const Stores done = ReadBack();
    EXPECT_EQ(done.record, row.proven ? std::optional(previous) : std::nullopt);
    EXPECT_EQ(done.version, row.version);
    for (std::size_t i = 0; i < op_count; ++i) {
      SCOPED_TRACE(std::string(row.name) + " op " + std::to_string(i));
      Arrange(Record(kTarget, kTargetSha), kTarget);
      FailFrom(i, false);
      // A failed delete of "active.json" is swallowed; every other failure raises.
      const std::string error = ErrorOf(rollback);
      ExpectAllowed(ReadBack(), pairs);
      if (!error.empty()) {
        EXPECT_THAT(error, ::testing::StartsWith("IOException: injected"));
      } else {
        EXPECT_FALSE(row.proven);
      }
    }
  }
}

class RestoreActiveCatalogTest : public ActiveStateTest {
 protected:
  // A previously active catalog: its own locator and one more encrypted bundle provider.
  assets::ContentCatalogData PreviousCatalog() const {
    assets::ContentCatalogData catalog = BaselineCatalog();
    catalog.LocatorId = "PreviousCatalog";
    catalog.ResourceProviderData.push_back({EncryptedId() + "#previous", EncryptedType(), ""});
    catalog.ProviderIds.push_back(EncryptedId() + "#previous");
    return catalog;
  }
  // Stores a container in the cache for kPrevious; returns its digest.
  std::string CachePrevious(const std::string& plaintext, const Bytes& key = MasterKey(),
                            std::string_view version = kPrevious) {
    const Bytes encrypted = ResourceSecurityCrypto::EncryptCatalog(
        Bytes(plaintext.begin(), plaintext.end()), key, kConfigEpoch, version);
    const std::string sha = ResourceSecurityCrypto::ComputeSha256Hex(encrypted);
    cache_.Write(StartupShellConfigRuntime::PlatformSegment(), kPrevious, sha, encrypted);
    return sha;
  }
  std::vector<std::string> Versions(const std::string& id) const {
    auto provider =
        std::dynamic_pointer_cast<EncryptedAssetBundleProvider>(Coordinator::FindProvider(id));
    return provider ? provider->ResourceVersions() : std::vector<std::string>{"<none>"};
  }
};

TEST_F(RestoreActiveCatalogTest, RestoresAProvenCatalogInPlaceOfTheMountedOne) {
  const std::string sha = CachePrevious(PreviousCatalog().ToJson());
  log_.Clear();
  const State record = Record(kPrevious, sha);
  EXPECT_TRUE(Coordinator::TryRestoreActiveCatalog(cache_, kPrevious, &record, true));

  std::vector<std::string> locators;
  for (const auto& locator : assets::Assets::ResourceLocators())
    locators.push_back(locator->LocatorId());
  EXPECT_THAT(locators, ElementsAre("DynamicResourceLocator", "PreviousCatalog"));
  EXPECT_EQ(Coordinator::Locator()->LocatorId(), "PreviousCatalog");
  EXPECT_EQ(Coordinator::ActiveResourceVersion(), kPrevious);
  EXPECT_EQ(Coordinator::ActiveCatalogSha256(), sha);
  EXPECT_EQ(Coordinator::OwnedProviders().size(), 4u);
  // Every owned encrypted provider accepts only the restored version.
  EXPECT_THAT(Versions(EncryptedId()), ElementsAre(kPrevious));
  EXPECT_THAT(Versions(EncryptedId() + "#previous"), ElementsAre(kPrevious));
  EXPECT_THAT(Stages(), ElementsAre("ACTIVE_CATALOG_RESTORED"));
  EXPECT_TRUE(
      log_.Contains("原 Active 密文 Catalog 已从本地缓存恢复并替换包内 Locator。"
                    "resourceVersion=1.2.5, locatorId=PreviousCatalog"));
}

// The coordinator's loading uses the mounted baseline's key and epoch.
TEST_F(RestoreActiveCatalogTest, LoadsTheTargetUnderTheBaselineKey) {
  assets::ContentCatalogData target = PreviousCatalog();
  target.LocatorId = "TargetCatalog";
  const std::string json = target.ToJson();
  const Bytes encrypted = ResourceSecurityCrypto::EncryptCatalog(
      Bytes(json.begin(), json.end()), MasterKey(), kConfigEpoch, kTarget);
  const std::string sha = ResourceSecurityCrypto::ComputeSha256Hex(encrypted);
  cache_.Write(StartupShellConfigRuntime::PlatformSegment(), kTarget, sha, encrypted);
  auto security = std::make_shared<startup::ResourceSecurityRuntimeConfig>(security_);
  security->catalogSha256 = sha;
  log_.Clear();
  auto task = Coordinator::LoadTargetCatalogAsync(cache_, Remote(0), security, kTarget);
  ASSERT_TRUE(corvane::testing::RunFramesUntil([&] { return task.IsCompleted(); }));
  ASSERT_FALSE(task.IsFaulted()) << host::ErrorText(task.Exception());
  EXPECT_EQ(task.Result().Data().LocatorId, "TargetCatalog");
  EXPECT_THAT(Stages(), ElementsAre("TARGET_CATALOG_CACHE_HIT"));
}

// Every reason a restore cannot happen: false, one ACTIVE_CACHE_UNAVAILABLE line, and nothing of
// the restore left registered.
TEST_F(RestoreActiveCatalogTest, RestoreTable) {
  const std::string platform = StartupShellConfigRuntime::PlatformSegment();
  struct Row {
    const char* name;
    std::function<std::string()> arrange;  // caches what the row needs; returns the record's digest
    std::function<void(State&)> change;
    bool proven;
    std::string message;
    bool cache_file_after;
  };
  const std::string good = PreviousCatalog().ToJson();
  const std::string unproven =
      "原 Active 缺少可证明的 active.json 状态，无法恢复。resourceVersion=1.2.5";
  auto cache_good = [&] { return CachePrevious(good); };
  const Row rows[] = {
      {"no record", cache_good, {}, true, unproven, true},
      {"not proven", cache_good, [](State&) {}, false, unproven, true},
      {"other version", cache_good, [](State& s) { s.resourceVersion = "1.2.4"; }, true, unproven,
       true},
      {"other platform", cache_good, [](State& s) { s.platform = "ios"; }, true, unproven, true},
      {"other mode", cache_good, [](State& s) { s.mode = 1; }, true, unproven, true},
      {"other epoch", cache_good, [](State& s) { s.keyEpoch = kConfigEpoch + 1; }, true, unproven,
       true},
      {"no cache file", [] { return std::string(64, 'c'); }, [](State&) {}, true,
       "原 Active 密文缓存不存在或摘要失效，无法恢复。resourceVersion=1.2.5, status=Miss", false},
      {"altered cache file",
       [&] {
         CachePrevious(good);
         return std::string(64, 'c');
       },
       [](State&) {}, true,
       "原 Active 密文缓存不存在或摘要失效，无法恢复。resourceVersion=1.2.5, status=Invalidated",
       false},
      {"decrypt failure", [&] { return CachePrevious(good, Bytes(32, 9)); }, [](State&) {}, true,
       "原 Active 密文 Catalog 恢复失败。resourceVersion=1.2.5, errorType=CryptographicException",
       true},
      {"header of another version", [&] { return CachePrevious(good, MasterKey(), "1.2.6"); },
       [](State&) {}, true,
       "原 Active 密文 Catalog 恢复失败。resourceVersion=1.2.5, errorType=InvalidDataException",
       true},
      {"parse failure", [&] { return CachePrevious("{\"locatorId\":\"\"}"); }, [](State&) {}, true,
       "原 Active 密文 Catalog 恢复失败。resourceVersion=1.2.5, errorType=InvalidDataException",
       true},
      {"provider registration failure",
       [&] {
         assets::ContentCatalogData c = PreviousCatalog();
         c.ProviderIds.push_back("Unserved.Provider");
         return CachePrevious(c.ToJson());
       },
       [](State&) {}, true,
       "原 Active 密文 Catalog 恢复失败。resourceVersion=1.2.5, errorType=InvalidDataException",
       true},
      {"locator creation failure",
       [&] {
         assets::ContentCatalogData c = PreviousCatalog();
         c.AddBundledAsset("Broken", "Broken", "TextAsset", {"no-such-bundle"});
         return CachePrevious(c.ToJson());
       },
       [](State&) {}, true,
       "原 Active 密文 Catalog 恢复失败。resourceVersion=1.2.5, errorType=InvalidDataException",
       true},
  };
  const Path file = cache_.GetCacheFilePath(platform, kPrevious);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(cache_.CacheRootPath());
    const std::string sha = row.arrange();
    State record = Record(kPrevious, sha);
    if (row.change) row.change(record);
    const AssetsSnapshot before = AssetsSnapshot::Take();
    const auto locator = Coordinator::Locator();
    log_.Clear();

    EXPECT_FALSE(Coordinator::TryRestoreActiveCatalog(cache_, kPrevious,
                                                      row.change ? &record : nullptr, row.proven));
    EXPECT_THAT(Stages(), ElementsAre("ACTIVE_CACHE_UNAVAILABLE"));
    EXPECT_TRUE(log_.Contains("stage=ACTIVE_CACHE_UNAVAILABLE " + row.message)) << log_.Texts()[0];
    EXPECT_EQ(AssetsSnapshot::Take(), before);
    EXPECT_EQ(Coordinator::Locator(), locator);
    EXPECT_EQ(Coordinator::OwnedProviders().size(), 3u);
    EXPECT_THAT(Versions(EncryptedId()), ElementsAre(kPackagedVersion));
    EXPECT_EQ(Coordinator::ActiveResourceVersion(), kPackagedVersion);
    EXPECT_EQ(std::filesystem::exists(file), row.cache_file_after);
  }
}

}  // namespace
}  // namespace corvane::security
