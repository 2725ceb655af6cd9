/*
 * Exercises the resource-security section from JSON reading through trimming and the rules of each
 * mode to the decoded key, together with the Base64 decoder and the URL transport rule. Key texts
 * come straight from OpenSSL's encoder, so the inputs do not depend on the code under test.
 * DataError turns a raised InvalidDataException into its message, which lets one table hold
 * accepted and refused sections side by side. Messages are compared in full, so rewording one in
 * the code means changing it here too.
 */
#include "startup/resource_security_runtime_config.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "host/errors.h"

namespace corvane::startup {
namespace {

using Config = ResourceSecurityRuntimeConfig;

std::string Base64(const std::vector<std::uint8_t>& bytes) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes and then a
  // terminating NUL, hence the extra place. For 32 bytes that is 4 * 11 + 1 = 45 places and a
  // returned length of 44; the resize below drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first = 1) {
  std::vector<std::uint8_t> v(n);
  // Counting up makes a lost or swapped byte visible in a comparison; the cast wraps past 255.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}

const std::string kKey = Base64(Bytes(32));
const std::string kSha(64, 'a');

// The message of the InvalidDataException `f` raises, or nothing when it passes.
template <typename F>
std::optional<std::string> DataError(F f) {
  // Another exception type escapes and fails the test, so nullopt means that `f` returned
  // normally.
  try {
    f();
  } catch (const host::InvalidDataException& e) {
    return e.Message();
  }
  return std::nullopt;
}

// The lengths run through the three padding forms: 3 bytes encode without "=", 4 bytes with two
// and 5 bytes with one. Length 0 covers the empty text.
TEST(DecodeBase64Test, MatchesOpenSslForEveryLength) {
  for (std::size_t n = 0; n <= 66; ++n) {
    std::vector<std::uint8_t> bytes(n);
    ASSERT_EQ(RAND_bytes(bytes.data(), static_cast<int>(n)), 1);
    auto decoded = DecodeBase64(Base64(bytes));
    EXPECT_EQ(std::vector<std::uint8_t>(decoded.begin(), decoded.end()), bytes) << n;
  }
}

// "AR==" and "AQJ=" are well formed but carry bits that no byte uses: R is 010001, and only its
// top two bits belong to the single byte. Accepting them would give one key several spellings.
// Their canonical neighbours "AQ==" and "AQI=" pass below, as 01 and 01 02.
TEST(DecodeBase64Test, RefusesAllButCanonicalStandardBase64) {
  for (std::string_view text :
       {"A", "AB", "ABC", "AB=", "ABCD=", "A===", "====", "AB=C",
        "AQ==AQ==", "AQ= =", " AQ==", "AQ==\n", "AQ-_", "AR==", "AQI=AQ==", "AQJ="})
    EXPECT_THROW(DecodeBase64(text), host::FormatException) << text;
  EXPECT_EQ(DecodeBase64("AQ==").size(), 1u);
  EXPECT_EQ(DecodeBase64("AQI=").size(), 2u);
  EXPECT_EQ(DecodeBase64("").size(), 0u);
}

TEST(ResourceSecurityRuntimeConfigTest, ValidateByMode) {
  // 31, 32 and 33 bytes all encode to 44 characters, so the text length cannot tell them apart;
  // only the decoded size can.
  const std::string k31 = Base64(Bytes(31)), k33 = Base64(Bytes(33));
  const std::string mode0 =
      "Resource security mode=0 fields are invalid or not mutually exclusive.";
  const std::string mode1 =
      "Resource security mode=1 fields are invalid or not mutually exclusive.";
  const std::string mode2 =
      "Resource security mode=2 must not carry GM key fields, and optional catalogSha256 must be "
      "valid.";
  // The field rules come before the URL rules: a blank keyUrl gives the general mode-1 message,
  // and a relative or ftp URL gives this one. The TLS message is left for a well-formed http URL
  // whose host is not loopback, which includes the private address 10.0.0.1.
  const std::string http_url = "Resource security mode=1 keyUrl must be an absolute HTTP(S) URL.";
  const std::string tls =
      "Resource security mode=1 keyUrl must use HTTPS; plain HTTP is allowed only to a loopback "
      "host.";
  struct Case {
    Config config;
    std::optional<std::string> error;
  } cases[] = {
      // mode 2
      {{2, 0, "", "", ""}, std::nullopt},
      {{2, 0, "", "", "  " + kSha + "\t"}, std::nullopt},
      {{2, 1, "", "", ""}, mode2},
      {{2, 0, kKey, "", ""}, mode2},
      {{2, 0, "", "https://k.example/", ""}, mode2},
      {{2, 0, "", "", std::string(63, 'a')}, mode2},
      // mode 1
      {{1, 3, "", "https://k.example/key?x=1", kSha}, std::nullopt},
      {{1, 3, "", "HTTPS://K.EXAMPLE/key", ""}, std::nullopt},
      {{1, 3, "", "http://127.0.0.1:9/key", ""}, std::nullopt},
      {{1, 3, "", "http://localhost/key", ""}, std::nullopt},
      {{1, 3, "", "http://[::1]/key", ""}, std::nullopt},
      {{1, 0, "", "https://k.example/", ""}, mode1},
      {{1, 3, kKey, "https://k.example/", ""}, mode1},
      {{1, 3, "", "  ", ""}, mode1},
      {{1, 3, "", "https://k.example/", std::string(65, 'a')}, mode1},
      {{1, 3, "", "ftp://k.example/key", ""}, http_url},
      {{1, 3, "", "/relative/key", ""}, http_url},
      {{1, 3, "", "http://k.example/key", ""}, tls},
      {{1, 3, "", "http://10.0.0.1/key", ""}, tls},
      // other modes
      {{3, 1, "", "", ""}, "Resource security mode is unsupported. mode=3"},
      {{-1, 1, "", "", ""}, "Resource security mode is unsupported. mode=-1"},
      // mode 0
      {{0, 1, " " + kKey + " ", "", kSha}, std::nullopt},
      {{0, 0, kKey, "", ""}, mode0},
      {{0, 1, "", "", ""}, mode0},
      {{0, 1, kKey, "https://k.example/", ""}, mode0},
      {{0, 1, kKey, "", std::string(63, 'a') + "g"}, mode0},
      {{0, 1, k31, "", ""}, "mode=0 masterKey must decode to 32 bytes."},
      {{0, 1, k33, "", ""}, "mode=0 masterKey must decode to 32 bytes."},
      {{0, 1, "not base64!", "", ""}, "mode=0 masterKey must be Base64."},
  };
  for (auto& c : cases) {
    // Validate trims the record in place, so it runs on a copy and the failure text below still
    // shows the input as written.
    Config config = c.config;
    EXPECT_EQ(DataError([&] { config.Validate(); }), c.error)
        << "mode=" << c.config.mode << " key=" << c.config.masterKey << " url=" << c.config.keyUrl;
  }
}

TEST(ResourceSecurityRuntimeConfigTest, NormalizeTrimsTheTextsInPlace) {
  // U+3000 is the ideographic space, three bytes in UTF-8, so trimming has to know Unicode white
  // space and not just ASCII.
  Config config{1, 2, " \t", "\u3000https://k.example/ ", " " + kSha + " "};
  config.Normalize();
  EXPECT_EQ(config.masterKey, "");
  EXPECT_EQ(config.keyUrl, "https://k.example/");
  EXPECT_EQ(config.catalogSha256, kSha);
  EXPECT_EQ(config.mode, 1);
  EXPECT_EQ(config.keyEpoch, 2);
  // The digest check does not trim, so it holds here only because Normalize has already removed
  // the spaces around the digest.
  EXPECT_TRUE(config.HasValidCatalogSha256());
}

TEST(ResourceSecurityRuntimeConfigTest, IsSha256) {
  EXPECT_TRUE(Config::IsSha256(std::string(32, 'A') + std::string(32, '9')));
  EXPECT_TRUE(Config::IsSha256("0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123"));
  // The last two texts have the right length of 64, so they fail on their characters alone.
  for (const std::string& v :
       {std::string(), std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g",
        " " + std::string(63, 'a'), std::string(64, ' ')})
    EXPECT_FALSE(Config::IsSha256(v)) << v;
}

TEST(ResourceSecurityRuntimeConfigTest, ValidateBase64KeyWrapsTheFormatError) {
  try {
    // Four characters make a complete Base64 group, so it is the alphabet and not the length that
    // refuses this text.
    Config::ValidateBase64Key("@@@@", "field");
    FAIL();
  } catch (const host::InvalidDataException& e) {
    EXPECT_EQ(e.Message(), "field must be Base64.");
    EXPECT_EQ(host::ErrorTypeName(e.InnerException()), "FormatException");
  }
  EXPECT_NO_THROW(Config::ValidateBase64Key(kKey, "field"));
}

TEST(ResourceSecurityRuntimeConfigTest, ReadGmMasterKey) {
  Config gm{0, 1, kKey, "", ""};
  auto key = gm.ReadGmMasterKey();
  EXPECT_EQ(std::vector<std::uint8_t>(key.begin(), key.end()), Bytes(32));

  // This section is valid for mode 1, so the error can only come from asking for the key in the
  // wrong mode.
  Config remote{1, 1, "", "https://k.example/", ""};
  try {
    remote.ReadGmMasterKey();
    FAIL();
  } catch (const host::InvalidOperationException& e) {
    EXPECT_EQ(e.Message(), "GM masterKey is only valid for mode=0.");
  }
  // No Validate call comes first: ReadGmMasterKey itself must refuse a key of the wrong size.
  Config short_key{0, 1, Base64(Bytes(16)), "", ""};
  EXPECT_EQ(DataError([&] { short_key.ReadGmMasterKey(); }),
            "mode=0 masterKey must decode to 32 bytes.");
}

// Leniency covers types, not ranges: null becomes empty, a number in a text field becomes its
// digits, and unknown fields are ignored. Range matters because 4294967297 is 2^32 + 1, which a
// plain 32-bit cast would turn into the believable epoch 1.
TEST(ResourceSecurityRuntimeConfigTest, ReadsJsonLeniently) {
  auto config = nlohmann::json::parse(R"({"mode": 1, "keyEpoch": 7, "keyUrl": "https://k/",
      "masterKey": null, "catalogSha256": 5, "extra": true})")
                    .get<Config>();
  EXPECT_EQ(config.mode, 1);
  EXPECT_EQ(config.keyEpoch, 7);
  EXPECT_EQ(config.keyUrl, "https://k/");
  EXPECT_EQ(config.masterKey, "");
  EXPECT_EQ(config.catalogSha256, "5");

  auto odd = nlohmann::json::parse(R"({"mode": "1", "keyEpoch": 2.0})").get<Config>();
  // A mode given as text is not parsed; the field ends up 0, not 1.
  EXPECT_EQ(odd.mode, 0);
  EXPECT_EQ(odd.keyEpoch, 2);
  // A number that the field cannot hold is invalid data, never a wrapped or silent value.
  for (const char* text : {R"({"keyEpoch": 4294967297})", R"({"mode": 3000000000})",
                           R"({"keyEpoch": 1e20})", R"({"keyEpoch": 1.5})"})
    EXPECT_THROW(nlohmann::json::parse(text).get<Config>(), host::InvalidDataException) << text;
}

TEST(IsKeyTransportUrlTest, HttpsOrLoopbackHttp) {
  for (std::string_view url : {"https://k.example/", "HTTPS://k.example/", "http://127.0.0.1:8/",
                               "http://127.9.9.9/", "http://localhost/", "http://[::1]:80/"})
    EXPECT_TRUE(IsKeyTransportUrl(url)) << url;
  // Loopback does not excuse a scheme other than http or https, and a host that merely begins with
  // "localhost" is an ordinary remote name.
  for (std::string_view url : {"http://k.example/", "http://10.0.0.1/", "ftp://127.0.0.1/", "",
                               "//k.example/", "http://localhost.example/"})
    EXPECT_FALSE(IsKeyTransportUrl(url)) << url;
}

}  // namespace
}  // namespace corvane::startup
