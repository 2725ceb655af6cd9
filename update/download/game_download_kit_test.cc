/*
 * Runs GameDownloadKit against a test server and checks the mapping from path to URL, the MD5
 * lookup, empty arguments, the default backend and the speed figure. The fixture puts a manager
 * with a long stall limit behind a kit whose roots map the folder local/ to /cdn/. A test starts
 * its downloads and then pumps Update until a condition holds, because the callbacks run inside
 * that pump.
 */
#include "update/download/game_download_kit.h"

#include <gtest/gtest.h>

#include "host/errors.h"
#include "host/http/http_client.h"
#include "host/tasks/clock.h"
#include "testing/log_capture.h"
#include "update/download/download_test_support.h"

namespace corvane::update::download {
namespace {

using testing::HttpFault;

class GameDownloadKitTest : public DownloadTest {
 protected:
  static DownloadSettings Settings() {
    DownloadSettings s = FastSettings();
    s.single_stall_timeout = std::chrono::seconds(30);  // hanging replies stay in progress
    return s;
  }
  // Declared before kit, whose initializer uses it. The speed test also reads the byte count from
  // it directly.
  std::shared_ptr<DownLoadManager> manager = std::make_shared<DownLoadManager>(Settings());
  std::shared_ptr<GameDownloadKit> kit =
      GameDownloadKit::CreateDownloadKit(manager, server.Url("/cdn/"), (dir / "local/").string());
  bool Pump(const std::function<bool()>& done) {
    return PumpUntil([&] { kit->Update(); }, done);
  }
};

TEST_F(GameDownloadKitTest, DownloadsByLocalPathWithTheMd5OfItsFileName) {
  testing::LogCapture log;
  server.Serve("/cdn/ui/a.bin", "aaa");
  server.Serve("/cdn/ui/b.bin", "bbb");
  server.Serve("/cdn/ui/c.bin", "ccc");
  // The wrong MD5 for b.bin is there to be overwritten. If CombineMd5Map kept the old entry, b.bin
  // would fail its check and the wait for three results would not succeed.
  kit->ReplaceMd5Map({{"a.bin", Md5Hex("aaa")}, {"b.bin", Md5Hex("not b")}});
  kit->CombineMd5Map({{"b.bin", Md5Hex("bbb")}});  // the newer entry wins
  EXPECT_EQ(kit->Md5Map().size(), 2u);
  // The trailing slash belongs to the root, as it does in the remote root, so local/ui/a.bin maps
  // to /cdn/ui/a.bin.
  const std::string local = (dir / "local/").string();
  std::map<std::string, std::string> got;
  for (const char* name : {"a.bin", "b.bin", "c.bin"})  // c.bin has no entry: no check
    kit->DownloadHandler(local + "ui/" + name,
                         [&, name](auto bytes) { got[name] = AsText(*bytes); }, {});
  EXPECT_TRUE(kit->IsDownLoading());
  ASSERT_TRUE(Pump([&] { return got.size() == 3; }));
  EXPECT_EQ(got, (std::map<std::string, std::string>{
                     {"a.bin", "aaa"}, {"b.bin", "bbb"}, {"c.bin", "ccc"}}));
  EXPECT_EQ(ReadFile(dir / "local/ui/b.bin"), "bbb");
  EXPECT_TRUE(log.Contains("downloadlib url=======" + server.Url("/cdn/ui/a.bin")));
  EXPECT_EQ(host::http::MaxConnectionsPerHost(), 10);

  // A wrong entry fails after four attempts, with no text.
  kit->CombineMd5Map({{"c.bin", Md5Hex("not c")}});
  std::optional<Failure> failure;
  // Three arguments fit only the one-path overload, so the empty braces stand for onLoaded and not
  // for a URL.
  kit->DownloadHandler(local + "ui/c.bin", {}, [&](auto kind, auto text) {
    failure = Failure{kind, text};
  });
  ASSERT_TRUE(Pump([&] { return failure.has_value(); }));
  EXPECT_EQ(failure->kind, DownLoadException::DefaultException);
  EXPECT_EQ(failure->text, std::nullopt);
  // One request from the successful download above plus the four failed attempts.
  EXPECT_EQ(server.RequestCount("/cdn/ui/c.bin"), 5u);
}

TEST_F(GameDownloadKitTest, EmptyArgumentsAnswerWithNoBytesAndMisuseRaises) {
  int answered = 0;
  auto no_bytes = [&](std::optional<std::vector<std::uint8_t>> bytes) {
    EXPECT_FALSE(bytes.has_value());
    ++answered;
  };
  kit->DownloadHandler("", no_bytes, {});
  kit->DownloadHandler("", server.Url("/x"), no_bytes, {});
  kit->DownloadHandler((dir / "x").string(), "", no_bytes, {});
  // No Update has run yet, so the three answers came from inside the calls themselves.
  EXPECT_EQ(answered, 3);
  EXPECT_FALSE(kit->IsDownLoading());

  // The one-path form needs a local root.
  auto bare = GameDownloadKit::CreateDownloadKit();
  EXPECT_THROW(bare->DownloadHandler((dir / "y").string(), no_bytes, {}), host::ArgumentException);
  // Has no backend. The two-path form is used below because the one-path form would already stop
  // at the empty local root.
  GameDownloadKit uninitialised;
  try {
    uninitialised.DownloadHandler((dir / "z").string(), server.Url("/z"), no_bytes, {});
    ADD_FAILURE();
  } catch (const host::InvalidOperationException& e) {
    EXPECT_STREQ(e.what(), "iDownloadType 没有初始化");
  }
  bare->Dispose();
}

TEST_F(GameDownloadKitTest, BytesWithoutALocalFileAndTheDefaultBackendsLargeFile) {
  server.Serve("/mem", "in memory");
  server.Serve("/big/pkg.zip", PatternBytes(5000));
  auto kit2 = GameDownloadKit::CreateDownloadKit();  // the default backend, no roots
  std::optional<std::vector<std::uint8_t>> got;
  kit2->DownloadHandlerWithoutLocal(server.Url("/mem"), [&](auto b) { got = b; }, {});
  bool loaded = false;
  kit2->DownloadLargeFile((dir / "pkg").string(), server.Url("/big/pkg.zip"),
                          [&] { loaded = true; }, {}, Md5Hex(PatternBytes(5000)));
  ASSERT_TRUE(PumpUntil([&] { kit2->Update(); }, [&] { return got && loaded; }));
  EXPECT_EQ(AsText(*got), "in memory");
  EXPECT_EQ(ReadFile(dir / "pkg" / "pkg.zip"), PatternBytes(5000));
  // The folder of the large file is the sole entry, so the in-memory download left nothing on disk
  // here.
  EXPECT_EQ(host::fs::ListDirectory(dir.path()), std::vector<std::string>{"pkg"});
  kit2->Dispose();
}

TEST_F(GameDownloadKitTest, SpeedCoversTheIntervalSinceThePreviousCall) {
  server.Serve("/slow", std::string(50'000, 's'));
  // The reply delivers 20,000 of its 50,000 bytes and then hangs, which holds the byte count still
  // while the test moves the clock.
  server.SetFault("/slow", HttpFault{.cut_after = 20'000, .hang = true});
  EXPECT_EQ(kit->GetDownloadSpeed(), 0.0f);  // the clock is still at 0: no measurement yet
  host::tasks::Clock::Advance(1.0);
  EXPECT_EQ(kit->GetDownloadSpeed(), 0.0f);  // the first measurement
  kit->DownloadHandlerWithoutLocal(server.Url("/slow"), {}, {});
  ASSERT_TRUE(Pump([&] {
    return kit->IsDownLoading() && kit->GetDownloadProgress() == 0.0f &&
           manager->getLoadLen() == 20'000;
  }));
  host::tasks::Clock::Advance(2.0);
  // The first two calls stored no byte count, so the base is still 0: (20,000 - 0) bytes over the
  // 2 seconds from 1.0 to 3.0 give 10,000.
  EXPECT_EQ(kit->GetDownloadSpeed(), 10'000.0f);
  EXPECT_EQ(kit->GetDownloadSpeed(), 0.0f);  // no time passed: no division by zero
  host::tasks::Clock::Advance(1.0);
  EXPECT_EQ(kit->GetDownloadSpeed(), 0.0f);  // no bytes since
}

}  // namespace
}  // namespace corvane::update::download
