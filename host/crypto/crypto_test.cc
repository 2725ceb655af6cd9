/*
 * Tests the primitives against known answers and checks the rules for their use. Small helpers
 * convert between hex text, byte vectors and spans, so expected values can be written as readable
 * strings. The digest and HMAC tests also feed data in pieces, which shows that the split does not
 * affect the result. Other cases cover reuse after Final, encryption in place, rejected sizes and
 * wiping.
 */
#include "host/crypto/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "host/errors.h"

namespace corvane::host::crypto {
namespace {

// Reads two digits at a time, so "0a" becomes the byte 10; a last unpaired digit would be dropped.
std::vector<std::uint8_t> Hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The high four bits come first: 0xba gives index 11, then 10, which prints as "ba".
template <typename Bytes>
std::string ToHex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Only a view of the caller's characters, which must stay alive while the span is in use.
std::span<const std::uint8_t> Text(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(CryptoTest, DigestsMatchPublishedValues) {
  EXPECT_EQ(ToHex(Sha256(Text("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The digest of an empty message is well defined, and here the span's data pointer is null.
  EXPECT_EQ(ToHex(Sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ToHex(Md5(Text("abc"))), "900150983cd24fb0d6963f7d28e17f72");

  // In parts, and again after Final, which starts a new message.
  Digest sha = Digest::Sha256();
  std::array<std::uint8_t, kSha256Size> out{};
  // The second round matches only if Final left nothing of the first message in the context.
  for (int round = 0; round < 2; ++round) {
    sha.Update(Text("a"));
    sha.Update(Text("bc"));
    sha.Final(out);
    EXPECT_EQ(ToHex(out), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  }
  Digest md5 = Digest::Md5();
  EXPECT_EQ(md5.Size(), kMd5Size);
  // out holds 32 bytes while MD5 needs exactly 16; a larger buffer is refused just like a smaller
  // one.
  EXPECT_THROW(md5.Final(out), ArgumentException);
}

TEST(CryptoTest, HmacSha256MatchesRfc4231) {
  struct Case {
    std::vector<std::uint8_t> key;
    std::string data;
    const char* mac;
  } cases[] = {
      {std::vector<std::uint8_t>(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {{'J', 'e', 'f', 'e'},
       "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::vector<std::uint8_t>(131, 0xaa),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    HmacSha256 mac(c.key);
    const std::string_view data = c.data;
    // Splitting after three bytes feeds "Hi There" as "Hi " and "There", yet the code must equal
    // that of the whole text.
    mac.Update(Text(data.substr(0, 3)));
    mac.Update(Text(data.substr(3)));
    std::array<std::uint8_t, HmacSha256::kSize> out{};
    mac.Final(out);
    EXPECT_EQ(ToHex(out), c.mac) << c.data;
  }
  // An empty key is the all-zero block key.
  std::array<std::uint8_t, 32> a{}, b{};
  // HMAC fills a short key with zeros up to SHA-256's 64-byte block, so no key and 32 zero bytes
  // both become 64 zero bytes.
  HmacSha256 empty({});
  empty.Update(Text("x"));
  empty.Final(a);
  const std::array<std::uint8_t, 32> zeros{};
  HmacSha256 zero_key(zeros);
  zero_key.Update(Text("x"));
  zero_key.Final(b);
  EXPECT_EQ(a, b);
}

TEST(CryptoTest, AesEncryptsBlocksIndependently) {
  // FIPS-197 appendix C.3.
  const auto key = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const auto block = Hex("00112233445566778899aabbccddeeff");
  auto aes = Aes256Ecb::Create(key);
  ASSERT_NE(aes, nullptr);

  // Two equal blocks in a row must give two equal ciphertext blocks, since ECB carries nothing
  // from one to the next.
  std::vector<std::uint8_t> input = block;
  input.insert(input.end(), block.begin(), block.end());
  std::vector<std::uint8_t> output(input.size());
  EXPECT_EQ(aes->Encrypt(input, output), 32u);
  EXPECT_EQ(ToHex(output),
            "8ea2b7ca516745bfeafc49904b496089"
            "8ea2b7ca516745bfeafc49904b496089");
  // In place gives the same.
  EXPECT_EQ(aes->Encrypt(input, input), 32u);
  EXPECT_EQ(input, output);
  EXPECT_EQ(aes->Encrypt({}, {}), 0u);

  std::vector<std::uint8_t> partial(17);
  // 17 bytes fail as one block plus a stray byte; the next call fails because 32 bytes of input
  // meet 17 of output.
  EXPECT_THROW(aes->Encrypt(partial, partial), ArgumentException);
  EXPECT_THROW(aes->Encrypt(input, partial), ArgumentException);
  // The 16-byte test block is too short to serve as a 32-byte key.
  EXPECT_THROW(Aes256Ecb::Create(block), ArgumentException);
}

TEST(CryptoTest, RandomBytesDiffer) {
  std::array<std::uint8_t, 32> a{}, b{};
  RandomBytes(a);
  RandomBytes(b);
  // Two 256-bit values agree by chance with probability 2^-256, so equality means the source did
  // not fill the arrays properly.
  EXPECT_NE(a, b);
  RandomBytes({});
}

TEST(CryptoTest, SecretsWipeThemselves) {
  std::array<std::uint8_t, 8> bytes;
  bytes.fill(0x5a);
  SecureWipe(bytes);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 8>{}));

  SecureArray<16> block;
  block[3] = 7;
  SecureArray<16> copy = block;
  EXPECT_EQ(copy[3], 7);
  // The copy owns its own bytes, so wiping the original does not touch it; each array is wiped
  // separately.
  block.Wipe();
  EXPECT_EQ(block[3], 0);

  SecureBytes secret = ToSecureBytes(Text("key"));
  secret.resize(1000);  // grows through the wiping allocator
  EXPECT_EQ(secret[0], 'k');
}

}  // namespace
}  // namespace corvane::host::crypto
