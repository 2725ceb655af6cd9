// AesGcmCompat against OpenSSL's own AES-256-GCM on the same inputs, both directions.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "security/aes_gcm_compat.h"

namespace {

using corvane::security::AesGcmCompat;
using Bytes = std::vector<std::uint8_t>;

// A fixed-seed message of the given size, so both implementations work on identical bytes and the
// loops reuse buffers allocated up front. The constructor also encrypts it once, which gives the
// decrypt benchmarks a ciphertext and tag that belong together.
struct Message {
  explicit Message(std::size_t size) : plaintext(size), ciphertext(size), opened(size) {
    std::mt19937 rng(1);
    for (auto* bytes : {&key, &nonce, &aad, &plaintext}) {
      for (auto& b : *bytes) b = static_cast<std::uint8_t>(rng());
    }
    AesGcmCompat::Encrypt(key, nonce, plaintext, ciphertext, tag, aad);
  }
  Bytes key = Bytes(32), nonce = Bytes(12), aad = Bytes(46), tag = Bytes(16);
  Bytes plaintext, ciphertext, opened;
};

// Runs one whole GCM operation in either direction. Each step runs only if those before it
// succeeded, while the context is freed on both outcomes.
bool OpenSslGcm(bool encrypt, const Message& m, const Bytes& input, Bytes& output, Bytes& tag) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  // A null output pointer marks the input as additional authenticated data, which has to go in
  // before the text. The cipher's default nonce length is 12 bytes, the size of m.nonce, so no
  // length is set.
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, m.key.data(), m.nonce.data(),
                              encrypt) == 1 &&
            EVP_CipherUpdate(ctx, nullptr, &n, m.aad.data(), int(m.aad.size())) == 1 &&
            EVP_CipherUpdate(ctx, output.data(), &n, input.data(), int(input.size())) == 1;
  // When decrypting, the expected tag must be set before the final call, because that call
  // compares it and fails on a mismatch.
  if (!encrypt) ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1;
  // GCM adds no padding, so this writes nothing past input.size() and the output needs no spare
  // room.
  ok = ok && EVP_CipherFinal_ex(ctx, output.data() + input.size(), &n) == 1;
  // When encrypting, the tag can be read only after the final call has completed it.
  if (encrypt) ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

void CompatEncrypt(benchmark::State& state, std::size_t size) {
  Message m(size);
  for (auto _ : state) {
    AesGcmCompat::Encrypt(m.key, m.nonce, m.plaintext, m.ciphertext, m.tag, m.aad);
    benchmark::DoNotOptimize(m.tag.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}

void CompatDecrypt(benchmark::State& state, std::size_t size) {
  Message m(size);
  for (auto _ : state) {
    AesGcmCompat::Decrypt(m.key, m.nonce, m.ciphertext, m.tag, m.opened, m.aad);
    benchmark::DoNotOptimize(m.opened.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}

void OpenSslEncrypt(benchmark::State& state, std::size_t size) {
  Message m(size);
  // Kept apart from m.tag, which must still hold AesGcmCompat's result for the comparison after
  // the loop.
  Bytes tag(16);
  for (auto _ : state) {
    if (!OpenSslGcm(true, m, m.plaintext, m.ciphertext, tag)) state.SkipWithError("OpenSSL failed");
  }
  if (tag != m.tag) state.SkipWithError("OpenSSL and AesGcmCompat disagree");
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}

void OpenSslDecrypt(benchmark::State& state, std::size_t size) {
  Message m(size);
  for (auto _ : state) {
    if (!OpenSslGcm(false, m, m.ciphertext, m.opened, m.tag)) state.SkipWithError("OpenSSL failed");
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}

// Registered size by size so each AesGcmCompat figure sits beside OpenSSL's.
const bool registered = [] {
  const std::pair<const char*, std::size_t> sizes[] = {
      {"64KiB", 64 << 10}, {"1MiB", 1 << 20}, {"16MiB", 16 << 20}};
  for (const auto& [label, size] : sizes) {
    const std::string suffix = std::string("/") + label;
    for (const auto& [name, fn] : {std::pair{"AesGcmCompat_Encrypt", &CompatEncrypt},
                                   std::pair{"OpenSsl_Encrypt", &OpenSslEncrypt},
                                   std::pair{"AesGcmCompat_Decrypt", &CompatDecrypt},
                                   std::pair{"OpenSsl_Decrypt", &OpenSslDecrypt}}) {
      // The size reaches fn as an extra argument, so it shows in the name only through the label,
      // as in "OpenSsl_Encrypt/1MiB".
      benchmark::RegisterBenchmark((name + suffix).c_str(), fn, size)
          ->Unit(benchmark::kMicrosecond)
          ->Repetitions(5)
          ->ReportAggregatesOnly(true);
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
