/*
 * Checks HkdfSha256 in two ways: against published vectors, and against relations that must hold
 * between its own outputs. Each check goes through Derive, which takes the salt before the input
 * key and returns a plain byte vector, so a result compares directly with a decoded hex string.
 * The larger vector suite comes from a JSON file, and its test is skipped when that file cannot be
 * loaded.
 */
#include "security/hkdf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/errors.h"
#include "security/test_support.h"

namespace corvane::security {
namespace {

using test::ErrorOf;
using test::Hex;
using Bytes = std::vector<std::uint8_t>;

// The upper bound is excluded: Range(0xf0, 0xfa) gives the ten bytes f0 to f9. The bounds are int
// so that 0x100 can be passed, which lets Range(0xb0, 0x100) end with ff; a byte-sized counter
// would wrap before reaching it.
Bytes Range(int from, int to) {
  Bytes out;
  for (int v = from; v < to; ++v) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

Bytes Derive(const Bytes& salt, const Bytes& ikm, const Bytes& info, std::size_t length) {
  const auto okm = HkdfSha256(salt, ikm, info, length);
  return Bytes(okm.begin(), okm.end());
}

TEST(HkdfTest, Rfc5869AppendixA) {
  struct Case {
    const char* name;
    Bytes ikm, salt, info;
    std::size_t length;
    const char* okm;
  } cases[] = {
      {"A.1 basic", Bytes(22, 0x0b), Range(0x00, 0x0d), Range(0xf0, 0xfa), 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"A.2 long inputs", Range(0x00, 0x50), Range(0x60, 0xb0), Range(0xb0, 0x100), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c6"
       "5e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"A.3 no salt, no info",
       Bytes(22, 0x0b),
       {},
       {},
       42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Derive(c.salt, c.ikm, c.info, c.length), Hex(c.okm)) << c.name;
  }
  // No salt is the salt of 32 zero bytes.
  EXPECT_EQ(Derive({}, Bytes(22, 0x0b), {}, 42), Derive(Bytes(32, 0), Bytes(22, 0x0b), {}, 42));
  // A shorter output is a prefix of a longer one.
  const Bytes long_okm = Derive({}, Bytes(32, 9), {1}, 64);
  // SHA-256 yields 32 bytes per block, so 64 bytes are two blocks and the first must not depend on
  // the requested length.
  EXPECT_EQ(Derive({}, Bytes(32, 9), {1}, 32), Bytes(long_okm.begin(), long_okm.begin() + 32));
}

TEST(HkdfTest, WycheproofVectors) {
  const auto suite = test::LoadWycheproof("hkdf_sha256_test.json");
  if (!suite) GTEST_SKIP() << test::kWycheproofMissing;
  int valid = 0, invalid = 0;
  for (const auto& group : suite->at("testGroups")) {
    for (const auto& test : group.at("tests")) {
      SCOPED_TRACE("tcId " + std::to_string(test.at("tcId").get<int>()));
      const Bytes ikm = Hex(test.at("ikm").get<std::string>());
      const Bytes salt = Hex(test.at("salt").get<std::string>());
      const Bytes info = Hex(test.at("info").get<std::string>());
      const auto size = test.at("size").get<std::size_t>();
      if (test.at("result") == "valid") {
        ++valid;
        EXPECT_EQ(Derive(salt, ikm, info, size), Hex(test.at("okm").get<std::string>()));
      } else {
        ++invalid;  // outputs longer than 255 blocks
        // The limit is 255 * 32 = 8160 bytes.
        EXPECT_THROW(Derive(salt, ikm, info, size), host::ArgumentOutOfRangeException);
      }
    }
  }
  // Without these two checks, a suite with no cases of one kind would pass without testing that
  // kind.
  EXPECT_GT(valid, 0);
  EXPECT_GT(invalid, 0);
}

}  // namespace
}  // namespace corvane::security
