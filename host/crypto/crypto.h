// The cryptographic primitives of the platform, over OpenSSL: the AES-256 block cipher (whole
// blocks, no chaining, no padding), SHA-256, MD5, HMAC-SHA256, a strong random source, and the
// wiping of secrets. Secrets live in SecureBytes or SecureArray, which overwrite themselves with
// zeros before their memory goes away.
// Thread-safe: free functions may run on any thread; an object is used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace corvane::host::crypto {

// Overwrites the bytes with zeros in a way the compiler cannot drop.
void SecureWipe(void* data, std::size_t size) noexcept;
inline void SecureWipe(std::span<std::uint8_t> bytes) noexcept {
  SecureWipe(bytes.data(), bytes.size());
}

// An allocator that wipes memory before releasing it, so a vector wipes its old block when it
// grows, its block when it shrinks to fit, and everything when it goes away.
template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    SecureWipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// Key material and decrypted data.
using SecureBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

inline SecureBytes ToSecureBytes(std::span<const std::uint8_t> bytes) {
  return SecureBytes(bytes.begin(), bytes.end());
}

// A fixed-size secret (a block, a digest, a key) that wipes itself when it goes away.
template <std::size_t N>
class SecureArray {
 public:
  SecureArray() noexcept = default;
  SecureArray(const SecureArray&) = default;
  SecureArray& operator=(const SecureArray&) = default;
  ~SecureArray() { Wipe(); }

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  static constexpr std::size_t size() noexcept { return N; }
  std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
  std::uint8_t operator[](std::size_t i) const noexcept { return bytes_[i]; }
  std::span<std::uint8_t, N> span() noexcept { return bytes_; }
  std::span<const std::uint8_t, N> span() const noexcept { return bytes_; }
  operator std::span<std::uint8_t>() noexcept { return bytes_; }
  operator std::span<const std::uint8_t>() const noexcept { return bytes_; }
  void Wipe() noexcept { SecureWipe(bytes_.data(), N); }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

// Fills `out` from the operating system's strong random source; CryptographicException when the
// source fails.
void RandomBytes(std::span<std::uint8_t> out);

inline constexpr std::size_t kSha256Size = 32;
inline constexpr std::size_t kMd5Size = 16;

std::array<std::uint8_t, kSha256Size> Sha256(std::span<const std::uint8_t> data);
std::array<std::uint8_t, kMd5Size> Md5(std::span<const std::uint8_t> data);

// An incremental digest, for data that arrives in parts (files, downloads).
class Digest {
 public:
  static Digest Sha256();
  static Digest Md5();
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;
  ~Digest();

  void Update(std::span<const std::uint8_t> data);
  // Writes the digest (Size() bytes) and resets for a new message.
  void Final(std::span<std::uint8_t> out);
  std::size_t Size() const noexcept;

 private:
  struct State;
  explicit Digest(const void* md);  // an EVP_MD
  std::unique_ptr<State> state_;
};

// HMAC-SHA256 over data given in parts. The key is copied into the library's context, which
// wipes it when the object goes away.
class HmacSha256 {
 public:
  static constexpr std::size_t kSize = kSha256Size;
  explicit HmacSha256(std::span<const std::uint8_t> key);
  HmacSha256(HmacSha256&&) noexcept;
  HmacSha256& operator=(HmacSha256&&) noexcept;
  ~HmacSha256();

  void Update(std::span<const std::uint8_t> data);
  // Writes the 32-byte code; the object then accepts no more data.
  void Final(std::span<std::uint8_t, kSize> out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// AES with a 256-bit key encrypting whole 16-byte blocks, each on its own (ECB, no padding).
// The key schedule lives in the library's context and is wiped when the object goes away.
class Aes256Ecb {
 public:
  static constexpr std::size_t kKeySize = 32;
  static constexpr std::size_t kBlockSize = 16;

  // Null when the library offers no AES-256; ArgumentException for a key that is not 32 bytes,
  // CryptographicException when the key cannot be set.
  static std::unique_ptr<Aes256Ecb> Create(std::span<const std::uint8_t> key);
  ~Aes256Ecb();
  Aes256Ecb(const Aes256Ecb&) = delete;
  Aes256Ecb& operator=(const Aes256Ecb&) = delete;

  // Encrypts `input` (a whole number of blocks) into `output` of the same size, which may be the
  // same memory. Returns the number of bytes the cipher reports written; CryptographicException
  // when it reports a failure, ArgumentException for a partial block or a size mismatch.
  std::size_t Encrypt(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);

 private:
  struct State;
  explicit Aes256Ecb(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace corvane::host::crypto
