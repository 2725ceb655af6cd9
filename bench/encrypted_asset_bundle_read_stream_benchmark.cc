// Sequential reading of a 64 MiB bundle through the decrypting stream in 64 KiB reads, beside
// AesGcmCompat decrypting one chunk of the same size (the stream's ceiling).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "security/aes_gcm_compat.h"
#include "security/encrypted_asset_bundle_read_stream.h"

namespace {

using corvane::security::AesGcmCompat;
using corvane::security::EncryptedAssetBundleReadStream;
using Crypto = corvane::security::ResourceSecurityCrypto;
using Bytes = std::vector<std::uint8_t>;

// The bundle size is a multiple of both chunk sizes used below, so every chunk is full. A 64 KiB
// read takes one whole small chunk or a sixteenth of a 1 MiB chunk.
constexpr std::size_t kBundleSize = 64 << 20;
constexpr std::size_t kReadSize = 64 << 10;
constexpr std::int32_t kEpoch = 3;

const Bytes& MasterKey() {
  static const Bytes key(32, 0x42);
  return key;
}

// Encrypts random plaintext into a container: the header, then the chunks in index order.
// chunk_size must divide kBundleSize exactly, as the count is a plain division: 1024 chunks at 64
// KiB, 64 at 1 MiB.
Bytes MakeBundle(std::int32_t chunk_size) {
  Bytes plaintext(kBundleSize);
  std::mt19937 rng(2);
  for (auto& b : plaintext) b = static_cast<std::uint8_t>(rng());
  const auto count = static_cast<std::int32_t>(kBundleSize / chunk_size);
  const auto header = Crypto::CreateBundleHeader(kEpoch, "1.0.0", chunk_size, count, kBundleSize);
  const auto key = Crypto::DeriveKey(MasterKey(), Crypto::BundlePurpose, kEpoch);
  Bytes container(header.HeaderBytes().begin(), header.HeaderBytes().end());
  for (std::int32_t i = 0; i < count; ++i) {
    // Each chunk is encrypted with the header and its own index, so the header has to exist first
    // and the chunks must be appended in this order.
    const Bytes chunk = Crypto::EncryptBundleChunk(
        key, header, i, std::span(plaintext).subspan(std::size_t(i) * chunk_size, chunk_size));
    container.insert(container.end(), chunk.begin(), chunk.end());
  }
  return container;
}

void StreamSequentialRead(benchmark::State& state) {
  const auto chunk_size = static_cast<std::int32_t>(state.range(0));
  const Bytes container = MakeBundle(chunk_size);
  Bytes buffer(kReadSize);
  for (auto _ : state) {
    // Copying the container in and releasing it afterwards are not the stream's work.
    state.PauseTiming();
    auto source = std::make_unique<corvane::host::MemoryStream>(container);
    state.ResumeTiming();
    // Opening the stream is part of the measured time, along with all the reads.
    auto stream = std::make_unique<EncryptedAssetBundleReadStream>(std::move(source), MasterKey(),
                                                                   kEpoch, "1.0.0");
    std::size_t total = 0;
    while (std::size_t n = stream->Read(buffer)) total += n;
    // Any missing plaintext shows up here: the reads must add up to 67108864 bytes.
    if (total != kBundleSize) state.SkipWithError("short read");
    state.PauseTiming();
    // Released by hand while the clock is stopped; left to the end of the scope, the destructor
    // would run with timing on.
    stream.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBundleSize));
}

void RawChunkDecrypt(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Bytes key(32, 1), nonce(12, 2), aad(46, 3), plaintext(size, 4), ciphertext(size), tag(16);
  // Encrypting once yields a tag that fits the ciphertext, so every Decrypt below gets matching
  // input and writes the same plaintext back.
  AesGcmCompat::Encrypt(key, nonce, plaintext, ciphertext, tag, aad);
  for (auto _ : state) {
    AesGcmCompat::Decrypt(key, nonce, ciphertext, tag, plaintext, aad);
    benchmark::DoNotOptimize(plaintext.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}

const bool registered = [] {
  for (std::int64_t chunk : {64 << 10, 1 << 20}) {
    // The label knows just these two sizes, so a third one in the list would be named 1MiB unless
    // this line changes too.
    const std::string label = chunk == (64 << 10) ? "/chunk:64KiB" : "/chunk:1MiB";
    benchmark::RegisterBenchmark(("AesGcmCompat_DecryptChunk" + label).c_str(), RawChunkDecrypt)
        ->Arg(chunk)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark(("Stream_SequentialRead64MiB" + label).c_str(),
                                 StreamSequentialRead)
        ->Arg(chunk)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
