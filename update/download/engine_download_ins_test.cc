/*
 * Runs the queue backend against a local HTTP server, stepping frames until the work is done, and
 * checks what the callbacks of each request saw. Get queues a request with the Loaded and Failed
 * recorders, which fill an Outcome with the number of calls, the bytes or error and the frame. The
 * tests then compare these with the server's request counts, the files in a temp folder and the
 * backend's own state. Between them they cover order, failures, digest and file errors, and
 * disposal from outside and from inside a callback.
 */
#include "update/download/engine_download_ins.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/crypto/crypto.h"
#include "host/engine/time.h"
#include "host/errors.h"
#include "host/fs/fs.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/http_server.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "update/download/game_download_kit.h"

namespace corvane::update::download {
namespace {

using corvane::testing::HttpFault;
using corvane::testing::HttpServer;
using corvane::testing::LogCapture;
using corvane::testing::RunFramesUntil;
using corvane::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// What the callbacks of one request saw.
struct Outcome {
  int successes = 0;
  int failures = 0;
  std::optional<std::vector<std::uint8_t>> bytes;
  DownLoadException kind = DownLoadException::DefaultException;
  std::optional<std::string> text;
  // Stays -1 until a callback has run.
  std::int64_t frame = -1;
  bool done() const { return successes + failures > 0; }
};

class EngineDownloadTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    server_.Serve("/a.bin", "first body");
    server_.Serve("/b.bin", "second");
  }
  void TearDown() override {
    // The backend goes first, so its routine is stopped while the engine is still up.
    ins_.reset();
    // The hook is set through a free function and not held by the fixture, so it is cleared for
    // the tests that follow.
    host::fs::SetFaultHookForTest({});
    EngineTest::TearDown();
  }

  static OnLoadedBytes Loaded(Outcome& o) {
    // The recorder keeps a reference, so the Outcome has to outlive any callback that may still
    // run.
    return [&o](std::optional<std::vector<std::uint8_t>> bytes) {
      ++o.successes;
      o.bytes = std::move(bytes);
      o.frame = host::engine::Time::frameCount();
    };
  }
  static OnDownLoadError Failed(Outcome& o) {
    return [&o](DownLoadException kind, std::optional<std::string> text) {
      ++o.failures;
      o.kind = kind;
      o.text = std::move(text);
      o.frame = host::engine::Time::frameCount();
    };
  }
  void Get(Outcome& o, std::string_view path, std::string local = "", std::string md5 = "") {
    ins_->DownLoadSDataSync(server_.Url(path), std::move(local), std::move(md5), Loaded(o),
                            Failed(o));
  }
  bool Idle() {
    return RunFramesUntil([&] { return !ins_->IsDownLoading(); });
  }

  HttpServer server_;
  TempDir dir_;
  std::unique_ptr<EngineDownloadIns> ins_ = std::make_unique<EngineDownloadIns>();
};

TEST_F(EngineDownloadTest, RequestsRunOneAfterTheOtherWithAFrameBetween) {
  EXPECT_EQ(ins_->getProgress(), 1.0f);
  EXPECT_EQ(ins_->GetDownLoadState(), FileDownloadState::STATE_NONE);
  Outcome a, b;
  // A start value of 99 cannot pass for the expected 0, so the later check also proves that the
  // callback set it.
  std::size_t b_requests_at_a = 99;
  ins_->DownLoadSDataSync(
      server_.Url("/a.bin"), "", "",
      [&](std::optional<std::vector<std::uint8_t>> bytes) {
        Loaded(a)(std::move(bytes));
        // Sampled inside the first callback, when the second request must not have been sent yet.
        b_requests_at_a = server_.RequestCount("/b.bin");
      },
      Failed(a));
  Get(b, "/b.bin", (dir_ / "sub/b.bin").string());
  EXPECT_TRUE(ins_->IsDownLoading());
  EXPECT_FALSE(ins_->IsDownLoadComplete());
  EXPECT_EQ(ins_->GetDownLoadState(), FileDownloadState::STATE_LOADING);
  ASSERT_TRUE(Idle());

  ASSERT_EQ(a.successes, 1);
  EXPECT_EQ(a.bytes, Bytes("first body"));
  EXPECT_EQ(b_requests_at_a, 0u);
  ASSERT_EQ(b.successes, 1);
  // Strictly later, because the routine yields after a success before it takes the next bean.
  EXPECT_GT(b.frame, a.frame);
  EXPECT_EQ(b.bytes, Bytes("second"));
  EXPECT_EQ(dir_.Read("sub/b.bin"), "second");
  // 10 bytes of "first body" plus 6 of "second".
  EXPECT_EQ(ins_->getLoadLen(), 16);
  EXPECT_EQ(ins_->GetDownLoadState(), FileDownloadState::STATE_OK);
  EXPECT_TRUE(ins_->IsDownLoadComplete());
  EXPECT_EQ(ins_->getProgress(), 1.0f);
}

TEST_F(EngineDownloadTest, FailuresReachTheFailureCallbackAndTheQueueGoesOn) {
  LogCapture log;
  // The body is 30 bytes long and the fault cuts it at 3, so the request has to fail instead of
  // passing on a partial body.
  server_.SetFault("/cut", HttpFault{.cut_after = 3});
  server_.Serve("/cut", "a longer body than three bytes");
  Outcome missing, cut, after;
  Get(missing, "/missing");
  Get(cut, "/cut");
  Get(after, "/a.bin");
  ASSERT_TRUE(Idle());
  for (Outcome* o : {&missing, &cut}) {
    EXPECT_EQ(o->successes, 0);
    EXPECT_EQ(o->failures, 1);
    EXPECT_EQ(o->kind, DownLoadException::DefaultException);
    ASSERT_TRUE(o->text.has_value());
    EXPECT_FALSE(o->text->empty());
  }
  EXPECT_THAT(*missing.text, HasSubstr("404"));
  // One line for each of the two failed requests; the successful one logs none.
  EXPECT_EQ(log.Count("Download failed: "), 2u);
  EXPECT_TRUE(log.Contains("Download failed: " + *missing.text));
  EXPECT_EQ(after.successes, 1);
  // Only the 10 bytes of /a.bin count; what arrived before the cut does not.
  EXPECT_EQ(ins_->getLoadLen(), 10);
}

TEST_F(EngineDownloadTest, Md5MismatchFailsAndTheNextRequestStartsInTheSameFrame) {
  Outcome bad, good, next;
  const auto digest = host::crypto::Md5(Bytes("first body"));
  std::string hex;
  // Two digits per byte, so the 16 bytes of an MD5 give 32 characters.
  for (std::uint8_t byte : digest) hex += fmt::format("{:02x}", byte);
  Get(bad, "/a.bin", (dir_ / "bad.bin").string(), "00000000000000000000000000000000");
  Get(next, "/b.bin");
  ASSERT_TRUE(RunFramesUntil([&] { return bad.done(); }));
  EXPECT_EQ(bad.kind, DownLoadException::MD5InconsistentException);
  EXPECT_THAT(bad.text.value_or(""),
              StartsWith("realMd5:" + hex + " theoryMd5:00000000000000000000000000000000"));
  // The digest is compared before the write, so the file was never created.
  EXPECT_FALSE(host::fs::FileExists(dir_ / "bad.bin"));
  // The state keeps the last result although the next request is under way: STATE_LOADING is set
  // only when a routine starts.
  EXPECT_EQ(ins_->GetDownLoadState(), FileDownloadState::STATE_FAILED);
  // No frame has run since the failure: the next request went out in that frame.
  EXPECT_TRUE(server_.WaitForRequests("/b.bin", 1));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(next.successes, 1);

  // The expected digest is compared lower-cased.
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Get(good, "/a.bin", "", upper);
  ASSERT_TRUE(Idle());
  EXPECT_EQ(good.successes, 1);
}

TEST_F(EngineDownloadTest, ExistingOrUnwritableFileFailsThatRequestOnly) {
  dir_.Write("there.bin", "old");
  Outcome existing, unwritable, after;
  // One request meets an existing file, one a failing write, and the last shows that the queue
  // still goes on.
  Get(existing, "/a.bin", (dir_ / "there.bin").string());
  Get(unwritable, "/a.bin", (dir_ / "broken.bin").string());
  Get(after, "/b.bin", (dir_ / "after.bin").string());
  const host::fs::Path broken = dir_ / "broken.bin";
  // Throws inside the worker's write for this one path, and WriteNewFile turns it into the text
  // checked below. Setting the hook after queueing is early enough: broken.bin is second in the
  // queue and its turn comes only once frames run.
  host::fs::SetFaultHookForTest([broken](host::fs::Op op, const host::fs::Path& path) {
    if (op == host::fs::Op::Write && path == broken) throw host::IOException("disk full");
  });
  ASSERT_TRUE(Idle());
  EXPECT_EQ(existing.failures, 1);
  EXPECT_EQ(dir_.Read("there.bin"), "old");
  EXPECT_EQ(unwritable.failures, 1);
  EXPECT_THAT(unwritable.text.value_or(""), HasSubstr("disk full"));
  EXPECT_EQ(after.successes, 1);
  EXPECT_EQ(dir_.Read("after.bin"), "second");
  // Just the 6 bytes of after.bin: a body that could not be written is not counted.
  EXPECT_EQ(ins_->getLoadLen(), 6);
  EXPECT_FALSE(ins_->IsDownLoading());
}

TEST_F(EngineDownloadTest, LargeFileKeepsTheUrlsFileNameAsWritten) {
  server_.Serve("/files/a b.bin", "large");  // the server decodes the path it is asked for
  int ends = 0;
  // Shared by both calls: the first must succeed, so the one failure counted below is the
  // second's.
  Outcome refused;
  ins_->downLoadLargeFile((dir_ / "root").string(), server_.Url("/files/a%20b.bin"),
                          Failed(refused), [&] { ++ends; }, "");
  // The literal holds a single backslash, so the name after the last '/' is ..%5C..\x. Its two
  // dots and its backslash would each be enough for a refusal.
  ins_->downLoadLargeFile((dir_ / "root").string(), server_.Url("/files/..%5C..\\x"),
                          Failed(refused), [&] { ++ends; }, "");
  ASSERT_TRUE(Idle());
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(dir_.Read("root/a%20b.bin"), "large");
  EXPECT_EQ(refused.failures, 1);
  EXPECT_THAT(refused.text.value_or(""), HasSubstr("would leave the download folder"));
}

TEST_F(EngineDownloadTest, DisposedRequestsAreNeverTouchedAgain) {
  // The delay keeps the reply outstanding while Dispose runs.
  server_.SetFault("/a.bin", HttpFault{.delay = std::chrono::milliseconds(300)});
  Outcome in_flight, queued;
  Get(in_flight, "/a.bin", (dir_ / "a.bin").string());
  Get(queued, "/b.bin");
  // No frame has run yet: the first request goes out as soon as it is queued.
  ASSERT_TRUE(server_.WaitForRequests("/a.bin", 1));
  ins_->Dispose();
  EXPECT_FALSE(ins_->IsDownLoading());
  EXPECT_EQ(ins_->GetDownLoadState(), FileDownloadState::STATE_NONE);
  EXPECT_EQ(ins_->getLoadLen(), 0);

  // The backend stays usable; what was disposed never calls back.
  Outcome later;
  Get(later, "/b.bin");
  ASSERT_TRUE(Idle());
  EXPECT_EQ(later.successes, 1);
  // Extra frames give a late reply or a leftover routine the chance to call back, which neither
  // may do.
  corvane::testing::RunFrames(30);
  EXPECT_FALSE(in_flight.done());
  EXPECT_FALSE(queued.done());
  EXPECT_FALSE(host::fs::FileExists(dir_ / "a.bin"));
  // The one request is the later one; the queued one was dropped before it was sent.
  EXPECT_EQ(server_.RequestCount("/b.bin"), 1u);
}

TEST_F(EngineDownloadTest, DisposeFromACallbackStopsTheOldWork) {
  Outcome first, queued, fresh;
  ins_->DownLoadSDataSync(
      server_.Url("/a.bin"), "", "",
      [&](std::optional<std::vector<std::uint8_t>> bytes) {
        Loaded(first)(std::move(bytes));
        // The old routine is still on the stack here, and the Get that follows starts a new one on
        // the same state. When the callback returns, the old routine must end without sending
        // /missing or releasing the new request.
        ins_->Dispose();
        Get(fresh, "/b.bin");
      },
      Failed(first));
  Get(queued, "/missing");
  ASSERT_TRUE(RunFramesUntil([&] { return fresh.done(); }));
  ASSERT_TRUE(Idle());
  EXPECT_EQ(first.successes, 1);
  EXPECT_FALSE(queued.done());
  EXPECT_EQ(fresh.successes, 1);
  // A count of 1 shows that only one routine took the new bean.
  EXPECT_EQ(server_.RequestCount("/b.bin"), 1u);
  EXPECT_EQ(server_.RequestCount("/missing"), 0u);
}

TEST_F(EngineDownloadTest, KitOverThisBackendAnswersInsideTheRoutine) {
  std::shared_ptr<GameDownloadKit> kit =
      GameDownloadKit::CreateDownloadKit(std::make_shared<EngineDownloadIns>());
  Outcome o;
  kit->DownloadHandlerWithoutLocal(server_.Url("/a.bin"), Loaded(o), Failed(o));
  EXPECT_TRUE(kit->IsDownLoading());
  // The kit's pump is not needed: the routine calls back by itself.
  ASSERT_TRUE(RunFramesUntil([&] { return o.done(); }));
  EXPECT_EQ(o.bytes, Bytes("first body"));
  // The success callback runs before the routine finds its queue empty, so the kit turns idle only
  // in a later frame.
  ASSERT_TRUE(RunFramesUntil([&] { return !kit->IsDownLoading(); }));
  EXPECT_EQ(kit->GetDownLoadState(), FileDownloadState::STATE_OK);
  // An idle backend reports 1 whatever progress was sampled last.
  EXPECT_EQ(kit->GetDownloadProgress(), 1.0f);
  kit->Dispose();
}

}  // namespace
}  // namespace corvane::update::download
