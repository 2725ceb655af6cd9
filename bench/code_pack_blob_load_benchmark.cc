// Blob mode of the code-pack load over a 32 MiB blob of 8 supplementary metadata images, frame by
// frame on the player's stopwatch: the blob is validated in one frame (its MD5 and range check,
// then the first commits within the budget), the remaining commits spread over later frames.
// Reported per load: the longest frame, the frame that holds the MD5, the MD5 alone and the
// number of frames. Each load commits fresh images, so every commit takes the interpreter's full
// first-load path.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/assets/text_asset.h"
#include "host/code/interpreter.h"
#include "host/code/registration.h"
#include "host/engine/player_loop.h"
#include "host/engine/time.h"
#include "host/log/log.h"
#include "host/tasks/task.h"
#include "hotcode/hot_code_aot_metadata_loader.h"
#include "hotcode/hot_code_assembly_loader.h"
#include "hotcode/hot_code_code_pack_blob.h"

namespace {

using corvane::host::engine::Stopwatch;
namespace code = corvane::host::code;
namespace hotcode = corvane::hotcode;

constexpr int kItems = 8;
constexpr std::size_t kBlobSize = std::size_t{32} << 20;

struct Load {
  std::shared_ptr<const corvane::host::assets::TextAsset> blob;
  hotcode::HotCodeCodePackManifest manifest;
  // Filled while the load runs.
  std::int64_t frame = 0;
  std::int64_t md5_frame = -1;
  double md5_ms = 0;
};

double Ms(std::int64_t ticks) { return static_cast<double>(ticks) * 1000.0 / Stopwatch::Frequency; }

// A blob of kItems metadata images for new built-in assemblies, each image about a kItems-th of
// kBlobSize, and the manifest that describes it.
std::shared_ptr<Load> MakeLoad(int run) {
  auto load = std::make_shared<Load>();
  std::vector<std::uint8_t> blob;
  blob.reserve(kBlobSize);
  load->manifest.SchemaVersion = 3;
  for (int i = 0; i < kItems; ++i) {
    code::MetadataImage image;
    image.assembly_name = fmt::format("Bench.CodePack.Run{}.Aot{}", run, i);
    code::RegisterTypes(
        image.assembly_name, +[](code::AssemblyBuilder&) {});
    std::size_t size = 64;
    for (int t = 0; size < kBlobSize / kItems; ++t) {
      image.type_names.push_back(
          fmt::format("Game.Generated.Module{:03}.Type{:08}.WithAReasonablyLongName", i, t));
      size += 2 + image.type_names.back().size();
    }
    const std::vector<std::uint8_t> bytes = code::WriteMetadataImage(image);
    const auto length = static_cast<std::int64_t>(bytes.size());
    load->manifest.AotMetadata.push_back(
        hotcode::HotCodeAotMetadataItem{.AssemblyName = image.assembly_name,
                                        .Size = length,
                                        .BlobOffset = static_cast<std::int64_t>(blob.size()),
                                        .BlobLength = length});
    blob.insert(blob.end(), bytes.begin(), bytes.end());
  }
  load->manifest.CodePackBlob = hotcode::HotCodeCodePackBlob{
      "CodePack/Blob", static_cast<std::int64_t>(blob.size()), hotcode::ComputeMd5(blob)};
  load->blob = std::make_shared<corvane::host::assets::TextAsset>("blob", std::move(blob));
  return load;
}

corvane::host::tasks::Task<bool> RunLoad(std::shared_ptr<Load> load) {
  co_await corvane::host::tasks::NextFrame();
  auto report = std::make_shared<hotcode::HotCodeLoadReport>();
  load->md5_frame = load->frame;
  const std::int64_t start = Stopwatch::GetTimestamp();
  const bool valid = hotcode::ValidateCodePackBlob(&load->manifest, load->blob->bytes(), *report);
  load->md5_ms = Ms(Stopwatch::GetTimestamp() - start);
  if (!valid) co_return false;
  hotcode::HotCodeAotMetadataLoader metadata;
  if (!co_await metadata.LoadFromBlobAsync(load->blob, load->manifest.AotMetadata, report)) {
    co_return false;
  }
  hotcode::HotCodeAssemblyLoader assemblies;
  co_return co_await assemblies.LoadFromBlobAsync(load->blob, load->manifest.HotUpdateAssemblies,
                                                  report);
}

void CodePackBlobLoad(benchmark::State& state) {
  corvane::host::engine::ResetEngineForTest(false);
  const auto previous = corvane::host::log::SetSink([](auto, auto) {});
  int run = 0;
  double longest = 0, longest_max = 0, md5_frame = 0, md5 = 0, frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::shared_ptr<Load> load = MakeLoad(run++);
    state.ResumeTiming();
    std::vector<double> frame_ms;
    corvane::host::tasks::Task<bool> task = RunLoad(load);
    while (!task.IsCompleted()) {
      load->frame = static_cast<std::int64_t>(frame_ms.size());
      const std::int64_t start = Stopwatch::GetTimestamp();
      corvane::host::engine::PlayerLoop::RunFrame();
      frame_ms.push_back(Ms(Stopwatch::GetTimestamp() - start));
    }
    if (!task.Result() || load->md5_frame < 0) {
      state.SkipWithError("the load failed");
      break;
    }
    const double frame_longest = *std::max_element(frame_ms.begin(), frame_ms.end());
    longest += frame_longest;
    longest_max = std::max(longest_max, frame_longest);
    md5_frame += frame_ms[static_cast<std::size_t>(load->md5_frame)];
    md5 += load->md5_ms;
    frames += static_cast<double>(frame_ms.size());
  }
  corvane::host::log::SetSink(previous);
  const auto avg = benchmark::Counter::kAvgIterations;
  state.counters["longest_frame_ms"] = benchmark::Counter(longest, avg);
  state.counters["longest_frame_max_ms"] = longest_max;
  state.counters["md5_frame_ms"] = benchmark::Counter(md5_frame, avg);
  state.counters["md5_ms"] = benchmark::Counter(md5, avg);
  state.counters["frames"] = benchmark::Counter(frames, avg);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kBlobSize));
}

BENCHMARK(CodePackBlobLoad)
    ->Name("CodePackBlobLoad/32MiB/8items")
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
