// AES-256-GCM (96-bit nonce, 128-bit tag) built on the platform's single-block AES: the cipher
// under every encrypted catalog and bundle chunk. Counter mode encrypts the whole message's
// counter blocks in one block-cipher call; GHASH uses the carry-less multiply instruction where
// the processor has one, else 4-bit tables built anew for every tag.
// Stateless: every call makes and wipes its own cipher, buffers and tables, so calls may run on
// any thread at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::security {

// Multiplication by the hash subkey H in GF(2^128), bit 0 being the top bit of byte 0.
class GHashMultiplier {
 public:
  static constexpr std::size_t BlockSize = 16;

  // Copies H and builds the 32 tables of 16 products. Each product is the bitwise
  // multiplication's sum of H x^i over the entry's set bits, the 128 values H x^i made once.
  explicit GHashMultiplier(std::span<const std::uint8_t, BlockSize> hash_subkey);
  ~GHashMultiplier() { Clear(); }
  GHashMultiplier(const GHashMultiplier&) = delete;
  GHashMultiplier& operator=(const GHashMultiplier&) = delete;

  // state = (state ^ block[offset, offset + 16)) x H; ArgumentException when the block is shorter.
  void Update(std::span<std::uint8_t, BlockSize> state, std::span<const std::uint8_t> block,
              std::size_t offset);
  // Update for each 16-byte block of `blocks` (whose size is a multiple of 16), in order; with the
  // processor's carry-less multiply where it has one, else with the tables.
  void UpdateBlocks(std::span<std::uint8_t, BlockSize> state, std::span<const std::uint8_t> blocks);
  // UpdateBlocks with the tables alone, whatever the processor.
  void UpdateBlocksWithTables(std::span<std::uint8_t, BlockSize> state,
                              std::span<const std::uint8_t> blocks);
  // Overwrites the subkey copy and every table entry with zeros.
  void Clear() noexcept;

  // output = left x right, bit by bit as SP 800-38D writes it (all 128 bits of `left`).
  static void MultiplyBitwise(std::span<const std::uint8_t, BlockSize> left,
                              std::span<const std::uint8_t, BlockSize> right,
                              std::span<std::uint8_t, BlockSize> output);

 private:
  alignas(16) std::uint8_t hash_subkey_[BlockSize];
  // Table 2k, entry v: (byte k = v << 4) x H; table 2k + 1, entry v: (byte k = v) x H.
  alignas(16) std::uint8_t table_[32][16][BlockSize];
};

class AesGcmCompat {
 public:
  static constexpr std::size_t BlockSize = 16;
  static constexpr std::uint8_t GhashReductionPolynomial = 0xE1;
  // Messages this long or longer cannot be laid out as counter blocks (OverflowException).
  static constexpr std::size_t MaxMessageLength = 2'147'483'632;

  // Fills `ciphertext` (the plaintext's length; it may be the plaintext's memory) and the 16-byte
  // `tag`. Argument errors for a key that is not 32 bytes, a nonce that is not 12, lengths that
  // differ, a tag that is not 16, checked in that order.
  static void Encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                      std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> ciphertext,
                      std::span<std::uint8_t> tag,
                      std::span<const std::uint8_t> associated_data = {});
  // Verifies `tag` in constant time before anything is decrypted; on a mismatch raises
  // CryptographicException "Encrypted resource authentication failed." and leaves `plaintext`
  // (which may be the ciphertext's memory) untouched. Same argument errors as Encrypt.
  static void Decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                      std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> tag,
                      std::span<std::uint8_t> plaintext,
                      std::span<const std::uint8_t> associated_data = {});

  // Adds 1 to the big-endian number in the last 4 bytes, modulo 2^32.
  static void IncrementCounter(std::span<std::uint8_t, BlockSize> counter) noexcept;
  // Compares the whole length whatever differs; false for different lengths.
  static bool FixedTimeEquals(std::span<const std::uint8_t> expected,
                              std::span<const std::uint8_t> actual) noexcept;
};

}  // namespace corvane::security
