// The encrypted bundle provider on loopback, side by side with what it cannot avoid:
// - a 64 MiB bundle (1 MiB chunks) downloaded into a file, verified, committed, loaded and every
//   asset read, against libcurl into memory plus one sequential pass of the decrypting stream;
// - a cache hit's opening checks at 1 MiB and at 256 MiB (they must not grow with the size),
//   and the whole cache-hit request to a loaded bundle at both sizes, for scale.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/assets/asset_bundle_writer.h"
#include "host/assets/resource_manager.h"
#include "host/engine/application.h"
#include "host/engine/player_loop.h"
#include "host/fs/fs.h"
#include "host/http/http_client.h"
#include "host/log/log.h"
#include "security/encrypted_asset_bundle_provider.h"
#include "security/test_support.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"

namespace {

namespace assets = corvane::host::assets;
namespace fs = corvane::host::fs;
using corvane::security::EncryptedAssetBundleProvider;
using corvane::security::EncryptedAssetBundleReadStream;
using Bytes = std::vector<std::uint8_t>;
using BundleHandle = assets::AsyncOperationHandle<std::shared_ptr<assets::IAssetBundleResource>>;

// The epoch and version are used both to build the container and to configure the provider or the
// stream that opens it, so the two sides agree by sharing these constants.
constexpr std::int32_t kEpoch = 3;
constexpr char kVersion[] = "1.0.0";
constexpr std::int32_t kChunk = 1 << 20;
constexpr std::size_t kEntry = 1 << 20;

const Bytes& MasterKey() {
  // One fixed 32-byte key, used to make the containers as well as to read them.
  static const Bytes key(32, 0x42);
  return key;
}

// A bundle archive of 1 MiB byte entries, about `size` bytes in all, and its container.
struct Fixture {
  // Names in the order they were added; the load benchmark goes through them to read every asset.
  std::vector<std::string> names;
  // The encrypted form of the archive, ready to be served or written into the cache.
  Bytes container;
};
// Builds the archive in memory and encrypts it. The entry count rounds up: 64 MiB gives 64
// entries, and a size of 1 MiB gives one.
Fixture MakeFixture(std::size_t size) {
  Fixture fixture;
  assets::AssetBundleWriter writer;
  std::uint32_t x = 7;
  for (std::size_t i = 0; i * kEntry < size; ++i) {
    Bytes entry(kEntry);
    // A linear congruential generator that wraps at 32 bits. The top byte is taken because the low
    // bits of such a generator repeat after short periods. x carries on from one entry to the
    // next, so the entries do not all restart the same sequence.
    for (auto& b : entry) b = static_cast<std::uint8_t>((x = x * 1664525 + 1013904223) >> 24);
    fixture.names.push_back("asset/" + std::to_string(i));
    writer.AddBytes(fixture.names.back(), std::move(entry));
  }
  const Bytes archive = writer.ToBytes();
  fixture.container =
      corvane::security::test::MakeBundleContainer(archive, MasterKey(), kEpoch, kVersion, kChunk);
  return fixture;
}

// The engine (frames run back to back on the manual clock), a persistent folder, a configured
// provider in its own manager.
struct World {
  // Members are destroyed in reverse order, so the folder is declared first to outlast the server,
  // the manager and the provider.
  corvane::testing::TempDir dir;
  corvane::testing::HttpServer server;
  assets::ResourceManager rm;
  std::shared_ptr<EncryptedAssetBundleProvider> provider =
      std::make_shared<EncryptedAssetBundleProvider>();

  World() {
    corvane::host::engine::ResetEngineForTest(true);
    corvane::host::engine::Application::SetPlatform(
        corvane::host::engine::RuntimePlatform::LinuxPlayer);
    // Placing the persistent folder inside the temporary one gives each World an empty cache and
    // lets a benchmark wipe it by deleting a single directory.
    fs::SetPersistentDataPath(dir / "persistent");
    corvane::host::log::SetSink({});  // the provider's lines are not the measurement
    // This id must equal the provider id in the locations built below, since that is how a
    // location names its provider.
    provider->Initialize("EncryptedBundles", {});
    provider->Configure(MasterKey(), kEpoch, kVersion);
    rm.AddProvider(provider);
  }
  // The engine state and the log sink are global to the process, so they are put back for whatever
  // runs next.
  ~World() {
    corvane::host::engine::ResetEngineForTest(true);
    corvane::host::log::SetSink(&corvane::host::log::StandardSink);
  }

  // Requests the bundle and runs frames until the handle is done, with a limit of 60 seconds. The
  // caller has to check the status, as a failure is not reported here, and release the handle.
  BundleHandle Load(const std::string& url) {
    auto location = std::make_shared<assets::ResourceLocation>(
        url, "EncryptedBundles", "main", std::string(assets::asset_types::AssetBundle),
        std::vector<assets::LocationPtr>{},
        assets::AssetBundleRequestOptions{"main", "h", 0, 0, 0});
    BundleHandle handle = rm.ProvideResource<assets::IAssetBundleResource>(location);
    corvane::testing::RunFramesUntil([&] { return handle.IsDone(); }, std::chrono::seconds(60), 0);
    return handle;
  }
};

void ProviderDownloadVerifyCommitLoad(benchmark::State& state) {
  const Fixture fixture = MakeFixture(64 << 20);
  World world;
  world.server.Serve("/main.bundle",
                     std::string(fixture.container.begin(), fixture.container.end()));
  const std::string url = world.server.Url("/main.bundle");
  for (auto _ : state) {
    state.PauseTiming();
    // Deleting the persistent folder removes the bundle committed by the previous iteration, which
    // would otherwise turn this download into a cache hit. The deletion itself is not timed.
    fs::DeleteDirectory(world.dir / "persistent");
    state.ResumeTiming();
    BundleHandle handle = world.Load(url);
    if (handle.Status() != assets::AsyncOperationStatus::Succeeded) {
      state.SkipWithError("load failed");
      break;
    }
    auto bundle = handle.Result()->GetAssetBundle();
    std::size_t bytes = 0;
    // Reading every asset makes the run cover the whole bundle. The sum must come to 64 entries of
    // 1 MiB, 67108864 bytes.
    for (const auto& name : fixture.names) bytes += bundle->LoadTextAsset(name)->bytes().size();
    if (bytes != fixture.names.size() * kEntry) state.SkipWithError("short asset");
    state.PauseTiming();
    world.rm.Release(handle);
    state.ResumeTiming();
  }
}

// The baseline: the same container is fetched into memory and decrypted once from front to back,
// with no cache file and no bundle loading. World is used here only for its server and engine
// setup.
void CurlIntoMemoryPlusOneStreamPass(benchmark::State& state) {
  const Fixture fixture = MakeFixture(64 << 20);
  World world;
  world.server.Serve("/main.bundle",
                     std::string(fixture.container.begin(), fixture.container.end()));
  corvane::host::http::Request request;
  request.url = world.server.Url("/main.bundle");
  Bytes buffer(64 << 10);
  for (auto _ : state) {
    corvane::host::http::Response response = corvane::host::http::Get(request);
    if (response.body.size() != fixture.container.size()) {
      state.SkipWithError("short download");
      break;
    }
    // The body is moved into the stream, so the downloaded bytes are not copied before they are
    // read.
    EncryptedAssetBundleReadStream stream(
        std::make_unique<corvane::host::MemoryStream>(std::move(response.body)), MasterKey(),
        kEpoch, kVersion);
    // The plaintext is overwritten by each read and not looked at; a return of 0 ends the pass.
    while (stream.Read(buffer) > 0) {
    }
  }
}

// The cached container for `size`, written once.
std::string CachedFile(World& world, const Fixture& fixture) {
  // No benchmark serves this URL. It identifies the bundle, and the load is meant to be answered
  // from the cache file.
  const std::string url = "http://127.0.0.1:1/never-fetched.bundle";
  auto location = assets::ResourceLocation(url, "EncryptedBundles", "main",
                                           std::string(assets::asset_types::AssetBundle), {},
                                           assets::AssetBundleRequestOptions{"main", "h", 0, 0, 0});
  // The provider itself names the path, so the file lies where its own lookup goes. The id, name
  // and options match those in World::Load, so both describe the same bundle.
  const std::string path = *world.provider->TryGetBundleCachePath(location, url);
  fs::CreateDirectories(std::filesystem::path(path).parent_path());
  fs::WriteAtomic(path, fixture.container);
  // Callers get the URL, not the file path, because requests and path lookups both start from it.
  return url;
}

// Times the path lookup, the opening of the cached file and one small read, without running any
// frames or loading a bundle.
void CacheHitOpeningChecks(benchmark::State& state) {
  const Fixture fixture = MakeFixture(static_cast<std::size_t>(state.range(0)) << 20);
  World world;
  const std::string url = CachedFile(world, fixture);
  auto location = assets::ResourceLocation(url, "EncryptedBundles", "main",
                                           std::string(assets::asset_types::AssetBundle), {},
                                           assets::AssetBundleRequestOptions{"main", "h", 0, 0, 0});
  // 4096 bytes lie well within the first 1 MiB chunk, so the read needs no second chunk at either
  // bundle size.
  Bytes first(4096);
  for (auto _ : state) {
    auto stream = world.provider->TryOpenCachedBundleStream(
        world.provider->TryGetBundleCachePath(location, url));
    // Ready: the first read verifies and decrypts the first chunk.
    if (!stream || stream->Read(first) != first.size()) state.SkipWithError("no cache hit");
  }
}

// Follows a cached bundle through the manager and the frame loop to the loaded state. The cache
// file stays in place between iterations, so one write serves them all.
void CacheHitRequestToLoadedBundle(benchmark::State& state) {
  const Fixture fixture = MakeFixture(static_cast<std::size_t>(state.range(0)) << 20);
  World world;
  const std::string url = CachedFile(world, fixture);
  for (auto _ : state) {
    BundleHandle handle = world.Load(url);
    if (handle.Status() != assets::AsyncOperationStatus::Succeeded) {
      state.SkipWithError("load failed");
      break;
    }
    state.PauseTiming();
    world.rm.Release(handle);
    state.ResumeTiming();
  }
}

const bool registered = [] {
  // Settings shared by all four benchmarks. Wall time is measured, so waiting on the network, the
  // disk or other threads counts.
  auto common = [](benchmark::internal::Benchmark* b,
                   benchmark::TimeUnit unit = benchmark::kMillisecond) {
    b->Unit(unit)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();
  };
  common(benchmark::RegisterBenchmark("Provider_Download64MiB_Verify_Commit_LoadAll",
                                      ProviderDownloadVerifyCommitLoad)
             ->Iterations(3));
  common(benchmark::RegisterBenchmark("Curl64MiBIntoMemory_PlusOneStreamPass",
                                      CurlIntoMemoryPlusOneStreamPass)
             ->Iterations(3));
  for (std::int64_t mib : {1, 256}) {
    // The argument is appended to the name, giving "Provider_CacheHitOpeningChecks/MiB/256" for
    // the larger bundle.
    common(benchmark::RegisterBenchmark("Provider_CacheHitOpeningChecks/MiB", CacheHitOpeningChecks)
               ->Arg(mib),
           benchmark::kMicrosecond);
    // The iteration count is fixed by size: 50 requests at 1 MiB, but only 2 at 256 MiB, where
    // each one handles far more data.
    common(benchmark::RegisterBenchmark("Provider_CacheHitRequestToLoadedBundle/MiB",
                                        CacheHitRequestToLoadedBundle)
               ->Arg(mib)
               ->Iterations(mib == 1 ? 50 : 2));
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
