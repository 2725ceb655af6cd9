/*
 * Runs the target catalog loader end to end against a local HTTP server and a temporary cache
 * folder. The tests compare the loaded catalog or error text, the logged flow stages, the request
 * count and the cache file left behind. A test builds an encrypted container, serves it or plants
 * it in the cache, and Load turns one asynchronous load into a string to compare. Server, cache
 * and log outlive a single load, so the stage table resets them before each row. The last test
 * covers only how the catalog URL is built from a CDN root.
 */
#include "security/resource_security_target_catalog_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "host/errors.h"
#include "host/fs/fs.h"
#include "security/resource_security_crypto.h"
#include "security/test_support.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/resource_security_runtime_config.h"
#include "startup/startup_remote_config.h"
#include "startup/startup_shell_config_runtime.h"
#include "testing/engine_test.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace corvane::security {
namespace {

using namespace std::chrono_literals;
using host::crypto::SecureBytes;
using host::tasks::Task;
using startup::ResourceSecurityRuntimeConfig;
using startup::StartupRemoteConfig;
using ::testing::ElementsAreArray;
using testing::HttpFault;
using testing::HttpServer;
using testing::RunFramesUntil;
using Cache = ResourceSecurityCatalogCache;
using Loader = ResourceSecurityTargetCatalogLoader;

constexpr std::int32_t kEpoch = 4;
constexpr const char* kTarget = "1.3.0";

// The bytes count up from the seed: seed 1 gives 1 to 32, seed 77 gives 77 to 108.
SecureBytes MasterKey(std::uint8_t seed = 1) {
  SecureBytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i);
  return key;
}

// Load decrypts with the seed 1 key, so a container made with another key_seed is well formed but
// cannot be authenticated there.
std::vector<std::uint8_t> Container(std::string_view locator_id, std::string_view version = kTarget,
                                    std::uint8_t key_seed = 1) {
  const std::string json = host::assets::ContentCatalogData::CreateDefault(std::string(locator_id))
                               .AddBundle("ui", "{RuntimePath}/ui.bundle")
                               .ToJson();
  return ResourceSecurityCrypto::EncryptCatalog(
      std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()),
      MasterKey(key_seed), kEpoch, version);
}

// The tests pass the encrypted container here, so a digest can match bytes that still fail to
// decrypt.
std::string Sha(std::span<const std::uint8_t> bytes) {
  return ResourceSecurityCrypto::ComputeSha256Hex(bytes);
}
std::string Text(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

class TargetCatalogLoaderTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The flow trace is static state, so what an earlier test left in it has to be dropped first.
    startup::ResourceSecurityFlowTrace::ResetForTest();
  }
  void TearDown() override {
    // The timeout is static too. Restoring it here keeps a shortened value from reaching later
    // tests, even when an assertion ends the test early.
    Loader::SetTargetCatalogRequestTimeout(Loader::TargetCatalogRequestTimeoutSeconds);
    EngineTest::TearDown();
  }

  // The first four characters are "/cdn". The expected error texts cut them off with substr(4) and
  // join the rest to the server's own "/cdn" URL.
  std::string Path() const {
    return std::string("/cdn/") + startup::StartupShellConfigRuntime::PlatformSegment() + "/" +
           kTarget + "/addressables/catalog.enc";
  }
  void ServeCatalog(const std::vector<std::uint8_t>& bytes) { server_.Serve(Path(), Text(bytes)); }

  // Runs the loading to its end: the catalog, or the failure as "Type: message".
  std::string Load(std::string_view expected_sha, std::optional<PreparedCatalog>& out) {
    auto remote = std::make_shared<StartupRemoteConfig>();
    // The spaces and the doubled slash make each load normalize its root as well; the expected
    // URLs show a plain "/cdn".
    remote->cdnRoot = " " + server_.Url("/cdn//") + " ";
    auto security = std::make_shared<ResourceSecurityRuntimeConfig>();
    security->mode = 0;
    security->keyEpoch = kEpoch;
    security->catalogSha256 = std::string(expected_sha);
    Task<PreparedCatalog> task =
        Loader::LoadTargetCatalogAsync(cache_, remote, security, kTarget, MasterKey(), kEpoch);
    // A fatal assertion needs a function that returns void, so a load that does not complete is
    // only recorded as a failure here.
    EXPECT_TRUE(RunFramesUntil([&] { return task.IsCompleted(); }));
    if (task.IsFaulted()) return host::ErrorText(task.Exception());
    // A new result replaces the one from an earlier load; after a failed load the caller's value
    // is left as it was.
    out.emplace(task.TakeResult());
    return "";
  }
  // The stage codes of the flow lines written so far.
  std::vector<std::string> Stages() const {
    std::vector<std::string> stages;
    // Group 1 runs up to the first blank, so "stage=TARGET_CATALOG_CACHE_HIT ..." yields just the
    // code. Log lines of another shape are skipped.
    static const std::regex stage(R"(\[ResourceSecurity\.Flow\] seq=\d+ stage=(\S+))");
    for (const std::string& line : log_.Texts()) {
      std::smatch m;
      if (std::regex_search(line, m, stage)) stages.push_back(m[1]);
    }
    return stages;
  }
  std::filesystem::path CacheFile() const {
    return cache_.GetCacheFilePath(startup::StartupShellConfigRuntime::PlatformSegment(), kTarget);
  }
  void PutCache(const std::vector<std::uint8_t>& bytes) {
    // The stage table removes the whole cache root before a row, so the folders have to exist
    // again before the file is written.
    std::filesystem::create_directories(CacheFile().parent_path());
    host::fs::WriteAtomic(CacheFile(), bytes);
  }

  testing::LogCapture log_;
  testing::TempDir dir_;
  // This must stay below dir_: members are built in declaration order, and the cache takes its
  // root from dir_.path().
  Cache cache_{dir_.path()};
  HttpServer server_;
};

TEST_F(TargetCatalogLoaderTest, StageTable) {
  const auto good = Container("TargetCatalog");
  const auto other_key = Container("TargetCatalog", kTarget, 77);  // fails authentication
  // The id is a blank, not an empty string. The container decrypts, and the load is refused only
  // when the locator id is checked.
  const auto no_locator = Container(" ");
  // Encrypted for 1.3.1 while Load asks for 1.3.0. Its row passes the matching digest, so the
  // version check has to refuse it.
  const auto other_version = Container("TargetCatalog", "1.3.1");
  std::vector<std::uint8_t> tampered = good;
  // Flipping one bit keeps the length. The row passes the digest of the altered bytes, so the
  // SHA-256 check passes and authentication has to catch the change.
  tampered[tampered.size() - 20] ^= 0x01;

  const std::vector<std::string> download = {"TARGET_CATALOG_DOWNLOAD_BEGIN",
                                             "TARGET_CATALOG_BYTES_READ"};
  // Both lists are taken by value, so download can be reused by many rows without growing.
  auto with = [](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Case {
    const char* name;
    std::optional<std::vector<std::uint8_t>> cached;
    std::function<void()> serve;  // nothing: the path is not served (404)
    std::string expected_sha;
    std::vector<std::string> stages;
    std::size_t requests;
    std::string error;  // empty: the good catalog is loaded
    // Nothing here means that no cache file may exist after the load.
    std::optional<std::vector<std::uint8_t>> cached_after;
  };
  const std::string good_sha = Sha(good);
  // A cached file is judged by digest first and by decryption second. The bytes {1, 2, 3} do not
  // have good_sha, so that row logs INVALIDATED, then BEGIN, BYTES_READ and WRITTEN, with one
  // request. A rejected hit has the right digest and so logs HIT before REJECTED. In the "wrong
  // digest" row the body does arrive, so BYTES_READ is logged, but WRITTEN is not, because the
  // digest is checked before anything is stored.
  const Case cases[] = {
      {"cache hit", good, {}, good_sha, {"TARGET_CATALOG_CACHE_HIT"}, 0, "", good},
      {"cache miss", std::nullopt, [&] { ServeCatalog(good); }, good_sha,
       with(with({"TARGET_CATALOG_CACHE_MISS"}, download), {"TARGET_CATALOG_CACHE_WRITTEN"}), 1, "",
       good},
      {"cache invalidated", std::vector<std::uint8_t>{1, 2, 3}, [&] { ServeCatalog(good); },
       good_sha,
       with(with({"TARGET_CATALOG_CACHE_INVALIDATED"}, download), {"TARGET_CATALOG_CACHE_WRITTEN"}),
       1, "", good},
      // A proven file that does not decrypt is deleted and the same version is requested; the
      // network can only bring the same bytes, which fail the same way and are not stored.
      {"rejected hit", other_key, [&] { ServeCatalog(other_key); }, Sha(other_key),
       with({"TARGET_CATALOG_CACHE_HIT", "TARGET_CATALOG_CACHE_REJECTED",
             "TARGET_CATALOG_CACHE_MISS"},
            download),
       1, "CryptographicException: Encrypted resource authentication failed.", std::nullopt},
      {"rejected hit without locator id", no_locator, [&] { ServeCatalog(no_locator); },
       Sha(no_locator),
       with({"TARGET_CATALOG_CACHE_HIT", "TARGET_CATALOG_CACHE_REJECTED",
             "TARGET_CATALOG_CACHE_MISS"},
            download),
       1, "InvalidDataException: Downloaded target Catalog has no locator id.", std::nullopt},
      {"download error",
       std::nullopt,
       {},
       good_sha,
       {"TARGET_CATALOG_CACHE_MISS", "TARGET_CATALOG_DOWNLOAD_BEGIN"},
       1,
       "InvalidDataException: Target Catalog request failed. url=" + server_.Url("/cdn") +
           Path().substr(4) + ", error=HTTP/1.1 404 Not Found",
       std::nullopt},
      {"empty body",
       std::nullopt,
       [&] { server_.Serve(Path(), ""); },
       good_sha,
       {"TARGET_CATALOG_CACHE_MISS", "TARGET_CATALOG_DOWNLOAD_BEGIN"},
       1,
       "InvalidDataException: Target Catalog response is empty. url=" + server_.Url("/cdn") +
           Path().substr(4),
       std::nullopt},
      {"wrong digest", std::nullopt, [&] { ServeCatalog(other_key); }, good_sha,
       with({"TARGET_CATALOG_CACHE_MISS"}, download), 1,
       "InvalidDataException: Target Catalog SHA-256 mismatch. expected=" + good_sha +
           ", actual=" + Sha(other_key),
       std::nullopt},
      {"tampered container", std::nullopt, [&] { ServeCatalog(tampered); }, Sha(tampered),
       with({"TARGET_CATALOG_CACHE_MISS"}, download), 1,
       "CryptographicException: Encrypted resource authentication failed.", std::nullopt},
      {"other version in the header", std::nullopt, [&] { ServeCatalog(other_version); },
       Sha(other_version), with({"TARGET_CATALOG_CACHE_MISS"}, download), 1,
       "InvalidDataException: Encrypted resource version does not match the runtime profile.",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row before may have left a valid file, which would turn a row that expects a miss into a
    // hit.
    std::filesystem::remove_all(cache_.CacheRootPath());
    // The path falls back to 404 before the row's own serve step, which may replace it. In the
    // other order the 404 would hide the served catalog.
    server_.Route(Path(),
                  [](const testing::HttpRequestRecord&) { return testing::HttpReply{404}; });
    if (c.serve) c.serve();
    // Requests and log lines are cleared after the setup, so the counts below belong to this row's
    // load alone.
    server_.ClearRequests();
    log_.Clear();
    if (c.cached) PutCache(*c.cached);

    std::optional<PreparedCatalog> catalog;
    const std::string error = Load(c.expected_sha, catalog);
    EXPECT_EQ(error, c.error);
    EXPECT_THAT(Stages(), ElementsAreArray(c.stages));
    EXPECT_EQ(server_.RequestCount(Path()), c.requests);
    if (c.cached_after) {
      EXPECT_EQ(Text(host::fs::ReadAllBytes(CacheFile())), Text(*c.cached_after));
    } else {
      EXPECT_FALSE(std::filesystem::exists(CacheFile()));
    }
    if (error.empty()) {
      ASSERT_TRUE(catalog);
      EXPECT_EQ(catalog->Data().LocatorId, "TargetCatalog");
      EXPECT_EQ(Text(catalog->EncryptedBytes()), Text(good));
      EXPECT_EQ(host::assets::ContentCatalogData::Parse(Text(catalog->PlainBytes())),
                catalog->Data());
      // Clear has to overwrite the encrypted buffer with zeros and keep its length, as it is
      // compared with good.size() zero bytes.
      catalog->Clear();
      EXPECT_EQ(catalog->PlainBytes(), SecureBytes(catalog->PlainBytes().size(), 0));
      EXPECT_EQ(catalog->EncryptedBytes(), SecureBytes(good.size(), 0));
    }
  }
}

// Three loads share one cache: the first finds it empty and downloads, the second hits the file
// the first one stored, and the third meets a file planted under another key.
TEST_F(TargetCatalogLoaderTest, StageMessages) {
  const auto good = Container("TargetCatalog");
  ServeCatalog(good);
  std::optional<PreparedCatalog> catalog;
  ASSERT_EQ(Load(Sha(good), catalog), "");
  const std::string platform = startup::StartupShellConfigRuntime::PlatformSegment();
  const std::vector<std::string> texts = log_.Texts();
  // This guards the indexing below and also proves that the load logs nothing besides its four
  // stages.
  ASSERT_EQ(texts.size(), 4u);
  // Only the end of a line is compared, which leaves the prefix with its running sequence number
  // free.
  EXPECT_THAT(
      texts[0],
      ::testing::EndsWith("stage=TARGET_CATALOG_CACHE_MISS 目标版本本地密文 Catalog 不可用，按同一 "
                          "Target 版本请求 CDN。resourceVersion=1.3.0, platform=" +
                          platform));
  // The mode shown comes from security->mode, which Load sets to 0.
  EXPECT_THAT(texts[1],
              ::testing::EndsWith("stage=TARGET_CATALOG_DOWNLOAD_BEGIN 开始下载目标 catalog.enc。"
                                  "mode=0(GM_DIRECT), resourceVersion=1.3.0, platform=" +
                                  platform));
  EXPECT_THAT(texts[2], ::testing::EndsWith(
                            "stage=TARGET_CATALOG_BYTES_READ 目标 catalog.enc 密文字节已收到。"
                            "resourceVersion=1.3.0, bytes=" +
                            std::to_string(good.size())));
  EXPECT_THAT(texts[3], ::testing::EndsWith(
                            "stage=TARGET_CATALOG_CACHE_WRITTEN 目标版本密文 Catalog 已原子写入本地"
                            "缓存。resourceVersion=1.3.0, bytes=" +
                            std::to_string(good.size()) + ", platform=" + platform));

  log_.Clear();
  ASSERT_EQ(Load(Sha(good), catalog), "");
  EXPECT_THAT(log_.Texts(),
              ElementsAreArray({::testing::EndsWith(
                  "stage=TARGET_CATALOG_CACHE_HIT 命中目标版本密文 Catalog 缓存，跳过 "
                  "CDN 请求。resourceVersion=1.3.0, bytes=" +
                  std::to_string(good.size()) + ", platform=" + platform)}));

  // A rejected hit names the error's type.
  PutCache(Container("TargetCatalog", kTarget, 9));
  log_.Clear();
  // The digest is taken from the planted file, so the digest check passes and the seed 9 key fails
  // authentication. The result is ignored: the server still sends the seed 1 container, whose
  // digest is not the one asked for.
  Load(Sha(host::fs::ReadAllBytes(CacheFile())), catalog);
  EXPECT_TRUE(log_.Contains(
      "stage=TARGET_CATALOG_CACHE_REJECTED 目标版本本地密文 Catalog 认证或结构校验失败，删除精确"
      "缓存并重新请求同一版本。resourceVersion=1.3.0, errorType=CryptographicException"));
}

TEST_F(TargetCatalogLoaderTest, TimeOutAndCacheWriteFailure) {
  const auto good = Container("TargetCatalog");
  ServeCatalog(good);
  Loader::SetTargetCatalogRequestTimeout(0.2);
  // The answer is held back for 2 s against a limit of 0.2 s. With times = 1 the fault is used up
  // by this request, so the second load gets its answer at once.
  server_.SetFault(Path(), HttpFault{.delay = 2s, .times = 1});
  std::optional<PreparedCatalog> catalog;
  // The text after "error=" comes from the transport, so only the part before it is fixed.
  EXPECT_THAT(Load(Sha(good), catalog),
              ::testing::StartsWith("InvalidDataException: Target Catalog request failed. url=" +
                                    server_.Url("/cdn") + Path().substr(4) + ", error="));
  EXPECT_EQ(Loader::TargetCatalogRequestTimeout(), 0.2);
  EXPECT_FALSE(std::filesystem::exists(CacheFile()));

  // A cache that cannot be written fails the loading after the catalog was proven.
  host::fs::SetFaultHookForTest([](host::fs::Op op, const std::filesystem::path&) {
    // Failing only the flush lets the download and the checks succeed first, so the error can come
    // only from storing the file.
    if (op == host::fs::Op::FlushToDevice) throw host::IOException("disk full");
  });
  // The write error reaches the caller under its own type; it is not wrapped in an
  // InvalidDataException like a failed request.
  EXPECT_EQ(Load(Sha(good), catalog), "IOException: disk full");
  // The hook is global, and left in place it would break later writes in other tests.
  host::fs::SetFaultHookForTest({});
  EXPECT_FALSE(std::filesystem::exists(CacheFile()));
  // The written stage is logged only after the write succeeds, so the last stage is still the one
  // before it.
  EXPECT_EQ(Stages().back(), "TARGET_CATALOG_BYTES_READ");
}

TEST(TargetCatalogUrlTest, Table) {
  const std::string platform = startup::StartupShellConfigRuntime::PlatformSegment();
  struct Case {
    std::string root;
    std::string url;  // empty: the empty-root error
  };
  // Blanks around the root go first, then all trailing slashes, so " / " ends up empty and raises
  // the error. The rest is kept as written: the inner blank is not escaped, and the path is
  // appended even after a query.
  const Case cases[] = {
      {"https://cdn.example/game",
       "https://cdn.example/game/" + platform + "/1.3.0-hotfix/addressables/catalog.enc"},
      {" \thttps://cdn.example/game///  ",
       "https://cdn.example/game/" + platform + "/1.3.0-hotfix/addressables/catalog.enc"},
      {"https://cdn.example/a b?x=1",
       "https://cdn.example/a b?x=1/" + platform + "/1.3.0-hotfix/addressables/catalog.enc"},
      {"///", ""},
      {" / ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("root: \"" + c.root + "\"");
    if (c.url.empty()) {
      EXPECT_EQ(test::ErrorOf([&] { Loader::BuildTargetCatalogUrl(c.root, "1.3.0-hotfix"); }),
                "InvalidDataException: Target Catalog CDN root is empty.");
    } else {
      EXPECT_EQ(Loader::BuildTargetCatalogUrl(c.root, "1.3.0-hotfix"), c.url);
    }
  }
}

}  // namespace
}  // namespace corvane::security
