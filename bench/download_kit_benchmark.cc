// The download kit on loopback, side by side with curl and aria2c against the same server:
// - a 512 MiB file through the large-file download (four ranged parts, part files, the join into
//   a temporary file with its MD5, flushed and renamed into place), against curl fetching the
//   same four ranges in parallel into four files, and against `aria2c -x4 -s4`;
// - 1,000 files of 64 KiB through the kit's single-file downloads onto disk (each written to a
//   fresh temporary file, flushed and replaced into place), against curl's parallel mode.
// The server serves from memory; every file is deleted after its run. aria2c is optional
// (scripts/deps.sh --bench installs it): without it that comparison is skipped with a message.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/crypto/crypto.h"
#include "host/fs/fs.h"
#include "host/log/log.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "update/download/game_download_kit.h"

namespace {

namespace fs = corvane::host::fs;
namespace dl = corvane::update::download;
using Clock = std::chrono::steady_clock;

// SetBytesProcessed and the size checks both use these constants, so a change here carries through
// to the served files, the curl ranges and the reported rates. The benchmark names spell the sizes
// out and must be changed by hand.
constexpr std::size_t kLargeSize = std::size_t{512} << 20;
constexpr int kSmallCount = 1000;
constexpr std::size_t kSmallSize = 64 << 10;

// Fills a string with reproducible xorshift output, eight bytes per step. The seed must not be
// zero, since xorshift would then yield only zeros. A size that is not a multiple of 8 keeps a
// tail of zero bytes; both sizes used here are multiples.
std::shared_ptr<const std::string> Pattern(std::size_t size) {
  auto s = std::make_shared<std::string>(size, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(s->data() + i, &x, 8);
  }
  return s;
}

// The server and the contents it offers, shared by all the benchmarks here. The MD5 is taken from
// the same bytes that are served, so the kit's check of the large file has a matching value to
// compare with.
struct Shared {
  corvane::testing::HttpServer server;
  std::shared_ptr<const std::string> large = Pattern(kLargeSize);
  std::string large_md5;
  std::shared_ptr<const std::string> small = Pattern(kSmallSize);

  Shared() {
    auto digest = corvane::host::crypto::Md5(
        std::span(reinterpret_cast<const std::uint8_t*>(large->data()), large->size()));
    large_md5 = dl::HexLower(digest);
    server.Serve("/large/package.bin", large);
    // All 1,000 paths are given the same 64 KiB string, so the small files differ in name only.
    for (int i = 0; i < kSmallCount; ++i) server.Serve("/small/" + std::to_string(i), small);
  }
};
// Built on the first call, which each benchmark makes before its timed loop, so generating and
// hashing 512 MiB is not measured. The object is never deleted, so no destructor runs for it at
// program exit.
Shared& Fixture() {
  static Shared& shared = *new Shared;
  return shared;
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Asks the shell whether it can find the program: "command -v" exits with zero when it does, and
// its output is thrown away.
bool Have(const char* program) {
  return Run(std::string("command -v ") + program + " >/dev/null 2>&1");
}

// A missing file counts as 0 bytes, so the callers' size checks report it as a wrong size without
// asking for the size of a file that is not there.
std::uint64_t SizeOf(const fs::Path& path) { return fs::FileExists(path) ? fs::FileSize(path) : 0; }

// Drives the kit from this thread and splits the wall time in two at the moment post-processing is
// first seen: up to there is the download, the rest is the join with its MD5.
void LargeFileKit(benchmark::State& state) {
  Shared& f = Fixture();
  corvane::testing::TempDir dir;
  auto kit = dl::GameDownloadKit::CreateDownloadKit();
  double download_s = 0, join_s = 0;
  for (auto _ : state) {
    bool done = false, failed = false;
    auto start = Clock::now();
    Clock::time_point joined = start;
    // The callbacks capture locals of this iteration by reference. That holds because the loop
    // below does not end until one of them has set done.
    kit->DownloadLargeFile(
        dir.path().string(), f.server.Url("/large/package.bin"), [&] { done = true; },
        [&](auto, auto text) {
          failed = done = true;
          state.SkipWithError(("download failed: " + text.value_or("")).c_str());
        },
        f.large_md5);
    bool seen_join = false;
    while (!done) {
      // The state is polled once per pass, so the split between the two phases is only as fine as
      // one Update plus the 200 microsecond sleep.
      if (!seen_join && kit->GetDownLoadState() == dl::FileDownloadState::STATE_POSTPROCESSING) {
        seen_join = true;
        joined = Clock::now();
      }
      kit->Update();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    auto end = Clock::now();
    download_s += std::chrono::duration<double>(joined - start).count();
    join_s += std::chrono::duration<double>(end - joined).count();
    // The size is checked only if no failure was reported, so a failed download is not reported a
    // second time as a wrong size.
    if (!failed && SizeOf(dir / "package.bin") != kLargeSize) state.SkipWithError("wrong size");
    fs::DeleteFile(dir / "package.bin");
  }
  kit->Dispose();
  // The sums cover all iterations, so both counters are averages per download, in seconds.
  state.counters["download_s"] = download_s / static_cast<double>(state.iterations());
  state.counters["join_md5_s"] = join_s / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeSize));
}

void LargeFileCurlFourRanges(benchmark::State& state) {
  Shared& f = Fixture();
  corvane::testing::TempDir dir;
  const std::string url = f.server.Url("/large/package.bin");
  const std::size_t part = kLargeSize / 4;
  std::string command = "curl -s --no-progress-meter --fail --parallel --parallel-max 4";
  for (int i = 0; i < 4; ++i) {
    // HTTP ranges include both ends. With 536870912 bytes a part is 134217728, so the first range
    // is 0-134217727 and the last is 402653184-536870911. The last one runs to the end of the
    // file, whatever the division leaves over.
    std::size_t first = i * part, last = i == 3 ? kLargeSize - 1 : first + part - 1;
    // "--next" starts a new group of options, which lets each transfer have its own range; within
    // one group a later -r would replace the earlier one.
    if (i > 0) command += " --next";
    command += " -r " + std::to_string(first) + "-" + std::to_string(last) + " -o " +
               (dir / ("p" + std::to_string(i))).string() + " " + url;
  }
  for (auto _ : state) {
    if (!Run(command)) state.SkipWithError("curl failed");
    std::uint64_t total = 0;
    for (int i = 0; i < 4; ++i) {
      total += SizeOf(dir / ("p" + std::to_string(i)));
      fs::DeleteFile(dir / ("p" + std::to_string(i)));
    }
    if (total != kLargeSize) state.SkipWithError("curl fetched the wrong size");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeSize));
}

void LargeFileAria2c(benchmark::State& state) {
  Shared& f = Fixture();
  corvane::testing::TempDir dir;
  // Four connections and four pieces match the other two large-file runs. Turning off file
  // allocation keeps preallocating 512 MiB out of the time, and the overwrite and renaming options
  // hold the output to the name that the size check reads.
  const std::string command =
      "aria2c -q -x4 -s4 --file-allocation=none --allow-overwrite=true "
      "--auto-file-renaming=false -d " +
      dir.path().string() + " -o package.bin " + f.server.Url("/large/package.bin");
  for (auto _ : state) {
    if (!Run(command)) state.SkipWithError("aria2c failed");
    if (SizeOf(dir / "package.bin") != kLargeSize) state.SkipWithError("wrong size");
    fs::DeleteFile(dir / "package.bin");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeSize));
}

void SmallFilesKit(benchmark::State& state) {
  Shared& f = Fixture();
  corvane::testing::TempDir dir;
  // DownloadHandler is given local paths only. The base URL and this folder are handed over when
  // the kit is created, and both end in a slash, so a file's number follows either one directly.
  const std::string local = (dir / "local/").string();
  auto kit = dl::GameDownloadKit::CreateDownloadKit(nullptr, f.server.Url("/small/"), local);
  for (auto _ : state) {
    int delivered = 0, failed = 0;
    // All requests are issued before the first Update of the iteration. The wait below counts
    // successes and failures together, so it ends once 1,000 callbacks have arrived, even if some
    // files failed.
    for (int i = 0; i < kSmallCount; ++i)
      kit->DownloadHandler(
          local + std::to_string(i), [&](auto) { ++delivered; }, [&](auto, auto) { ++failed; });
    while (delivered + failed < kSmallCount) {
      kit->Update();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (failed) state.SkipWithError("some files failed");
    // Removing the whole folder makes the next iteration start with none of the files on disk.
    fs::DeleteDirectory(dir / "local");
  }
  kit->Dispose();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSmallCount * kSmallSize));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSmallCount));
}

void SmallFilesCurlParallel(benchmark::State& state) {
  Shared& f = Fixture();
  corvane::testing::TempDir dir;
  const fs::Path config = dir / "urls.cfg";
  {
    // The list goes into a config file, which keeps 1,000 URL and output pairs off the command
    // line. The block closes the stream, and so flushes it, before curl reads the file.
    std::ofstream out(config);
    for (int i = 0; i < kSmallCount; ++i)
      out << "url = \"" << f.server.Url("/small/" + std::to_string(i)) << "\"\noutput = \""
          << (dir / "out" / std::to_string(i)).string() << "\"\n";
  }
  // The benchmark argument sets how many transfers may run at once. "--create-dirs" is needed in
  // each iteration, because the output folder is deleted at the end of the one before.
  const std::string command =
      "curl -s --no-progress-meter --fail --create-dirs --parallel --parallel-max " +
      std::to_string(state.range(0)) + " -K " + config.string();
  for (auto _ : state) {
    if (!Run(command)) state.SkipWithError("curl failed");
    if (fs::ListDirectory(dir / "out").size() != kSmallCount) state.SkipWithError("files missing");
    fs::DeleteDirectory(dir / "out");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSmallCount * kSmallSize));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSmallCount));
}

}  // namespace

// Written out instead of using BENCHMARK_MAIN, because the comparisons are registered only if
// their program is found on this machine.
int main(int argc, char** argv) {
  corvane::host::log::SetSink({});  // one info line per single file
  benchmark::Initialize(&argc, argv);
  // One iteration is already a full 512 MiB or 1,000 files. Wall time is used because the work of
  // child processes and other threads would not show in this thread's CPU time.
  auto once = [](benchmark::internal::Benchmark* b) {
    b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  };
  once(benchmark::RegisterBenchmark("LargeFile512MiB/kit", LargeFileKit));
  if (Have("curl")) {
    once(benchmark::RegisterBenchmark("LargeFile512MiB/curl_4_ranges", LargeFileCurlFourRanges));
  } else {
    std::fprintf(stderr, "curl is not installed: skipping the curl comparisons\n");
  }
  if (Have("aria2c")) {
    once(benchmark::RegisterBenchmark("LargeFile512MiB/aria2c_x4_s4", LargeFileAria2c));
  } else {
    std::fprintf(stderr,
                 "aria2c is not installed (scripts/deps.sh --bench installs it): skipping the "
                 "aria2c comparison\n");
  }
  once(benchmark::RegisterBenchmark("SmallFiles1000x64KiB/kit", SmallFilesKit));
  if (Have("curl")) {
    // Registered for two limits, 4 and 50 parallel transfers, which show up as separate results.
    once(benchmark::RegisterBenchmark("SmallFiles1000x64KiB/curl_parallel", SmallFilesCurlParallel)
             ->Arg(4)
             ->Arg(50));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
