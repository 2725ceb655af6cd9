/*
 * Checks AES-256-GCM encryption, decryption and their building blocks against results obtained
 * independently: published vectors, OpenSSL, the Wycheproof suite when it can be loaded, and plain
 * bitwise multiplication for GHASH. Valid messages mostly run through Seal and are then opened
 * again from the reference ciphertext and tag, while altered ones go to ExpectRefused, which also
 * checks that the output buffer was left alone. Random inputs come from generators with fixed
 * seeds, so a failure repeats on the next run. The tests share no state and may run in any order.
 */
#include "security/aes_gcm_compat.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/mman.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "host/errors.h"
#include "security/test_support.h"

namespace corvane::security {
namespace {

using test::ErrorOf;
using test::Hex;
using Bytes = std::vector<std::uint8_t>;

// Keeps the low 8 bits of each draw and advances the caller's generator, so adding, removing or
// reordering calls in a test changes all the data drawn after them.
Bytes RandomBytes(std::mt19937& rng, std::size_t n) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Ciphertext and tag stay apart because Decrypt takes them as two arguments; the tag is not
// appended to the ciphertext.
struct Sealed {
  Bytes ciphertext;
  Bytes tag;
};

// Sizes both buffers before the call, because Encrypt fills spans and cannot grow them: the
// ciphertext gets the plaintext's length and the tag 16 bytes.
Sealed Seal(const Bytes& key, const Bytes& nonce, const Bytes& plaintext, const Bytes& aad) {
  Sealed out{Bytes(plaintext.size()), Bytes(16)};
  AesGcmCompat::Encrypt(key, nonce, plaintext, out.ciphertext, out.tag, aad);
  return out;
}

// The reference: OpenSSL's own AES-256-GCM.
Sealed OpenSslSeal(const Bytes& key, const Bytes& nonce, const Bytes& plaintext, const Bytes& aad) {
  Sealed out{Bytes(plaintext.size()), Bytes(16)};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  // No nonce length is set, so OpenSSL's GCM default of 12 bytes applies and the caller's nonce
  // must have that size.
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()), 1);
  // A null output pointer tells OpenSSL that the input is associated data, which must be given
  // before any plaintext. Empty inputs skip their call, since an empty vector's data() may be
  // null.
  if (!aad.empty()) {
    EXPECT_EQ(EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), int(aad.size())), 1);
  }
  if (!plaintext.empty()) {
    EXPECT_EQ(
        EVP_EncryptUpdate(ctx, out.ciphertext.data(), &n, plaintext.data(), int(plaintext.size())),
        1);
  }
  // In GCM the final step writes no ciphertext but completes the tag, so it has to come before the
  // tag is read.
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.ciphertext.data() + plaintext.size(), &n), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.tag.data()), 1);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// Expects the cryptographic error of a tag mismatch and a plaintext left as it was.
void ExpectRefused(const Bytes& key, const Bytes& nonce, const Bytes& ciphertext, const Bytes& tag,
                   const Bytes& aad) {
  Bytes plaintext(ciphertext.size(), 0);
  // Both other outcomes fail the test: a normal return reaches ADD_FAILURE, and an exception of an
  // unrelated type escapes this try block.
  try {
    AesGcmCompat::Decrypt(key, nonce, ciphertext, tag, plaintext, aad);
    ADD_FAILURE() << "decrypted a forged message";
  } catch (const host::CryptographicException& e) {
    EXPECT_EQ(e.Message(), "Encrypted resource authentication failed.");
  }
  EXPECT_EQ(plaintext, Bytes(ciphertext.size(), 0));
}

TEST(AesGcmCompatTest, PublishedVectors) {
  const std::string k15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
  const std::string p15 =
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
  const std::string c15 =
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
      "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";
  // The fields are hex, two digits a byte: 64 digits of key, 24 of nonce, 32 of tag. The partial
  // case keeps 120 digits, which is 60 bytes or three whole blocks and 12 bytes more. Its
  // ciphertext is simply a prefix of the longer one, because counter mode XORs each byte with a
  // keystream that does not depend on the message length; the tag does depend on it and has its
  // own value.
  struct Case {
    const char* name;
    std::string key, nonce, plaintext, aad, ciphertext, tag;
  } cases[] = {
      // Test cases 13 to 16 of the original GCM paper (AES-256).
      {"empty plaintext", std::string(64, '0'), std::string(24, '0'), "", "", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {"one zero block", std::string(64, '0'), std::string(24, '0'), std::string(32, '0'), "",
       "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
      {"four blocks", k15, "cafebabefacedbaddecaf888", p15, "", c15,
       "b094dac5d93471bdec1a502270e3cc6c"},
      {"partial block with associated data", k15, "cafebabefacedbaddecaf888", p15.substr(0, 120),
       "feedfacedeadbeeffeedfacedeadbeefabaddad2", c15.substr(0, 120),
       "76fc6ece0f4e1768cddf8853bb2d551b"},
      // NIST CAVS gcmEncryptExtIV256: empty plaintext, 128-bit associated data.
      {"associated data only", "78dc4e0aaf52d935c3c01eea57428f00ca1fd475f5da86a49c8dd73d68c8e223",
       "d79cf22d504cc793c3fb6c8a", "", "b96baa8c1c75a671bfb2d08d06be5f36", "",
       "3e5d486aa2e30b22e040b85723a06e76"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes key = Hex(c.key), nonce = Hex(c.nonce), plaintext = Hex(c.plaintext);
    const Bytes aad = Hex(c.aad);
    const Sealed sealed = Seal(key, nonce, plaintext, aad);
    EXPECT_EQ(sealed.ciphertext, Hex(c.ciphertext));
    EXPECT_EQ(sealed.tag, Hex(c.tag));
    Bytes opened(plaintext.size());
    // Opens the published ciphertext and tag instead of the ones just sealed, so a mistake made
    // alike in both directions cannot cancel itself out.
    AesGcmCompat::Decrypt(key, nonce, Hex(c.ciphertext), Hex(c.tag), opened, aad);
    EXPECT_EQ(opened, plaintext);
  }
}

TEST(AesGcmCompatTest, MatchesOpenSslOverManyLengths) {
  std::mt19937 rng(20240917);
  // The lengths lie on and around the 16-byte block edge and make the counter carry. In GCM the
  // first data block has counter 2, so the 256 blocks of 4095 bytes end at 257, past one byte, and
  // the 65537 blocks of the longest message end at 65538, past two.
  const std::size_t lengths[] = {0, 1, 15, 16, 17, 4095, 65536, 1048576 + 3};
  // Associated data is padded with zeros to whole blocks for the hash: 16 bytes need no padding,
  // 17 need 15 bytes and 300 need 4.
  const std::size_t aad_lengths[] = {0, 1, 16, 17, 300};
  for (std::size_t length : lengths) {
    for (std::size_t aad_length : aad_lengths) {
      SCOPED_TRACE("length " + std::to_string(length) + ", aad " + std::to_string(aad_length));
      const Bytes key = RandomBytes(rng, 32), nonce = RandomBytes(rng, 12);
      const Bytes plaintext = RandomBytes(rng, length), aad = RandomBytes(rng, aad_length);
      const Sealed ours = Seal(key, nonce, plaintext, aad);
      const Sealed reference = OpenSslSeal(key, nonce, plaintext, aad);
      // ASSERT ends the test at the first mismatch, and the trace above names the pair of lengths
      // that caused it.
      ASSERT_EQ(ours.ciphertext, reference.ciphertext);
      ASSERT_EQ(ours.tag, reference.tag);
      Bytes opened(length);
      AesGcmCompat::Decrypt(key, nonce, reference.ciphertext, reference.tag, opened, aad);
      ASSERT_EQ(opened, plaintext);
    }
  }
}

TEST(AesGcmCompatTest, WycheproofVectors) {
  const auto suite = test::LoadWycheproof("aes_256_gcm_iv96_tag128_test.json");
  // A suite that cannot be loaded skips the test, so a machine without the vectors does not report
  // a failure.
  if (!suite) GTEST_SKIP() << test::kWycheproofMissing;
  int valid = 0, invalid = 0;
  for (const auto& group : suite->at("testGroups")) {
    // The sizes are in bits: 32 bytes of key, 12 of nonce and 16 of tag. Other sizes would raise
    // argument errors, which ExpectRefused does not take for a refused tag.
    ASSERT_EQ(group.at("keySize"), 256);
    ASSERT_EQ(group.at("ivSize"), 96);
    ASSERT_EQ(group.at("tagSize"), 128);
    for (const auto& test : group.at("tests")) {
      SCOPED_TRACE("tcId " + std::to_string(test.at("tcId").get<int>()));
      const Bytes key = Hex(test.at("key").get<std::string>());
      const Bytes nonce = Hex(test.at("iv").get<std::string>());
      const Bytes aad = Hex(test.at("aad").get<std::string>());
      const Bytes msg = Hex(test.at("msg").get<std::string>());
      const Bytes ct = Hex(test.at("ct").get<std::string>());
      const Bytes tag = Hex(test.at("tag").get<std::string>());
      // Any result other than "valid" has to be refused, and it counts as invalid below.
      if (test.at("result") == "valid") {
        ++valid;
        const Sealed sealed = Seal(key, nonce, msg, aad);
        EXPECT_EQ(sealed.ciphertext, ct);
        EXPECT_EQ(sealed.tag, tag);
        Bytes opened(ct.size());
        AesGcmCompat::Decrypt(key, nonce, ct, tag, opened, aad);
        EXPECT_EQ(opened, msg);
      } else {
        ++invalid;
        ExpectRefused(key, nonce, ct, tag, aad);
      }
    }
  }
  // The exact counts stop a suite with empty or missing groups from passing without testing
  // anything. They must be updated together with the vector file.
  EXPECT_EQ(valid, 39);
  EXPECT_EQ(invalid, 27);
}

TEST(AesGcmCompatTest, AnyChangedBitIsRefused) {
  std::mt19937 rng(7);
  const Bytes key = RandomBytes(rng, 32), nonce = RandomBytes(rng, 12);
  const Bytes plaintext = RandomBytes(rng, 100), aad = RandomBytes(rng, 20);
  const Sealed sealed = Seal(key, nonce, plaintext, aad);
  // Bits count from the lowest bit of byte 0. Bit 333 is byte 41 with mask 0x20, in the third
  // block, and bit 799 is the top bit of byte 99, the last one. Each pass starts from a new copy,
  // so exactly one bit differs.
  for (std::size_t bit : {0u, 7u, 333u, 799u}) {
    Bytes ct = sealed.ciphertext;
    ct[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    ExpectRefused(key, nonce, ct, sealed.tag, aad);
  }
  // Bits 0 and 127 lie in the first and last tag bytes, so a comparison that covered only part of
  // the tag would be noticed.
  for (std::size_t bit : {0u, 127u}) {
    Bytes tag = sealed.tag;
    tag[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    ExpectRefused(key, nonce, sealed.ciphertext, tag, aad);
  }
  // Bit 95 is the top bit of nonce byte 11, the last; likewise bit 159 below is in byte 19, the
  // last byte of associated data.
  for (std::size_t bit : {0u, 95u}) {
    Bytes changed = nonce;
    changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    ExpectRefused(key, changed, sealed.ciphertext, sealed.tag, aad);
  }
  for (std::size_t bit : {0u, 159u}) {
    Bytes changed = aad;
    changed[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    ExpectRefused(key, nonce, sealed.ciphertext, sealed.tag, changed);
  }
  Bytes other_key = key;
  other_key[31] ^= 1;
  ExpectRefused(other_key, nonce, sealed.ciphertext, sealed.tag, aad);
  // Associated data cut to nothing is a different message too.
  ExpectRefused(key, nonce, sealed.ciphertext, sealed.tag, {});
}

TEST(AesGcmCompatTest, EmptyPlaintextTagDependsOnKeyNonceAndAssociatedData) {
  const Bytes key(32, 1), nonce(12, 2), aad = {1, 2, 3};
  const Sealed with_aad = Seal(key, nonce, {}, aad);
  EXPECT_TRUE(with_aad.ciphertext.empty());
  // With no ciphertext the tag is the only output, so each line changes one input and expects
  // another tag.
  EXPECT_NE(with_aad.tag, Seal(key, nonce, {}, {}).tag);
  EXPECT_NE(with_aad.tag, Seal(key, Bytes(12, 3), {}, aad).tag);
  EXPECT_NE(with_aad.tag, Seal(Bytes(32, 4), nonce, {}, aad).tag);
  Bytes none;
  // There is no output to compare here; the check is that Decrypt accepts the tag without
  // throwing.
  AesGcmCompat::Decrypt(key, nonce, {}, with_aad.tag, none, aad);

  // Absent associated data is empty associated data.
  Bytes tag(16);
  AesGcmCompat::Encrypt(key, nonce, {}, none, tag);
  EXPECT_EQ(tag, Seal(key, nonce, {}, Bytes{}).tag);
}

TEST(AesGcmCompatTest, ArgumentsAreCheckedInOrder) {
  // The numbers are buffer sizes in bytes. Rows that break several rules show which check runs
  // first: 31, 11, 3 against 4, and 15 break all four, and the key must be the one reported. A
  // length mismatch belongs to no single argument, so its parameter name is empty.
  struct Case {
    const char* name;
    std::size_t key, nonce, input, output, tag;
    const char* message;
    const char* param;
  } cases[] = {
      {"short key first", 31, 11, 3, 4, 15, "AES-GCM key must be 32 bytes.", "key"},
      {"long key first", 33, 12, 4, 4, 16, "AES-GCM key must be 32 bytes.", "key"},
      {"nonce before lengths", 32, 11, 3, 4, 15, "AES-GCM nonce must be 12 bytes.", "nonce"},
      {"long nonce", 32, 16, 4, 4, 16, "AES-GCM nonce must be 12 bytes.", "nonce"},
      {"lengths before tag", 32, 12, 3, 4, 15, "AES-GCM input and output lengths must match.", ""},
      {"tag", 32, 12, 4, 4, 15, "AES-GCM tag must be 16 bytes.", "tag"},
      {"truncated tag never accepted", 32, 12, 0, 0, 12, "AES-GCM tag must be 16 bytes.", "tag"},
  };
  for (const auto& c : cases) {
    Bytes key(c.key), nonce(c.nonce), input(c.input), output(c.output), tag(c.tag);
    for (bool decrypt : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (decrypt ? " (decrypt)" : " (encrypt)"));
      try {
        if (decrypt) {
          AesGcmCompat::Decrypt(key, nonce, input, tag, output);
        } else {
          AesGcmCompat::Encrypt(key, nonce, input, output, tag);
        }
        ADD_FAILURE() << "accepted";
      } catch (const host::ArgumentException& e) {
        // The catch clause would also take a derived exception, so the exact type name is compared
        // as well.
        EXPECT_EQ(e.TypeName(), "ArgumentException");
        EXPECT_EQ(e.BareMessage(), c.message);
        EXPECT_EQ(e.ParamName(), c.param);
      }
    }
  }
}

TEST(AesGcmCompatTest, MessagesTooLongForCounterBlocksOverflow) {
  // Address space only: the length is refused before any byte is touched.
  const std::size_t size = AesGcmCompat::MaxMessageLength;
  // The size is 2^31 - 16 bytes, or 134,217,727 blocks. Anonymous pages get memory only when
  // touched, and MAP_NORESERVE asks for no swap to be set aside, so the mapping costs little.
  void* region = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  const std::span<std::uint8_t> huge(static_cast<std::uint8_t*>(region), size);
  const Bytes key(32), nonce(12);
  Bytes tag(16);
  // Key, nonce, tag and matching lengths are all valid, which leaves the message length as the one
  // reason to throw. EXPECT lets the test go on to munmap after a failure.
  EXPECT_THROW(AesGcmCompat::Encrypt(key, nonce, huge, huge, tag), host::OverflowException);
  EXPECT_THROW(AesGcmCompat::Decrypt(key, nonce, huge, tag, huge), host::OverflowException);
  munmap(region, size);
}

TEST(AesGcmCompatTest, CounterWrapsInItsLastFourBytes) {
  std::array<std::uint8_t, 16> counter{};
  counter.fill(0xFF);
  // Byte 11 is the one just before the counter; a carry running out of byte 12 would turn 0x42
  // into 0x43.
  counter[11] = 0x42;
  AesGcmCompat::IncrementCounter(counter);
  EXPECT_EQ(counter[11], 0x42);
  EXPECT_EQ(counter[10], 0xFF);
  for (int i = 12; i < 16; ++i) EXPECT_EQ(counter[i], 0) << i;
  // The last four bytes are zero after the wrap, so this sets the counter to 255, and the next
  // step must give 256: 1 in byte 14 and 0 in byte 15.
  counter[15] = 0xFF;
  AesGcmCompat::IncrementCounter(counter);
  EXPECT_EQ(counter[14], 1);
  EXPECT_EQ(counter[15], 0);
}

TEST(AesGcmCompatTest, FixedTimeEquals) {
  // The two differ in the last byte alone, so a comparison that stopped early would call them
  // equal.
  const Bytes a = {1, 2, 3}, b = {1, 2, 4};
  EXPECT_TRUE(AesGcmCompat::FixedTimeEquals(a, a));
  EXPECT_FALSE(AesGcmCompat::FixedTimeEquals(a, b));
  EXPECT_FALSE(AesGcmCompat::FixedTimeEquals(a, Bytes{1, 2}));
  EXPECT_TRUE(AesGcmCompat::FixedTimeEquals({}, {}));
}

TEST(AesGcmCompatTest, TableMultiplicationEqualsBitwise) {
  std::mt19937 rng(11);
  std::array<std::uint8_t, 16> h{}, one{};
  for (auto& b : h) b = static_cast<std::uint8_t>(rng());
  one[0] = 0x80;  // the field's 1
  std::array<std::uint8_t, 16> product{};
  GHashMultiplier::MultiplyBitwise(h, one, product);
  EXPECT_EQ(product, h);

  GHashMultiplier multiplier(h);
  // All rounds use one multiplier, so an Update that disturbed the tables would spoil later
  // rounds. The expected value does by hand what Update does inside: XOR first, then multiply by
  // H.
  for (int round = 0; round < 50; ++round) {
    std::array<std::uint8_t, 16> state{}, block{}, expected{}, sum{};
    for (auto& b : state) b = static_cast<std::uint8_t>(rng());
    for (auto& b : block) b = static_cast<std::uint8_t>(rng());
    for (int i = 0; i < 16; ++i) sum[i] = state[i] ^ block[i];
    GHashMultiplier::MultiplyBitwise(sum, h, expected);
    multiplier.Update(state, block, 0);
    ASSERT_EQ(state, expected) << round;
  }

  // Many blocks at once, with the processor's multiply and with the tables, equal block by block.
  Bytes blocks(16 * 37);
  for (auto& b : blocks) b = static_cast<std::uint8_t>(rng());
  std::array<std::uint8_t, 16> expected{};
  // Each product feeds the next block's XOR, so the result depends on the order of the blocks. 37
  // is no multiple of 2, 4 or 8, so a path taking several blocks at a step would have some left
  // over.
  for (std::size_t i = 0; i < blocks.size(); i += 16) {
    std::array<std::uint8_t, 16> sum{};
    for (int k = 0; k < 16; ++k) sum[k] = expected[k] ^ blocks[i + k];
    GHashMultiplier::MultiplyBitwise(sum, h, expected);
  }
  std::array<std::uint8_t, 16> fast{}, tables{};
  // Both calls start from a zero state, as the expected value did. On a processor without the
  // carry-less multiply this call uses the tables too.
  multiplier.UpdateBlocks(fast, blocks);
  multiplier.UpdateBlocksWithTables(tables, blocks);
  EXPECT_EQ(fast, expected);
  EXPECT_EQ(tables, expected);

  // A block that ends before offset + 16 is refused, not read past its end.
  std::array<std::uint8_t, 16> state{};
  const Bytes twenty(20, 7);
  const auto before = state;
  // Offset 5 would need 21 bytes and only 20 exist. Offset 21 starts beyond the end, where an
  // unsigned 20 - 21 would wrap to a huge number and slip past a careless length check.
  EXPECT_THROW(multiplier.Update(state, twenty, 5), host::ArgumentException);
  EXPECT_THROW(multiplier.Update(state, twenty, 21), host::ArgumentException);
  EXPECT_EQ(state, before);
  // Offset 4 is the last one allowed, since 4 + 16 is exactly 20.
  multiplier.Update(state, twenty, 4);
  EXPECT_NE(state, before);
}

}  // namespace
}  // namespace corvane::security
