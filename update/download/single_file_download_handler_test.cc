/*
 * Runs the handler against a test server with four real workers and checks delivery, rotation,
 * retries, stalls, concurrent writes, progress figures and Dispose. The fixture notes each
 * attempt's URL and worker before passing it to the handler, so tests can count attempts and see
 * which worker ran them. Callbacks run only while a test pumps, on the test's own thread, so the
 * locals they capture need no lock.
 */
#include "update/download/single_file_download_handler.h"

#include <gtest/gtest.h>

#include <mutex>

#include "update/download/download_test_support.h"

namespace corvane::update::download {
namespace {

using testing::HttpFault;
using testing::HttpReply;

struct FailingRow {
  const char* name;
  HttpFault fault;
  std::string md5;
};

// Four workers over one handler, recording which worker ran each attempt.
class SingleFileTest : public DownloadTest {
 protected:
  // The workers are built first because the handler takes their pointers. Their lambda reads
  // handler_ only when a job runs, so the threads start once it is set.
  void SetUp() override {
    DownloadTest::SetUp();
    std::vector<ThreadBean*> raw;
    for (int i = 0; i < 4; ++i) {
      workers_.push_back(std::make_unique<ThreadBean>(
          [this](const std::shared_ptr<DownloadBean>& job, int index) {
            {
              std::lock_guard lock(mutex_);
              ran_.emplace_back(job->URL(), index);
            }
            handler_->handleSingleFile(job, index);
          },
          i));
      raw.push_back(workers_.back().get());
    }
    handler_ = std::make_unique<SingleFileDownloadHandler>(raw, Settings());
    for (auto& w : workers_) w->Start();
  }
  // Called from SetUp rather than a constructor, so a derived fixture's override takes effect.
  virtual DownloadSettings Settings() const { return FastSettings(); }
  // The handler goes first: it cancels the running attempts, while a worker's Dispose waits for
  // its current job to end.
  void TearDown() override {
    handler_->Dispose();
    for (auto& w : workers_) w->Dispose();
    DownloadTest::TearDown();
  }

  // The workers that ran the attempts of `url`, in order.
  std::vector<int> WorkersOf(const std::string& url) {
    std::lock_guard lock(mutex_);
    std::vector<int> out;
    for (const auto& [u, i] : ran_)
      if (u == url) out.push_back(i);
    return out;
  }
  bool Pump(const std::function<bool()>& done) {
    return PumpUntil([&] { handler_->CallUpdate(); }, done);
  }

  // Each row's request fails four times and reports once; the record then serves a good one.
  void ExpectFourFailedAttempts(const std::vector<FailingRow>& rows);

  std::vector<std::unique_ptr<ThreadBean>> workers_;
  std::unique_ptr<SingleFileDownloadHandler> handler_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, int>> ran_;
};

TEST_F(SingleFileTest, DeliversTheBytesAndWritesTheFileOnlyInsideThePump) {
  server.Serve("/a.bin", "alpha");
  auto target = dir / "sub" / "a.bin";
  std::optional<std::vector<std::uint8_t>> got;
  int errors = 0;
  handler_->CallDownload(
      target.string(), server.Url("/a.bin"), [&](auto bytes) { got = bytes; },
      [&](auto, auto) { ++errors; }, Md5Hex("alpha"));
  EXPECT_TRUE(handler_->IsDownLoading());
  // Shows that a worker is already on the request, so the missing callback below is due to the
  // pump not having run.
  ASSERT_TRUE(server.WaitForRequests("/a.bin", 1));
  EXPECT_FALSE(got);  // no callback outside the pump
  ASSERT_TRUE(Pump([&] { return got.has_value(); }));
  EXPECT_EQ(AsText(*got), "alpha");
  EXPECT_EQ(ReadFile(target), "alpha");
  // An exact listing: the missing folder was created and no temporary file is left beside the
  // result.
  EXPECT_EQ(host::fs::ListDirectory(target.parent_path()), std::vector<std::string>{"a.bin"});
  EXPECT_EQ(errors, 0);
  EXPECT_FALSE(handler_->IsDownLoading());
  EXPECT_EQ(handler_->getDownloadLen(), 0);  // nothing in progress
  EXPECT_EQ(handler_->getProgress(), 1.0f);
}

TEST_F(SingleFileTest, RequestsGoRoundRobinFromWorkerOneAndRetriesTakeTheNextWorker) {
  for (const char* p : {"/1", "/2", "/3", "/4", "/5"}) server.Serve(p, p);
  int delivered = 0;
  for (const char* p : {"/1", "/2", "/3", "/4", "/5"})
    handler_->CallDownload(
        "", server.Url(p), [&](auto) { ++delivered; }, {}, "");
  ASSERT_TRUE(Pump([&] { return delivered == 5; }));
  EXPECT_EQ(WorkersOf(server.Url("/1")), std::vector<int>{1});
  EXPECT_EQ(WorkersOf(server.Url("/2")), std::vector<int>{2});
  EXPECT_EQ(WorkersOf(server.Url("/3")), std::vector<int>{3});
  EXPECT_EQ(WorkersOf(server.Url("/4")), std::vector<int>{0});
  EXPECT_EQ(WorkersOf(server.Url("/5")), std::vector<int>{1});

  // Two failures, then the third attempt succeeds, each on the next worker in the rotation.
  server.Serve("/flaky", "ok");
  server.SetFault("/flaky", HttpFault{.status = 500, .times = 2});
  std::optional<std::vector<std::uint8_t>> got;
  handler_->CallDownload(
      "", server.Url("/flaky"), [&](auto b) { got = b; }, {}, "");
  ASSERT_TRUE(Pump([&] { return got.has_value(); }));
  EXPECT_EQ(AsText(*got), "ok");
  // The five requests above left the index at 1, so the attempts take 2, 3 and 0.
  EXPECT_EQ(WorkersOf(server.Url("/flaky")), (std::vector<int>{2, 3, 0}));
}

// A stalled reply fails its attempt after the stall time-out.
class SingleFileStallTest : public SingleFileTest {
 protected:
  // The limit covers both the wait for headers and a pause in the body. Four attempts at 300 ms
  // take about 1.2 seconds a row, far less than the 5-second delay of one reply.
  DownloadSettings Settings() const override {
    DownloadSettings s = FastSettings();
    s.single_stall_timeout = std::chrono::milliseconds(300);
    return s;
  }
};

// Rows run one after another on one handler, so the record that failed in the first half is the
// one CallDownload takes from the recycle list in the second.
void SingleFileTest::ExpectFourFailedAttempts(const std::vector<FailingRow>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string path = std::string("/") + row.name;
    // The name becomes part of the URL and of the file name: "status 404" gives /status_404 and
    // status_404.bin.
    for (char& c : path)
      if (c == ' ') c = '_';
    server.Serve(path, "payload");
    server.SetFault(path, row.fault);
    auto target = dir / (path.substr(1) + ".bin");
    std::vector<Failure> failures;
    int loaded = 0;
    handler_->CallDownload(
        target.string(), server.Url(path), [&](auto) { ++loaded; },
        [&](auto kind, auto text) {
          failures.push_back({kind, text});
        },
        row.md5);
    ASSERT_TRUE(Pump([&] { return !failures.empty(); }));
    // Extra pumps would bring out a second report of the same failure.
    for (int i = 0; i < 5; ++i) handler_->CallUpdate();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].kind, DownLoadException::DefaultException);
    EXPECT_EQ(failures[0].text, std::nullopt);
    EXPECT_EQ(loaded, 0);
    // The first attempt and three retries.
    EXPECT_EQ(server.RequestCount(path), 4u);
    EXPECT_EQ(WorkersOf(server.Url(path)).size(), 4u);
    // The attempts fail before OnDownloadOver, the step that writes the file.
    EXPECT_FALSE(host::fs::FileExists(target));

    // The reused record checks the new request's MD5 and delivers.
    server.ClearFaults();
    std::optional<std::vector<std::uint8_t>> got;
    handler_->CallDownload(
        target.string(), server.Url(path), [&](auto b) { got = b; }, {}, Md5Hex("payload"));
    ASSERT_TRUE(Pump([&] { return got.has_value(); }));
    EXPECT_EQ(ReadFile(target), "payload");
  }
}

// The rows fail at different points: the status check, the digest of a complete body, and the
// transfer itself, cut after 3 of the 7 bytes of "payload".
TEST_F(SingleFileTest, FourFailedAttemptsReportOnceAndTheRecordServesTheNextRequest) {
  ExpectFourFailedAttempts({
      {"status 404", HttpFault{.status = 404}, ""},
      {"md5 mismatch", HttpFault{}, Md5Hex("something else")},
      {"cut body", HttpFault{.cut_after = 3}, ""},
  });
}

// One reply sends no headers in time, the other stops after 2 bytes. Each row's four attempts pass
// over all four workers, so the good request that follows also needs a worker that had stalled.
TEST_F(SingleFileStallTest, AStalledServerFailsTheAttemptsAndFreesTheWorkers) {
  ExpectFourFailedAttempts({
      {"stall before headers", HttpFault{.delay = std::chrono::seconds(5)}, ""},
      {"stall in the body", HttpFault{.cut_after = 2, .hang = true}, ""},
  });
}

TEST_F(SingleFileTest, AnUpperCaseMd5MatchesAndAnEmptyPathLeavesNoFile) {
  server.Serve("/m", "memory only");
  std::string upper = Md5Hex("memory only");
  // The behaviour of toupper is undefined for a negative char, hence the cast to unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::optional<std::vector<std::uint8_t>> got;
  handler_->CallDownload(
      "", server.Url("/m"), [&](auto b) { got = b; }, {}, upper);
  ASSERT_TRUE(Pump([&] { return got.has_value(); }));
  EXPECT_EQ(AsText(*got), "memory only");
  // Neither a target nor a temporary file: an empty path skips the write.
  EXPECT_TRUE(host::fs::ListDirectory(dir.path()).empty());
}

TEST_F(SingleFileTest, ConcurrentRequestsForOnePathLeaveOneWholeFileAndNoTemporaryFiles) {
  // Different letters and lengths, so a mix of the two or a cut-off copy equals neither.
  const std::string a(200'000, 'a'), b(300'000, 'b');
  server.Serve("/a", a);
  server.Serve("/b", b);
  auto target = dir / "same.bin";
  dir.Write("same.bin", "old content");
  int delivered = 0;
  // The rotation gives /a to workers 1 and 3 and /b to workers 2 and 0, so different workers write
  // the same path.
  for (int i = 0; i < 8; ++i)
    handler_->CallDownload(
        target.string(), server.Url(i % 2 ? "/b" : "/a"), [&](auto) { ++delivered; }, {}, "");
  // While they run, the path always holds a whole file: the old one or one of the new.
  ASSERT_TRUE(Pump([&] {
    std::string now = ReadFile(target);
    EXPECT_TRUE(now == "old content" || now == a || now == b) << now.size();
    return delivered == 8;
  }));
  std::string final_content = ReadFile(target);
  EXPECT_TRUE(final_content == a || final_content == b);
  EXPECT_EQ(host::fs::ListDirectory(dir.path()), std::vector<std::string>{"same.bin"});
}

TEST_F(SingleFileTest, LoadedLengthCountsAttemptsInProgressAndDeliveredFiles) {
  const std::string body(100'000, 'x');
  server.Serve("/done", "12345");
  server.Serve("/slow", body);
  // Holds the attempt open at 40,000 bytes, so the sum in the wait below can settle at 5 + 40,000
  // = 40,005.
  server.SetFault("/slow", HttpFault{.cut_after = 40'000, .hang = true});
  int delivered = 0;
  handler_->CallDownload(
      "", server.Url("/done"), [&](auto) { ++delivered; }, {}, "");
  handler_->CallDownload(
      "", server.Url("/slow"), [&](auto) { ++delivered; }, {}, "");
  ASSERT_TRUE(Pump([&] { return delivered == 1 && handler_->getDownloadLen() == 5 + 40'000; }));
  // No progress between two calls: the same figure, the stored total untouched.
  EXPECT_EQ(handler_->getDownloadLen(), handler_->getDownloadLen());
  EXPECT_TRUE(handler_->IsDownLoading());
  EXPECT_EQ(handler_->getProgress(), 0.5f);
}

TEST_F(SingleFileTest, DisposeStopsAttemptsInProgressAndNothingReportsAfterwards) {
  server.Serve("/hang", std::string(10'000, 'h'));
  server.SetFault("/hang", HttpFault{.cut_after = 10, .hang = true});
  auto target = dir / "hang.bin";
  int calls = 0;
  handler_->CallDownload(
      target.string(), server.Url("/hang"), [&](auto) { ++calls; }, [&](auto, auto) { ++calls; },
      "");
  // Makes sure Dispose meets an attempt that has reached the server, not one still in a queue.
  ASSERT_TRUE(server.WaitForRequests("/hang", 1));
  handler_->Dispose();  // returns although the server never finishes
  EXPECT_FALSE(handler_->IsDownLoading());
  // A record left in the list would get its chance to report here.
  for (int i = 0; i < 10; ++i) handler_->CallUpdate();
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(host::fs::FileExists(target));

  // The handler keeps working after a Dispose.
  server.Serve("/after", "after");
  std::optional<std::vector<std::uint8_t>> got;
  handler_->CallDownload(
      "", server.Url("/after"), [&](auto b) { got = b; }, {}, "");
  ASSERT_TRUE(Pump([&] { return got.has_value(); }));
  EXPECT_EQ(AsText(*got), "after");
}

TEST_F(SingleFileTest, ACallbackMayRequestAgainOrThrowWithoutLosingOtherReports) {
  server.Serve("/x", "x");
  server.Serve("/y", "y");
  std::vector<std::string> seen;
  handler_->CallDownload(
      "", server.Url("/x"),
      [&](auto b) {
        seen.push_back(AsText(*b));
        // This request lands in the list that CallUpdate emptied before its loop, so a later pump
        // visits it.
        handler_->CallDownload(
            "", server.Url("/y"), [&](auto b2) { seen.push_back(AsText(*b2)); }, {}, "");
        // Thrown after the new request is made: RunCallback logs it, the pump carries on and /y is
        // still delivered.
        throw std::runtime_error("caller's own error");
      },
      {}, "");
  ASSERT_TRUE(Pump([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"x", "y"}));
}

}  // namespace
}  // namespace corvane::update::download
