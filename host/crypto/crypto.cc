/*
 * Wraps OpenSSL's EVP interface in one-shot functions and in small objects that each own one
 * library context. Algorithms are fetched on first use and shared by the whole process, while each
 * object keeps its running state in its own context. Results of OpenSSL calls go through Check,
 * which turns a failure into a CryptographicException carrying the library's error text. Data
 * flows from a constructor or factory through Update or Encrypt, and digests and codes come out of
 * Final.
 */
#include "host/crypto/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <string>

#include "host/errors.h"

namespace corvane::host::crypto {
namespace {

// Names the failing call and drains OpenSSL's error queue into the message.
[[noreturn]] void ThrowOpenSslError(const char* what) {
  std::string message = std::string(what) + " failed.";
  // ERR_get_error removes the oldest entry and returns 0 once the queue is empty. Draining it
  // keeps these errors from showing up in a later, unrelated failure on the same thread.
  while (unsigned long code = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    message += ' ';
    message += text;
  }
  throw CryptographicException(message);
}

// For the OpenSSL calls passed here 1 means success; 0 and negative values both count as failure.
void Check(int result, const char* what) {
  if (result != 1) ThrowOpenSslError(what);
}

// Algorithms are fetched once per process; fetching is the costly part of a context's set-up.
const EVP_MD* FetchDigest(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  if (!md) ThrowOpenSslError("EVP_MD_fetch");
  return md;
}

const EVP_MD* Sha256Md() {
  // If the fetch throws, the static stays uninitialised and the next call tries again. The fetched
  // object is kept for the life of the process, so contexts may point to it freely.
  static const EVP_MD* md = FetchDigest("SHA256");
  return md;
}

const EVP_MD* Md5Md() {
  static const EVP_MD* md = FetchDigest("MD5");
  return md;
}

EVP_MAC* HmacMac() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!mac) ThrowOpenSslError("EVP_MAC_fetch");
  return mac;
}

// Returns null instead of throwing, which lets Create report a missing cipher as a null result.
// The null is remembered too, so later calls do not fetch again.
const EVP_CIPHER* Aes256EcbCipher() {
  static const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
  return cipher;
}

// N must equal the digest size of md, because EVP_Digest writes the full digest whatever the array
// holds; the callers pair 32 with SHA-256 and 16 with MD5.
template <std::size_t N>
std::array<std::uint8_t, N> OneShot(const EVP_MD* md, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, N> out{};
  unsigned int size = 0;
  Check(EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr), "EVP_Digest");
  return out;
}

// EVP calls take int lengths; larger inputs go through in parts.
constexpr std::size_t kMaxPart = std::size_t{1} << 30;

}  // namespace

void SecureWipe(void* data, std::size_t size) noexcept {
  if (data && size) OPENSSL_cleanse(data, size);
}

void RandomBytes(std::span<std::uint8_t> out) {
  // An empty span makes no library call. Each part is at most 2^30 bytes, so the cast to int
  // cannot overflow.
  while (!out.empty()) {
    const std::size_t part = std::min(out.size(), kMaxPart);
    Check(RAND_bytes(out.data(), static_cast<int>(part)), "RAND_bytes");
    out = out.subspan(part);
  }
}

std::array<std::uint8_t, kSha256Size> Sha256(std::span<const std::uint8_t> data) {
  return OneShot<kSha256Size>(Sha256Md(), data);
}

std::array<std::uint8_t, kMd5Size> Md5(std::span<const std::uint8_t> data) {
  return OneShot<kMd5Size>(Md5Md(), data);
}

// --- Digest ---

struct Digest::State {
  // EVP_MD_CTX_free accepts null, so a State whose context was never allocated can still be
  // destroyed.
  ~State() { EVP_MD_CTX_free(ctx); }
  EVP_MD_CTX* ctx = nullptr;
  const EVP_MD* md = nullptr;
};

Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

// The parameter is void so that the header needs no OpenSSL types. If a step throws, state_ is
// already a complete member and its destructor frees the context.
Digest::Digest(const void* md) : state_(std::make_unique<State>()) {
  state_->md = static_cast<const EVP_MD*>(md);
  state_->ctx = EVP_MD_CTX_new();
  if (!state_->ctx) ThrowOpenSslError("EVP_MD_CTX_new");
  Check(EVP_DigestInit_ex2(state_->ctx, state_->md, nullptr), "EVP_DigestInit_ex2");
}

Digest Digest::Sha256() { return Digest(Sha256Md()); }
Digest Digest::Md5() { return Digest(Md5Md()); }

void Digest::Update(std::span<const std::uint8_t> data) {
  Check(EVP_DigestUpdate(state_->ctx, data.data(), data.size()), "EVP_DigestUpdate");
}

void Digest::Final(std::span<std::uint8_t> out) {
  // The size must be checked before the call, since EVP_DigestFinal_ex takes no output length and
  // would write past a shorter span.
  if (out.size() != Size()) throw ArgumentException("Digest output size is invalid.", "out");
  unsigned int size = 0;
  Check(EVP_DigestFinal_ex(state_->ctx, out.data(), &size), "EVP_DigestFinal_ex");
  // A finalised context takes no more data until it is initialised again; doing so here makes the
  // next Update start a new message.
  Check(EVP_DigestInit_ex2(state_->ctx, state_->md, nullptr), "EVP_DigestInit_ex2");
}

std::size_t Digest::Size() const noexcept {
  return static_cast<std::size_t>(EVP_MD_get_size(state_->md));
}

// --- HmacSha256 ---

struct HmacSha256::State {
  ~State() { EVP_MAC_CTX_free(ctx); }
  EVP_MAC_CTX* ctx = nullptr;
};

HmacSha256::HmacSha256(std::span<const std::uint8_t> key) : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MAC_CTX_new(HmacMac());
  if (!state_->ctx) ThrowOpenSslError("EVP_MAC_CTX_new");
  // The parameter constructor wants a non-const char pointer, hence a local array. The length 0
  // tells it to measure the string itself.
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  // OpenSSL refuses a null key pointer even for an empty key.
  static const std::uint8_t kEmpty = 0;
  Check(EVP_MAC_init(state_->ctx, key.empty() ? &kEmpty : key.data(), key.size(), params),
        "EVP_MAC_init");
}

HmacSha256::HmacSha256(HmacSha256&&) noexcept = default;
HmacSha256& HmacSha256::operator=(HmacSha256&&) noexcept = default;
HmacSha256::~HmacSha256() = default;

void HmacSha256::Update(std::span<const std::uint8_t> data) {
  Check(EVP_MAC_update(state_->ctx, data.data(), data.size()), "EVP_MAC_update");
}

void HmacSha256::Final(std::span<std::uint8_t, kSize> out) {
  std::size_t size = 0;
  Check(EVP_MAC_final(state_->ctx, out.data(), &size, out.size()), "EVP_MAC_final");
  if (size != kSize) throw CryptographicException("HMAC-SHA256 returned an invalid length.");
}

// --- Aes256Ecb ---

struct Aes256Ecb::State {
  ~State() { EVP_CIPHER_CTX_free(ctx); }
  EVP_CIPHER_CTX* ctx = nullptr;
};

Aes256Ecb::Aes256Ecb(std::unique_ptr<State> state) : state_(std::move(state)) {}
Aes256Ecb::~Aes256Ecb() = default;

std::unique_ptr<Aes256Ecb> Aes256Ecb::Create(std::span<const std::uint8_t> key) {
  if (key.size() != kKeySize) throw ArgumentException("AES-256 key must be 32 bytes.", "key");
  const EVP_CIPHER* cipher = Aes256EcbCipher();
  if (!cipher) {
    // Clears the errors left by the failed fetch, which would otherwise be added to the message of
    // a later failure.
    ERR_clear_error();
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->ctx = EVP_CIPHER_CTX_new();
  if (!state->ctx) ThrowOpenSslError("EVP_CIPHER_CTX_new");
  // The null IV is fine because ECB uses none.
  Check(EVP_EncryptInit_ex2(state->ctx, cipher, key.data(), nullptr, nullptr),
        "EVP_EncryptInit_ex2");
  // With padding off, output is exactly as long as input and no closing call has to add a block.
  Check(EVP_CIPHER_CTX_set_padding(state->ctx, 0), "EVP_CIPHER_CTX_set_padding");
  return std::unique_ptr<Aes256Ecb>(new Aes256Ecb(std::move(state)));
}

std::size_t Aes256Ecb::Encrypt(std::span<const std::uint8_t> input,
                               std::span<std::uint8_t> output) {
  if (input.size() != output.size() || input.size() % kBlockSize != 0) {
    throw ArgumentException("AES-256 input must be whole blocks of the output's size.");
  }
  std::size_t written = 0;
  for (std::size_t done = 0; done < input.size();) {
    // The part limit 2^30 is a multiple of 16, so each part ends on a block boundary and no
    // partial block is held in the context between calls.
    const std::size_t part = std::min(input.size() - done, kMaxPart);
    int out_size = 0;
    Check(EVP_EncryptUpdate(state_->ctx, output.data() + done, &out_size, input.data() + done,
                            static_cast<int>(part)),
          "EVP_EncryptUpdate");
    written += static_cast<std::size_t>(out_size);
    done += part;
  }
  return written;
}

}  // namespace corvane::host::crypto
