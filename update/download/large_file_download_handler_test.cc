/*
 * Runs whole downloads through the kit against a test HTTP server and judges them by the reported
 * result, the Range headers the server recorded and the files left on disk. A test serves a body,
 * may set a fault on its path, then usually calls Download, which starts the transfer and pumps
 * Update until a callback fills an Outcome. Where a test needs to look at a transfer midway, it
 * starts the kit itself and pumps by hand. Bodies and faults have to be set before the download
 * starts, and recorded requests add up until cleared, so cases use separate paths or clear between
 * runs.
 */
#include "update/download/large_file_download_handler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "update/download/download_test_support.h"
#include "update/download/game_download_kit.h"

namespace corvane::update::download {
namespace {

using testing::HttpFault;
using testing::HttpServer;

constexpr std::int64_t kMiB = 1 << 20;

// The server and the scratch folder dir come from the base class. Googletest builds a new fixture
// for each test, so kit is fresh per test but shared by the rows within one, which also shows that
// it works again after a failure.
class LargeFileTest : public DownloadTest {
 protected:
  // The two results are kept apart and reports counts both callbacks, so a download that reports
  // success and failure, or one of them twice, is caught.
  struct Outcome {
    bool loaded = false;
    std::optional<Failure> failure;
    int reports = 0;
  };

  std::shared_ptr<GameDownloadKit> NewKit() {
    return GameDownloadKit::CreateDownloadKit(std::make_shared<DownLoadManager>(FastSettings()));
  }

  // Starts a download into `folder` and pumps the kit until it reports (then a few more frames,
  // to show it reports once).
  Outcome Download(GameDownloadKit& k, const std::filesystem::path& folder, const std::string& url,
                   const std::string& md5) {
    // The callbacks write into this local by reference; they run inside k.Update, on this thread,
    // so no lock is needed.
    Outcome outcome;
    k.DownloadLargeFile(
        folder.string(), url,
        [&] {
          outcome.loaded = true;
          ++outcome.reports;
        },
        [&](DownLoadException kind, std::optional<std::string> text) {
          outcome.failure = Failure{kind, std::move(text)};
          ++outcome.reports;
        },
        md5);
    EXPECT_TRUE(PumpUntil([&] { k.Update(); }, [&] { return outcome.reports > 0; }));
    for (int i = 0; i < 3; ++i) k.Update();
    // A pump that timed out leaves 0 here, a repeated report 2 or more.
    EXPECT_EQ(outcome.reports, 1);
    return outcome;
  }

  // The Range headers the server saw for `path`, in order.
  std::vector<std::string> Ranges(const std::string& path) const {
    std::vector<std::string> out;
    // Requests without a Range header are skipped, which keeps the probe out of the list.
    for (const auto& r : server.Requests())
      if (r.path == path && !r.Header("Range").empty()) out.push_back(r.Header("Range"));
    return out;
  }
  std::set<std::string> RangeSet(const std::string& path) const {
    // Parts run on several workers, so their requests arrive in no fixed order and are compared as
    // a set. A set hides repeats; a test that cares about them must also count Ranges. The local
    // copy gives both iterators the same container.
    auto v = Ranges(path);
    return {v.begin(), v.end()};
  }
  static std::set<std::string> Files(const std::filesystem::path& folder) {
    auto v = host::fs::ListDirectory(folder);
    return {v.begin(), v.end()};
  }

  std::shared_ptr<GameDownloadKit> kit = NewKit();
};

// Each row: what the server does wrong, what the kit reports, what stays on disk.
TEST_F(LargeFileTest, FaultTable) {
  // A row that sets kind must also set text, since calling an empty std::function throws. A row
  // without kind never has its text called.
  struct Row {
    const char* name;
    std::size_t size;
    HttpFault fault;
    bool serve = true;
    // Empty: the download succeeds with the right bytes.
    std::optional<DownLoadException> kind;
    // The failure text, from the body and the URL.
    std::function<std::optional<std::string>(const std::string& body, const std::string& url)> text;
    // The exact folder contents afterwards, except that a failing row ignores leftover part files.
    std::set<std::string> files;
    std::size_t min_requests = 5;  // the probe and four parts
  };
  // The odd 3 bytes make the split uneven: 3,145,731 / 4 gives parts of 786,432, and the last one
  // takes 786,435.
  const std::size_t size = 3 * kMiB + 3;
  const std::size_t part = size / 4;
  // The text is captured by value because the returned function is called long after this one has
  // ended.
  auto fixed = [](std::string t) {
    return [t](const std::string&, const std::string&) { return std::optional<std::string>(t); };
  };
  // The minimum counts start from 5, the probe and four parts. With four cut requests, the probe
  // may use up one, leaving three parts to ask again: 5 + 3 = 8. Three stalls give 5 + 2 = 7 the
  // same way. A refused range must bring at least two requests beyond the first five. An ignored
  // range needs only the probe and one part. After a failed part the length file stays, so a later
  // download can resume; after a failed MD5 check it is gone.
  const std::vector<Row> rows = {
      {"ranged", size, {}, true, {}, {}, {"file.bin"}},
      {"ignores_range",
       size,
       HttpFault{.ignore_range = true},
       true,
       DownLoadException::DefaultException,
       [](const std::string&, const std::string& url) {
         return std::optional<std::string>("The server ignored the byte range (status OK): " + url +
                                           " cannot be downloaded in parts");
       },
       {"file.bin_tmp_length"},
       2},
      {"probe_without_length",
       size,
       HttpFault{.no_length = true},
       true,
       DownLoadException::DefaultException,
       fixed("获取文件长度失败"),
       {},
       1},
      {"probe_404",
       size,
       {},
       false,
       DownLoadException::DefaultException,
       fixed("httpWebResponse.StatusCode: NotFound"),
       {},
       1},
      {"cut_for_first_requests",
       size,
       HttpFault{.cut_after = 100'000, .times = 4},
       true,
       {},
       {},
       {"file.bin"},
       8},
      {"stall_past_timeout",
       size,
       HttpFault{.cut_after = 1000, .hang = true, .times = 3},
       true,
       {},
       {},
       {"file.bin"},
       7},
      {"flipped_byte",
       size,
       HttpFault{.flip_at = size / 2},
       true,
       DownLoadException::MD5InconsistentException,
       [](const std::string& body, const std::string&) {
         std::string flipped = body;
         // The same index as the fault's flip_at, 1,572,865 here, so this text carries the MD5 of
         // what the client really received.
         flipped[flipped.size() / 2] = static_cast<char>(~flipped[flipped.size() / 2]);
         return std::optional<std::string>("realMd5:" + Md5Hex(flipped) +
                                           " theoryMd5:" + Md5Hex(body));
       },
       {}},
      {"416_on_one_range",
       size,
       HttpFault{.status = 416, .range_from = 2 * part},
       true,
       DownLoadException::DefaultException,
       fixed("httpWebResponse.StatusCode: RequestedRangeNotSatisfiable"),
       {"file.bin_tmp_length"},
       7},
      {"500_on_one_range",
       size,
       HttpFault{.status = 500, .range_from = 2 * part},
       true,
       DownLoadException::DefaultException,
       fixed("httpWebResponse.StatusCode: InternalServerError"),
       {"file.bin_tmp_length"},
       7},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = std::string("/") + row.name + "/file.bin";
    const std::string body = PatternBytes(row.size);
    // An unserved path is how the probe gets its 404.
    if (row.serve) server.Serve(path, body);
    server.SetFault(path, row.fault);
    const auto folder = dir / row.name;
    const std::string url = server.Url(path);
    Outcome outcome = Download(*kit, folder, url, Md5Hex(body));
    if (!row.kind) {
      EXPECT_TRUE(outcome.loaded);
      EXPECT_FALSE(outcome.failure);
      EXPECT_EQ(ReadFile(folder / "file.bin"), body);
    } else {
      // The lines below dereference the failure, so a missing one ends the whole test, not just
      // this row.
      ASSERT_TRUE(outcome.failure);
      EXPECT_EQ(outcome.failure->kind, *row.kind);
      EXPECT_EQ(outcome.failure->text, row.text(body, url));
    }
    std::set<std::string> files = Files(folder);
    // The refused range never got a byte to its part file.
    if (row.fault.range_from) {
      // The refused range starts at 2 * part, the first byte of part 2. A part file is opened at
      // its first write, so a part that received nothing has no file.
      EXPECT_EQ(files.count("file.bin_tmp_2"), 0u);
    }
    // Parts still running when a failure was reported may have left theirs, for a later resume.
    if (row.kind) {
      // Done for failures only: after a success a leftover part file must still fail the
      // comparison.
      for (int i = 0; i < 4; ++i) files.erase("file.bin_tmp_" + std::to_string(i));
    }
    EXPECT_EQ(files, row.files);
    EXPECT_GE(server.RequestCount(path), row.min_requests);
    // The download is disposed before its callback runs, so the state is already reset.
    EXPECT_EQ(kit->GetDownLoadState(), FileDownloadState::STATE_NONE);
  }
}

TEST_F(LargeFileTest, ACraftedFileNameIsRefusedWithoutARequestOrAFile) {
  // The name is cut at the last "/" before decoding, so "%2E%2E%2Fevil.bin" passes the cut as one
  // piece and only then becomes "../evil.bin". The zero byte is added as a char because a string
  // literal would end there.
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"/x/", std::nullopt},  // no name at all
      {"/x/%2E%2E%2Fevil.bin", "The URL's file name would leave the download folder: ../evil.bin"},
      {"/x/..%5Cevil.bin", "The URL's file name would leave the download folder: ..\\evil.bin"},
      {"/x/a%00b",
       std::string("The URL's file name would leave the download folder: a") + '\0' + "b"},
      {"/x/%2E", "The URL's file name would leave the download folder: ."},
  };
  // Two levels deep, so that a file escaping through "../" would land in "inner", where the last
  // check looks.
  const auto folder = dir / "inner" / "folder";
  for (const auto& [path, text] : rows) {
    SCOPED_TRACE(path);
    // Served, so a request would succeed and the refusal cannot be mistaken for a 404.
    server.Serve(path, "evil");
    Outcome outcome = Download(*kit, folder, server.Url(path), "");
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->kind, DownLoadException::DefaultException);
    EXPECT_EQ(outcome.failure->text, text);
  }
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_TRUE(Files(folder).empty());
  // The download folder is created even when the name is refused, but nothing may appear beside
  // it.
  EXPECT_EQ(Files(dir / "inner"), std::set<std::string>{"folder"});
}

TEST_F(LargeFileTest, EdgeSizesSplitIntoTheRightRanges) {
  struct Row {
    std::int64_t size;
    std::set<std::string> ranges;
  };
  // 41,943,044 bytes, or 10,485,761 per part: one byte more than a single request may fetch.
  const std::int64_t big = 4 * (LargeFileDownloadHandler::MaxReadRange + 1);
  const std::int64_t p = big / 4;
  std::set<std::string> big_ranges;
  for (int i = 0; i < 4; ++i) {
    // Both ends of a range are inclusive. Part 1 begins at 10,485,761 and splits at 20,971,521,
    // giving "bytes=10485761-20971520" and "bytes=20971521-20971521".
    std::int64_t b = i * p, split = b + LargeFileDownloadHandler::MaxReadRange;
    big_ranges.insert("bytes=" + std::to_string(b) + "-" + std::to_string(split - 1));
    big_ranges.insert("bytes=" + std::to_string(split) + "-" + std::to_string(split));
  }
  const std::vector<Row> rows = {
      {0, {}},             // four empty parts: no ranged request, an empty file
      {3, {"bytes=0-2"}},  // three parts of size 0, the last takes all
      {big, big_ranges},   // 10 MiB and 1 byte per part: a full request, then one byte
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.size);
    const std::string path = "/edge" + std::to_string(row.size) + "/f";
    auto body = std::make_shared<const std::string>(PatternBytes(row.size));
    server.Serve(path, body);
    const auto folder = dir / ("edge" + std::to_string(row.size));
    Outcome outcome = Download(*kit, folder, server.Url(path), Md5Hex(*body));
    ASSERT_TRUE(outcome.loaded) << (outcome.failure ? outcome.failure->text.value_or("") : "");
    EXPECT_EQ(ReadFile(folder / "f"), *body);
    EXPECT_EQ(RangeSet(path), row.ranges);
    // Equal counts show that each range was asked for only once, which the set alone would hide.
    EXPECT_EQ(Ranges(path).size(), row.ranges.size());
    EXPECT_EQ(Files(folder), std::set<std::string>{"f"});
  }
}

TEST_F(LargeFileTest, AnExistingTargetIsCheckedBeforeAnyRequest) {
  const std::string body = PatternBytes(10'000);
  server.Serve("/have/t.bin", body);
  const auto folder = dir / "have";
  dir.Write("have/t.bin", body);
  // Passes its check, or there is no check: complete without a request.
  for (const std::string& md5 : {Md5Hex(body), std::string()}) {
    Outcome outcome = Download(*kit, folder, server.Url("/have/t.bin"), md5);
    EXPECT_TRUE(outcome.loaded);
  }
  EXPECT_EQ(server.RequestCount("/have/t.bin"), 0u);
  // Fails its check: deleted and downloaded again.
  dir.Write("have/t.bin", "stale");
  Outcome outcome = Download(*kit, folder, server.Url("/have/t.bin"), Md5Hex(body));
  EXPECT_TRUE(outcome.loaded);
  EXPECT_EQ(ReadFile(folder / "t.bin"), body);
  // The probe and four parts of 2,500 bytes; the two earlier downloads added none.
  EXPECT_EQ(server.RequestCount("/have/t.bin"), 5u);
}

TEST_F(LargeFileTest, ADisposedDownloadResumesFromItsPartFilesInANewOne) {
  const std::string body = PatternBytes(400'000);
  const std::string path = "/resume/r.bin";
  server.Serve(path, body);
  // Every request sends 30,000 bytes, then holds the connection (within the stall time-out).
  server.SetFault(path, HttpFault{.cut_after = 30'000, .hang = true});
  DownloadSettings settings = FastSettings();
  // Long enough that the held connections do not count as stalled, so the parts are still waiting
  // when Dispose comes.
  settings.large_stall_timeout = std::chrono::seconds(30);
  auto first = GameDownloadKit::CreateDownloadKit(std::make_shared<DownLoadManager>(settings));
  const auto folder = dir / "resume";
  int reports = 0;
  first->DownloadLargeFile(
      folder.string(), server.Url(path), [&] { ++reports; }, [&](auto, auto) { ++reports; },
      Md5Hex(body));
  // The probe and all four parts have reached the server, but their bytes may not have arrived
  // yet; the expected ranges are therefore read from disk below.
  ASSERT_TRUE(server.WaitForRequests(path, 5));
  first->Update();
  EXPECT_TRUE(first->IsDownLoading());
  first->Dispose();  // stops the hanging parts, which keep what they received, and waits
  EXPECT_EQ(reports, 0);

  // What each part holds now is what the next download skips.
  std::set<std::string> expected;
  for (int i = 0; i < 4; ++i) {
    auto part = folder / ("r.bin_tmp_" + std::to_string(i));
    // A part that received nothing has no file and starts at its beginning. With 30,000 bytes on
    // disk, part 2 continues as "bytes=230000-299999".
    std::uint64_t have = host::fs::FileExists(part) ? host::fs::FileSize(part) : 0;
    EXPECT_LE(have, 30'000u);
    expected.insert("bytes=" + std::to_string(i * 100'000 + have) + "-" +
                    std::to_string(i * 100'000 + 99'999));
  }
  // At once a new download of the same file.
  server.ClearFaults();
  server.ClearRequests();
  // This is a different kit from the disposed one, so the resume can rest only on the files in the
  // folder.
  Outcome outcome = Download(*kit, folder, server.Url(path), Md5Hex(body));
  EXPECT_TRUE(outcome.loaded);
  EXPECT_EQ(ReadFile(folder / "r.bin"), body);
  EXPECT_EQ(RangeSet(path), expected);
  EXPECT_EQ(Files(folder), std::set<std::string>{"r.bin"});
}

TEST_F(LargeFileTest, PartFilesResumeOnlyForTheLengthTheyWereStartedFor) {
  const std::string body = PatternBytes(4000);
  const std::string path = "/parts/p.bin";
  server.Serve(path, body);
  const auto folder = dir / "parts";
  struct Row {
    const char* name;
    std::string recorded;  // the length file's text; empty: none
    std::set<std::string> ranges;
  };
  const std::vector<Row> rows = {
      // Another length, or no record: every part starts over.
      {"other length",
       "9999",
       {"bytes=0-999", "bytes=1000-1999", "bytes=2000-2999", "bytes=3000-3999"}},
      {"no record", "", {"bytes=0-999", "bytes=1000-1999", "bytes=2000-2999", "bytes=3000-3999"}},
      // The same length: part 0 lacks its last byte, part 1 is whole, part 2 is too long (not
      // trusted), part 3 holds half.
      {"same length", "4000", {"bytes=999-999", "bytes=2000-2999", "bytes=3500-3999"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one path, so the ranges of the row before must go first.
    server.ClearRequests();
    dir.Write("parts/p.bin_tmp_0", body.substr(0, 999));
    dir.Write("parts/p.bin_tmp_1", body.substr(1000, 1000));
    dir.Write("parts/p.bin_tmp_2", std::string(1500, 'z'));
    dir.Write("parts/p.bin_tmp_3", body.substr(3000, 500));
    // A finished download leaves only its target, so without this write there is truly no length
    // record from an earlier row.
    if (!row.recorded.empty()) dir.Write("parts/p.bin_tmp_length", row.recorded);
    Outcome outcome = Download(*kit, folder, server.Url(path), Md5Hex(body));
    EXPECT_TRUE(outcome.loaded);
    EXPECT_EQ(ReadFile(folder / "p.bin"), body);
    EXPECT_EQ(RangeSet(path), row.ranges);
    EXPECT_EQ(Files(folder), std::set<std::string>{"p.bin"});
    // Left in place, the target would pass its MD5 check in the next row and no request would be
    // sent.
    host::fs::DeleteFile(folder / "p.bin");
  }
}

TEST_F(LargeFileTest, StateAndProgressAcrossADownload) {
  const std::string body = PatternBytes(50'000);
  const std::string path = "/state/s.bin";
  server.Serve(path, body);
  // The probe waits, so the length is not known yet.
  server.SetFault(path, HttpFault{.delay = std::chrono::milliseconds(300), .times = 1});
  int loaded = 0;
  EXPECT_EQ(kit->GetDownloadProgress(), 0.0f);
  kit->DownloadLargeFile((dir / "state").string(), server.Url(path), [&] { ++loaded; }, {},
                         Md5Hex(body));
  ASSERT_TRUE(server.WaitForRequests(path, 1));
  float progress = kit->GetDownloadProgress();
  // Dividing the loaded bytes by a length of 0 would give NaN, hence the separate check.
  EXPECT_FALSE(std::isnan(progress));
  EXPECT_EQ(progress, 0.0f);
  // Complete but not yet reported: only the pump reports, and it resets the state.
  ASSERT_TRUE(PumpUntil([] {}, [&] { return kit->IsDownLoadComplete(); }));
  EXPECT_EQ(loaded, 0);
  EXPECT_EQ(kit->GetDownLoadState(), FileDownloadState::STATE_OK);
  EXPECT_FALSE(kit->IsDownLoading());
  kit->Update();
  EXPECT_EQ(loaded, 1);
  EXPECT_FALSE(kit->IsDownLoadComplete());
  EXPECT_EQ(kit->GetDownLoadState(), FileDownloadState::STATE_NONE);
  EXPECT_EQ(kit->GetDownloadProgress(), 0.0f);
}

TEST_F(LargeFileTest, ANewDownloadEndsTheOneInProgressAndACallbackMayStartTheNext) {
  const std::string a = PatternBytes(200'000), b = PatternBytes(1000);
  server.Serve("/one/a.bin", a);
  // The parts get 10 bytes and then hang, so this download is surely unfinished when the next one
  // replaces it.
  server.SetFault("/one/a.bin", HttpFault{.cut_after = 10, .hang = true});
  server.Serve("/two/b.bin", b);
  server.Serve("/three/c.bin", "ccc");
  std::vector<std::string> seen;
  kit->DownloadLargeFile((dir / "x").string(), server.Url("/one/a.bin"),
                         [&] { seen.push_back("a"); }, [&](auto, auto) { seen.push_back("a!"); },
                         "");
  // A second request means that the probe is over and a part is in progress.
  ASSERT_TRUE(server.WaitForRequests("/one/a.bin", 2));
  kit->DownloadLargeFile((dir / "x").string(), server.Url("/two/b.bin"),
                         [&] {
                           seen.push_back("b");
                           // Runs inside Update, after the finished download was disposed; the
                           // same pump loop then carries this one to its end.
                           kit->DownloadLargeFile((dir / "x").string(), server.Url("/three/c.bin"),
                                                  [&] { seen.push_back("c"); }, {}, Md5Hex("ccc"));
                         },
                         {}, Md5Hex(b));
  ASSERT_TRUE(PumpUntil([&] { kit->Update(); }, [&] { return seen.size() == 2; }));
  // The exact list also shows that the replaced download reported neither success nor failure.
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(ReadFile(dir / "x" / "b.bin"), b);
  EXPECT_EQ(ReadFile(dir / "x" / "c.bin"), "ccc");
}

}  // namespace
}  // namespace corvane::update::download
