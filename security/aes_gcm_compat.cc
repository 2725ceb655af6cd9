#include "security/aes_gcm_compat.h"

#include <bit>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "host/crypto/crypto.h"
#include "host/errors.h"

namespace corvane::security {

using host::crypto::Aes256Ecb;
using host::crypto::SecureArray;
using host::crypto::SecureWipe;
using Block = SecureArray<AesGcmCompat::BlockSize>;

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// Two 64-bit lanes XOR-ed as one 128-bit register (SSE2, NEON).
typedef std::uint64_t Lane __attribute__((vector_size(16)));

inline Lane LoadLane(const std::uint8_t* p) noexcept {
  Lane v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void StoreLane(std::uint8_t* p, Lane v) noexcept { std::memcpy(p, &v, sizeof v); }

inline std::uint64_t LoadBigEndian64(const std::uint8_t* p) noexcept {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

inline void StoreBigEndian64(std::uint8_t* p, std::uint64_t v) noexcept {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

inline void StoreBigEndian32(std::uint8_t* p, std::uint32_t v) noexcept {
  for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

// V = V x^1: shift right by one bit across the 16 bytes; a 1 shifted out folds back in as
// R = 0xE1 || 0^120. No branch on V, which derives from the key.
inline void ShiftRightOne(std::uint64_t& v_hi, std::uint64_t& v_lo) noexcept {
  const std::uint64_t carry = 0 - (v_lo & 1);
  v_lo = (v_lo >> 1) | (v_hi << 63);
  v_hi = (v_hi >> 1) ^ ((std::uint64_t{AesGcmCompat::GhashReductionPolynomial} << 56) & carry);
}

void WriteUInt64BigEndian(std::span<std::uint8_t> bytes, std::size_t offset, std::uint64_t value) {
  StoreBigEndian64(bytes.data() + offset, value);
}

void ValidateArguments(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                       std::span<const std::uint8_t> input, std::span<const std::uint8_t> output,
                       std::span<const std::uint8_t> tag) {
  if (key.size() != kKeySize) throw host::ArgumentException("AES-GCM key must be 32 bytes.", "key");
  if (nonce.size() != kNonceSize) {
    throw host::ArgumentException("AES-GCM nonce must be 12 bytes.", "nonce");
  }
  if (input.size() != output.size()) {
    throw host::ArgumentException("AES-GCM input and output lengths must match.");
  }
  if (tag.size() != kTagSize) throw host::ArgumentException("AES-GCM tag must be 16 bytes.", "tag");
  if (input.size() >= AesGcmCompat::MaxMessageLength) {
    throw host::OverflowException("Arithmetic operation resulted in an overflow.");
  }
}

std::unique_ptr<Aes256Ecb> CreateAes(std::span<const std::uint8_t> key) {
  auto aes = Aes256Ecb::Create(key);
  if (!aes) {
    throw host::PlatformNotSupportedException(
        "AES block cipher is not available on this platform.");
  }
  return aes;
}

void EncryptBlock(Aes256Ecb& encryptor, std::span<const std::uint8_t> input,
                  std::span<std::uint8_t> output) {
  if (encryptor.Encrypt(input, output) != AesGcmCompat::BlockSize) {
    throw host::CryptographicException("AES block cipher returned an invalid block length.");
  }
}

// The key stream: wiped when the step ends, however it ends, unless already wiped as it was used.
struct KeyStream {
  explicit KeyStream(std::size_t n) : data(new std::uint8_t[n]), size(n) {}
  ~KeyStream() {
    if (!wiped) SecureWipe(data.get(), size);
  }
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size;
  bool wiped = false;
};

// output = a XOR b, 16 bytes at a time where possible.
void XorInto(std::uint8_t* output, const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) StoreLane(output + i, LoadLane(a + i) ^ LoadLane(b + i));
  for (; i < n; ++i) output[i] = a[i] ^ b[i];
}

// output = input XOR the key stream, overwriting each key-stream block with zeros once used, so
// the stream is wiped in the same pass.
void XorAndWipe(std::uint8_t* output, const std::uint8_t* input, KeyStream& stream, std::size_t n) {
  std::uint8_t* ks = stream.data.get();
  const Lane zero = {0, 0};
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    StoreLane(output + i, LoadLane(input + i) ^ LoadLane(ks + i));
    StoreLane(ks + i, zero);
  }
  for (; i < n; ++i) output[i] = input[i] ^ ks[i];
  std::memset(ks + (n & ~std::size_t{15}), 0, stream.size - (n & ~std::size_t{15}));
  // The zeros must reach memory although nothing reads them before the buffer is freed.
  asm volatile("" : : "r"(ks) : "memory");
  stream.wiped = true;
}

// Output = input XOR the encryption of J0 + 1, J0 + 2, ...; all counter blocks of the message go
// through the block cipher in one call, encrypted in place into the key stream.
void ApplyCounterMode(Aes256Ecb& encryptor, std::span<const std::uint8_t> nonce,
                      std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  if (input.empty()) return;
  const std::size_t blocks = (input.size() + AesGcmCompat::BlockSize - 1) / AesGcmCompat::BlockSize;
  KeyStream stream(blocks * AesGcmCompat::BlockSize);
  // J0 ends in 00 00 00 01 and block i holds J0 incremented i + 1 times (IncrementCounter). The
  // count is kept in a register: bytes written one by one and read back as a block would stall.
  std::uint32_t counter = 1;
  std::uint8_t* next = stream.data.get();
  for (std::size_t i = 0; i < blocks; ++i, next += AesGcmCompat::BlockSize) {
    ++counter;  // modulo 2^32, never carrying into the nonce
    std::memcpy(next, nonce.data(), kNonceSize);
    StoreBigEndian32(next + kNonceSize, counter);
  }
  const std::span<std::uint8_t> key_stream(stream.data.get(), stream.size);
  if (encryptor.Encrypt(key_stream, key_stream) != stream.size) {
    throw host::CryptographicException("AES counter mode returned an invalid length.");
  }
  XorAndWipe(output.data(), input.data(), stream, input.size());
}

// Absorbs `data` in 16-byte blocks, the last one padded with zeros.
void UpdateGhash(GHashMultiplier& multiplier, Block& state, std::span<const std::uint8_t> data) {
  const std::size_t whole = data.size() / AesGcmCompat::BlockSize * AesGcmCompat::BlockSize;
  multiplier.UpdateBlocks(state.span(), data.first(whole));
  if (whole < data.size()) {
    Block last;
    std::memcpy(last.data(), data.data() + whole, data.size() - whole);
    multiplier.Update(state.span(), last, 0);
  }
}

void ComputeTag(Aes256Ecb& encryptor, const Block& hash_subkey, std::span<const std::uint8_t> nonce,
                std::span<const std::uint8_t> associated_data,
                std::span<const std::uint8_t> ciphertext, Block& tag) {
  GHashMultiplier multiplier(hash_subkey.span());
  Block state;
  UpdateGhash(multiplier, state, associated_data);
  UpdateGhash(multiplier, state, ciphertext);
  Block lengths;
  WriteUInt64BigEndian(lengths, 0, static_cast<std::uint64_t>(associated_data.size()) * 8);
  WriteUInt64BigEndian(lengths, 8, static_cast<std::uint64_t>(ciphertext.size()) * 8);
  multiplier.Update(state.span(), lengths, 0);

  Block j0;
  std::memcpy(j0.data(), nonce.data(), kNonceSize);
  j0[15] = 1;
  EncryptBlock(encryptor, j0, tag);
  XorInto(tag.data(), tag.data(), state.data(), AesGcmCompat::BlockSize);
}

// H = E(K, 0^128).
void ComputeHashSubkey(Aes256Ecb& encryptor, Block& hash_subkey) {
  const Block zero;
  EncryptBlock(encryptor, zero, hash_subkey);
}

}  // namespace

// --- GHashMultiplier ---

GHashMultiplier::GHashMultiplier(std::span<const std::uint8_t, BlockSize> hash_subkey) {
  std::memcpy(hash_subkey_, hash_subkey.data(), BlockSize);
  // The bitwise multiplication X x H adds V_i = H x^i for every set bit i of X (bit 0 being the
  // top bit of byte 0). Every table entry has at most four set bits, so the 128 values of V are
  // computed once and each of the 480 products is the sum over its bits.
  struct Powers {
    ~Powers() { SecureWipe(v, sizeof v); }
    std::uint64_t v[128][2];
  } powers;
  std::uint64_t v_hi = LoadBigEndian64(hash_subkey_), v_lo = LoadBigEndian64(hash_subkey_ + 8);
  for (int i = 0; i < 128; ++i) {
    powers.v[i][0] = v_hi;
    powers.v[i][1] = v_lo;
    ShiftRightOne(v_hi, v_lo);
  }
  for (std::size_t t = 0; t < 32; ++t) {
    // Table t covers byte t / 2: its high nibble (bits 0-3 of that byte) when t is even, its low
    // nibble (bits 4-7) when odd; entry bit 3 is the nibble's top bit.
    const std::size_t first_bit = 8 * (t / 2) + (t % 2 ? 4 : 0);
    for (unsigned entry = 0; entry < 16; ++entry) {
      std::uint64_t z_hi = 0, z_lo = 0;
      for (unsigned b = 0; b < 4; ++b) {
        const std::uint64_t take = 0 - std::uint64_t((entry >> (3 - b)) & 1);
        z_hi ^= powers.v[first_bit + b][0] & take;
        z_lo ^= powers.v[first_bit + b][1] & take;
      }
      StoreBigEndian64(table_[t][entry], z_hi);
      StoreBigEndian64(table_[t][entry] + 8, z_lo);
    }
  }
}

void GHashMultiplier::Clear() noexcept {
  SecureWipe(hash_subkey_, sizeof hash_subkey_);
  SecureWipe(table_, sizeof table_);
}

void GHashMultiplier::MultiplyBitwise(std::span<const std::uint8_t, BlockSize> left,
                                      std::span<const std::uint8_t, BlockSize> right,
                                      std::span<std::uint8_t, BlockSize> output) {
  const std::uint64_t x[2] = {LoadBigEndian64(left.data()), LoadBigEndian64(left.data() + 8)};
  std::uint64_t v_hi = LoadBigEndian64(right.data());
  std::uint64_t v_lo = LoadBigEndian64(right.data() + 8);
  std::uint64_t z_hi = 0, z_lo = 0;
  for (int i = 0; i < 128; ++i) {
    const std::uint64_t take = 0 - ((x[i >> 6] >> (63 - (i & 63))) & 1);
    z_hi ^= v_hi & take;
    z_lo ^= v_lo & take;
    ShiftRightOne(v_hi, v_lo);
  }
  StoreBigEndian64(output.data(), z_hi);
  StoreBigEndian64(output.data() + 8, z_lo);
}

namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Byte offset of a table entry (entry x 16) for the high and the low nibble of byte J of a lane
// word, taken with one shift and one mask each.
template <unsigned J>
inline std::size_t HighNibbleOffset(std::uint64_t word) noexcept {
  constexpr unsigned shift = kLittleEndian ? 8 * J : 56 - 8 * J;
  return (word >> shift) & 0xF0;
}

template <unsigned J>
inline std::size_t LowNibbleOffset(std::uint64_t word) noexcept {
  constexpr unsigned shift = kLittleEndian ? 8 * J : 56 - 8 * J;
  if constexpr (shift >= 4) {
    return (word >> (shift - 4)) & 0xF0;
  } else {
    return (word << 4) & 0xF0;
  }
}

// XOR of the 16 table entries for the 8 bytes of one lane word; `tables` points at the first of
// the 16 tables of those bytes (256 bytes each).
template <unsigned... J>
[[gnu::always_inline]] inline Lane AbsorbWord(const std::uint8_t* tables, std::uint64_t word,
                                              std::integer_sequence<unsigned, J...>) noexcept {
  const Lane entries[] = {(LoadLane(tables + 512 * J + HighNibbleOffset<J>(word)) ^
                           LoadLane(tables + 512 * J + 256 + LowNibbleOffset<J>(word)))...};
  // Pairwise, so the dependency chain stays short.
  return ((entries[0] ^ entries[1]) ^ (entries[2] ^ entries[3])) ^
         ((entries[4] ^ entries[5]) ^ (entries[6] ^ entries[7]));
}

#if defined(__x86_64__)

// GHASH with the carry-less multiply instruction: constant time, and four blocks share one
// reduction (X' = (X ^ B0) H^4 ^ B1 H^3 ^ B2 H^2 ^ B3 H), so the loop is not bound by its latency.
// Blocks and H are byte-reversed so the field's bit order matches the register's; a product is
// shifted left by one for the reflection and reduced modulo x^128 + x^7 + x^2 + x + 1. Both steps
// are linear, so unreduced products may be added first.
struct Wide {
  __m128i lo, hi;
};

[[gnu::target("pclmul,ssse3")]] inline Wide MultiplyUnreduced(__m128i a, __m128i b) noexcept {
  const __m128i mid =
      _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x10), _mm_clmulepi64_si128(a, b, 0x01));
  return {_mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x00), _mm_slli_si128(mid, 8)),
          _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x11), _mm_srli_si128(mid, 8))};
}

[[gnu::target("pclmul,ssse3")]] inline Wide Add(Wide a, Wide b) noexcept {
  return {_mm_xor_si128(a.lo, b.lo), _mm_xor_si128(a.hi, b.hi)};
}

[[gnu::target("pclmul,ssse3")]] inline __m128i Reduce(Wide p) noexcept {
  // The 256-bit product hi:lo shifted left by one bit.
  const __m128i lo_carry = _mm_srli_epi32(p.lo, 31);
  const __m128i hi_carry = _mm_srli_epi32(p.hi, 31);
  __m128i lo = _mm_or_si128(_mm_slli_epi32(p.lo, 1), _mm_slli_si128(lo_carry, 4));
  const __m128i hi =
      _mm_or_si128(_mm_or_si128(_mm_slli_epi32(p.hi, 1), _mm_slli_si128(hi_carry, 4)),
                   _mm_srli_si128(lo_carry, 12));
  // Reduction, first and second phase.
  __m128i t = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi32(lo, 31), _mm_slli_epi32(lo, 30)),
                            _mm_slli_epi32(lo, 25));
  const __m128i spill = _mm_srli_si128(t, 4);
  lo = _mm_xor_si128(lo, _mm_slli_si128(t, 12));
  t = _mm_xor_si128(_mm_xor_si128(_mm_srli_epi32(lo, 1), _mm_srli_epi32(lo, 2)),
                    _mm_srli_epi32(lo, 7));
  lo = _mm_xor_si128(lo, _mm_xor_si128(t, spill));
  return _mm_xor_si128(hi, lo);
}

[[gnu::target("pclmul,ssse3")]] inline __m128i MultiplyCarryless(__m128i a, __m128i b) noexcept {
  return Reduce(MultiplyUnreduced(a, b));
}

[[gnu::target("ssse3")]] inline __m128i Reverse(__m128i v) noexcept {
  return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

[[gnu::target("ssse3")]] inline __m128i LoadReversed(const std::uint8_t* p) noexcept {
  return Reverse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

[[gnu::target("pclmul,ssse3")]] void UpdateBlocksCarryless(const std::uint8_t* hash_subkey,
                                                           std::uint8_t* state,
                                                           const std::uint8_t* blocks,
                                                           std::size_t count) noexcept {
  const __m128i h = LoadReversed(hash_subkey);
  __m128i x = LoadReversed(state);
  std::size_t i = 0;
  if (count >= 4) {
    const __m128i h2 = MultiplyCarryless(h, h);
    const __m128i h3 = MultiplyCarryless(h2, h);
    const __m128i h4 = MultiplyCarryless(h3, h);
    for (; i + 4 <= count; i += 4) {
      const std::uint8_t* b = blocks + i * 16;
      const Wide p0 = MultiplyUnreduced(_mm_xor_si128(x, LoadReversed(b)), h4);
      const Wide p1 = MultiplyUnreduced(LoadReversed(b + 16), h3);
      const Wide p2 = MultiplyUnreduced(LoadReversed(b + 32), h2);
      const Wide p3 = MultiplyUnreduced(LoadReversed(b + 48), h);
      x = Reduce(Add(Add(p0, p1), Add(p2, p3)));
    }
  }
  for (; i < count; ++i) x = MultiplyCarryless(_mm_xor_si128(x, LoadReversed(blocks + i * 16)), h);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), Reverse(x));
}

bool HasCarrylessMultiply() noexcept {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return has;
}

#endif

}  // namespace

void GHashMultiplier::Update(std::span<std::uint8_t, BlockSize> state,
                             std::span<const std::uint8_t> block, std::size_t offset) {
  if (offset > block.size() || block.size() - offset < BlockSize)
    throw host::ArgumentException("GHASH block must hold 16 bytes from the offset.", "offset");
  UpdateBlocks(state, block.subspan(offset, BlockSize));
}

void GHashMultiplier::UpdateBlocks(std::span<std::uint8_t, BlockSize> state,
                                   std::span<const std::uint8_t> blocks) {
#if defined(__x86_64__)
  if (HasCarrylessMultiply()) {
    UpdateBlocksCarryless(hash_subkey_, state.data(), blocks.data(), blocks.size() / BlockSize);
    return;
  }
#endif
  UpdateBlocksWithTables(state, blocks);
}

void GHashMultiplier::UpdateBlocksWithTables(std::span<std::uint8_t, BlockSize> state,
                                             std::span<const std::uint8_t> blocks) {
  const std::uint8_t* tables = &table_[0][0][0];
  constexpr auto bytes = std::make_integer_sequence<unsigned, 8>{};
  const std::size_t count = blocks.size() / BlockSize;
  if (count == 0) return;
  // s holds state ^ the next block. The next block joins the low word's products first, while
  // the high word (which leaves the vector register a step later) is still being looked up.
  Lane s = LoadLane(state.data()) ^ LoadLane(blocks.data());
  for (std::size_t i = 1; i <= count; ++i) {
    const Lane next = i < count ? LoadLane(blocks.data() + i * BlockSize) : Lane{0, 0};
    s = (AbsorbWord(tables, s[0], bytes) ^ next) ^ AbsorbWord(tables + 16 * 256, s[1], bytes);
  }
  StoreLane(state.data(), s);
}

// --- AesGcmCompat ---

void AesGcmCompat::IncrementCounter(std::span<std::uint8_t, BlockSize> counter) noexcept {
  for (std::size_t i = BlockSize; i-- > BlockSize - 4;) {
    if (++counter[i] != 0) return;
  }
}

bool AesGcmCompat::FixedTimeEquals(std::span<const std::uint8_t> expected,
                                   std::span<const std::uint8_t> actual) noexcept {
  if (expected.size() != actual.size()) return false;
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) diff |= expected[i] ^ actual[i];
  return diff == 0;
}

void AesGcmCompat::Encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                           std::span<const std::uint8_t> plaintext,
                           std::span<std::uint8_t> ciphertext, std::span<std::uint8_t> tag,
                           std::span<const std::uint8_t> associated_data) {
  ValidateArguments(key, nonce, plaintext, ciphertext, tag);
  auto encryptor = CreateAes(key);
  Block hash_subkey;
  ComputeHashSubkey(*encryptor, hash_subkey);
  ApplyCounterMode(*encryptor, nonce, plaintext, ciphertext);
  Block computed;
  ComputeTag(*encryptor, hash_subkey, nonce, associated_data, ciphertext, computed);
  std::memcpy(tag.data(), computed.data(), kTagSize);
}

void AesGcmCompat::Decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                           std::span<const std::uint8_t> ciphertext,
                           std::span<const std::uint8_t> tag, std::span<std::uint8_t> plaintext,
                           std::span<const std::uint8_t> associated_data) {
  ValidateArguments(key, nonce, ciphertext, plaintext, tag);
  auto encryptor = CreateAes(key);
  Block hash_subkey;
  ComputeHashSubkey(*encryptor, hash_subkey);
  bool authentic;
  {
    Block expected;
    ComputeTag(*encryptor, hash_subkey, nonce, associated_data, ciphertext, expected);
    authentic = FixedTimeEquals(expected, tag);
  }
  if (!authentic) throw host::CryptographicException("Encrypted resource authentication failed.");
  ApplyCounterMode(*encryptor, nonce, ciphertext, plaintext);
}

}  // namespace corvane::security
