/*
 * Checks jar URLs at three levels: the parser alone, whole web requests driven by engine frames,
 * and the blocking GetJar and Get calls. The fixture writes a package into a temporary directory,
 * Url names an entry in it and Run carries a request to its end. The blocking test needs no frames
 * and reuses one Request, changing a callback, a limit or the token between steps, so each step
 * depends on what the one before left behind.
 */
#include "host/http/jar_url.h"

#include <gtest/gtest.h>

#include "host/fs/fs.h"
#include "host/http/url.h"
#include "host/http/web_request.h"
#include "testing/engine_test.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "testing/zip_package.h"

namespace corvane::host::http {
namespace {

TEST(JarUrlTest, ParsesPackageAndEntry) {
  struct Case {
    const char* url;
    // The package path and entry name after decoding; nullopt marks a URL that must be refused.
    std::optional<std::pair<std::string, std::string>> want;
  };
  const Case cases[] = {
      {"jar:file:///data/app/base.apk!/assets/aa/Android/a.bundle",
       {{"/data/app/base.apk", "assets/aa/Android/a.bundle"}}},
      {"JAR:file:///data/app/my%20app.apk!/assets/b%20c.bundle",
       {{"/data/app/my app.apk", "assets/b c.bundle"}}},
      {"jar:file://localhost/p.apk!/x", {{"/p.apk", "x"}}},
      {"jar:file:///p.apk", std::nullopt},                    // no "!/"
      {"jar:file:///p.apk!/", std::nullopt},                  // no entry
      {"jar:http://example.invalid/p.apk!/x", std::nullopt},  // not a local package
      {"jar:file:///p.apk!/x%zz", std::nullopt},              // malformed escape
      {"jar:file:///p.apk!/x%00", std::nullopt},              // NUL
      {"file:///p.apk!/x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = ParseJarUrl(c.url);
    // Compared before either side is read: a mismatch leaves the test, and a URL that was rightly
    // refused goes no further than the next line.
    ASSERT_EQ(parsed.has_value(), c.want.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->package.string(), c.want->first);
    EXPECT_EQ(parsed->entry, c.want->second);
  }
  EXPECT_TRUE(IsJarUrl("jAr:anything"));
  // Shorter than the four-character prefix, so it must not be taken for a match on what is there.
  EXPECT_FALSE(IsJarUrl("ja"));
}

class JarWebRequestTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    testing::EngineTest::SetUp();
    // The cast keeps the low byte, so the values run 0, 7, 14 and so on to 252, then 3, and repeat
    // after 256 bytes. A piece lost, repeated or out of place shows up in the comparison unless it
    // is shifted by a multiple of 256.
    for (std::size_t i = 0; i < 200'000; ++i) body_.push_back(static_cast<std::uint8_t>(i * 7));
    testing::WriteZipPackage(dir_ / "base.apk", {{"assets/a.bundle", body_, true}});
  }
  std::string Url(std::string_view entry) const {
    // The package path is escaped but the entry is appended as given, so callers pass names that
    // need no escaping.
    return "jar:" + ToFileUrl(dir_ / "base.apk") + "!/" + std::string(entry);
  }
  static void Run(WebRequest& request) {
    auto operation = request.SendWebRequest();
    // A failed assertion leaves only this helper; the test goes on to its own checks.
    ASSERT_TRUE(testing::RunFramesUntil([&] { return operation->IsDone(); }));
  }
  testing::TempDir dir_;
  std::vector<std::uint8_t> body_;
};

TEST_F(JarWebRequestTest, ReadsAnEntryIntoMemoryAndIntoAFile) {
  auto memory = WebRequest::Get(Url("assets/a.bundle"));
  Run(*memory);
  EXPECT_EQ(memory->Result(), WebRequestResult::Success) << memory->Error();
  // No HTTP exchange takes place, so the code stays 0, which Classify counts as a success.
  EXPECT_EQ(memory->ResponseCode(), 0);
  ASSERT_NE(memory->Data(), nullptr);
  EXPECT_EQ(*memory->Data(), body_);

  auto file = WebRequest::GetToFile(Url("assets/a.bundle"), dir_ / "out.tmp");
  Run(*file);
  EXPECT_EQ(file->Result(), WebRequestResult::Success) << file->Error();
  EXPECT_EQ(fs::ReadAllBytes(dir_ / "out.tmp"), body_);
  EXPECT_EQ(file->DownloadedBytes(), body_.size());
}

TEST_F(JarWebRequestTest, AMissingEntryOrPackageFailsAndRemovesTheFile) {
  for (const std::string& url :
       {Url("assets/missing.bundle"), "jar:" + ToFileUrl(dir_ / "absent.apk") + "!/assets/a.bundle",
        std::string("jar:nope")}) {
    SCOPED_TRACE(url);
    auto request = WebRequest::GetToFile(url, dir_ / "out.tmp");
    Run(*request);
    EXPECT_EQ(request->Result(), WebRequestResult::ConnectionError);
    EXPECT_FALSE(request->Error().empty());
    // The worker creates the output file before it starts the transfer, so its absence here shows
    // that the failure path deleted it.
    EXPECT_FALSE(fs::FileExists(dir_ / "out.tmp"));
  }
}

TEST(JarGetTest, CallbacksStopAndRaiseAsForOtherUrls) {
  testing::TempDir dir;
  testing::WriteZipPackage(dir / "p.apk", {{"e", std::vector<std::uint8_t>(100'000, 1), false}});
  Request request;
  request.url = "jar:" + ToFileUrl(dir / "p.apk") + "!/e";
  std::uint64_t declared = 0;
  request.on_headers = [&](const Response& head) {
    declared = head.content_length.value_or(0);
    return true;
  };
  // Refusing the first piece ends the read after the headers were reported, which is why the
  // declared size is known all the same.
  request.on_data = [](std::span<const std::uint8_t>) { return false; };
  EXPECT_EQ(GetJar(request).error, TransferError::Aborted);
  EXPECT_EQ(declared, 100'000u);

  request.on_data = [](std::span<const std::uint8_t>) -> bool { throw std::runtime_error("sink"); };
  EXPECT_THROW(Get(request), std::runtime_error);

  request.on_data = {};
  request.max_body_bytes = 1000;  // the entry is larger
  EXPECT_EQ(Get(request).error, TransferError::BodyTooLarge);
  request.max_body_bytes = 0;

  tasks::CancellationSource cancel;
  // Cancelled before the call, so the read has to notice the token instead of finishing a small
  // entry.
  cancel.Cancel();
  request.on_data = {};
  request.cancel = cancel.Token();
  EXPECT_EQ(Get(request).error, TransferError::Cancelled);
}

}  // namespace
}  // namespace corvane::host::http
