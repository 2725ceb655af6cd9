/*
 * Checks key derivation, digests, and the encrypted catalog and bundle containers against fixed
 * byte layouts, exact error texts and independent calculations through OpenSSL and AesGcmCompat.
 * Many cases break two rules at once, because the order in which errors are reported is part of
 * what is tested. The tests at the end rely on the replaced operator delete: they register secrets
 * in g_watch, switch it on, run the code, switch it off and expect no hits. Registration has to
 * come before switching on, and plaintext that a test itself holds must outlive the watch.
 */
#include "security/resource_security_crypto.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "host/errors.h"
#include "security/aes_gcm_compat.h"
#include "security/encrypted_asset_bundle_read_stream.h"
#include "security/hkdf.h"
#include "security/test_support.h"

// Every heap block released while a watch is on is searched for the watched secrets, so a
// test can show that keys and plaintext are wiped before their memory goes back. This replaces
// the global allocation functions for the whole security test program.
namespace {
// Storage is a fixed array rather than a container, so looking at the watch inside operator delete
// can't allocate or free and so re-enter itself. The initializers are all constant, which makes
// the object usable by frees that run before main.
struct FreedMemoryWatch {
  static constexpr int kMaxNeedles = 8;
  // While this is true, needles and count are read by whichever thread frees memory. They are
  // plain data, so they are changed only while it is false.
  std::atomic<bool> active{false};
  std::array<std::array<std::uint8_t, 16>, kMaxNeedles> needles{};
  int count = 0;
  // Counts needle and block pairs: a block holding two different needles adds 2, while a block
  // holding the same needle twice adds 1.
  std::atomic<int> hits{0};
};
FreedMemoryWatch g_watch;

// Out of line, so the compiler does not pair the free() with a new expression it inlined.
[[gnu::noinline]] void ScanAndFree(void* p) noexcept {
  if (p && g_watch.active.load(std::memory_order_relaxed)) {
    // The usable size may exceed the requested size, so secrets left in the slack at the end of a
    // block are found too.
    const std::size_t size = malloc_usable_size(p);
    for (int i = 0; i < g_watch.count; ++i) {
      if (memmem(p, size, g_watch.needles[i].data(), 16)) ++g_watch.hits;
    }
  }
  std::free(p);
}
}  // namespace

// malloc(0) may return null, which would look like exhaustion, so a request for zero bytes is
// raised to one.
void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
// The array and sized forms below all forward here, so whichever form a container or smart pointer
// uses, the block is searched once and then released with the free() that matches malloc().
void operator delete(void* p) noexcept { ScanAndFree(p); }
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

namespace corvane::security {
namespace {

using test::ErrorOf;
using Bytes = std::vector<std::uint8_t>;
using Crypto = ResourceSecurityCrypto;

// Keeps the low eight bits of each draw. The callers seed the generator with constants, so a
// failure repeats with the same bytes.
Bytes RandomBytes(std::mt19937& rng, std::size_t n) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Copies the secret into an ordinary vector that is not wiped on release. Inside a watched stretch
// such a copy of a watched secret would itself count as a hit.
Bytes Plain(const host::crypto::SecureBytes& bytes) { return Bytes(bytes.begin(), bytes.end()); }

// Reads little-endian from the highest byte down: 05 00 00 00 gives 5. The shifts are done
// unsigned so that a set top bit causes no signed overflow, and FF FF FF FF comes back as -1.
std::int32_t Int32At(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + i];
  return static_cast<std::int32_t>(v);
}

// Overwrites four bytes in place, lowest first, so the container keeps its length: 1025 becomes 01
// 04 00 00. The caller makes sure that at + 3 is inside the buffer.
void PutInt32(Bytes& b, std::size_t at, std::int32_t value) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = static_cast<std::uint8_t>(std::uint32_t(value) >> (8 * i));
}

// The eight-byte form, used for plaintext lengths: 2^31 is written as 00 00 00 80 00 00 00 00.
void PutInt64(Bytes& b, std::size_t at, std::int64_t value) {
  for (int i = 0; i < 8; ++i)
    b[at + i] = static_cast<std::uint8_t>(std::uint64_t(value) >> (8 * i));
}

// RFC 5869 HKDF as OpenSSL computes it: the independent reference for DeriveKey.
Bytes OpenSslHkdf(const Bytes& ikm, const std::string& info) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // 32 zero bytes are what RFC 5869 prescribes when no salt is given, one SHA-256 output long. The
  // output is also 32 bytes, the size of an AES-256 key.
  Bytes salt(32, 0), okm(32);
  char digest[] = "SHA256";
  // The const_casts are needed because the construct functions take non-const pointers, though the
  // derivation only reads these inputs. The list must finish with the end marker, since no count
  // is passed.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()),
                                        ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                        info.size()),
      OSSL_PARAM_construct_end(),
  };
  // EXPECT rather than ASSERT: a fatal assertion can't be used in a function that returns a value,
  // and going on also lets the two frees below run.
  EXPECT_EQ(EVP_KDF_derive(ctx, okm.data(), okm.size(), params), 1);
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return okm;
}

// --- Keys, digests, nonces ---

TEST(ResourceSecurityCryptoTest, DeriveKeyIsRfc5869HkdfOverTheLabelledInfo) {
  std::mt19937 rng(5);
  const Bytes master = RandomBytes(rng, 32);
  const std::string label(Crypto::KeyDerivationLabel);
  for (const auto& [purpose, epoch] : std::vector<std::pair<std::string, std::int32_t>>{
           {"catalog", 1}, {"bundle", 7}, {"catalog", -3}, {"bundle", INT32_MAX}}) {
    SCOPED_TRACE(purpose + " " + std::to_string(epoch));
    const Bytes key = Plain(Crypto::DeriveKey(master, purpose, epoch));
    // The info string is label/purpose/epoch with the epoch in signed decimal, so epoch -3 ends in
    // "/catalog/-3". Changing the label, separator or number format would change every derived key
    // and leave existing containers unreadable.
    EXPECT_EQ(key, OpenSslHkdf(master, label + "/" + purpose + "/" + std::to_string(epoch)));
  }
  // The purpose is trimmed before it goes into the info string, so surrounding whitespace can't
  // produce a different key.
  EXPECT_EQ(Plain(Crypto::DeriveKey(master, " \tcatalog\n", 7)),
            Plain(Crypto::DeriveKey(master, "catalog", 7)));
  EXPECT_NE(Plain(Crypto::DeriveKey(master, "catalog", 7)),
            Plain(Crypto::DeriveKey(master, "catalog", 8)));
  EXPECT_NE(Plain(Crypto::DeriveKey(master, "catalog", 7)),
            Plain(Crypto::DeriveKey(master, "bundle", 7)));
  // One label of "/"-separated ASCII segments.
  for (char c : Crypto::KeyDerivationLabel) EXPECT_TRUE(c > 0x20 && c < 0x7f) << c;
  EXPECT_NE(Crypto::KeyDerivationLabel.find('/'), std::string_view::npos);
}

TEST(ResourceSecurityCryptoTest, DeriveKeyChecksTheMasterKeyFirst) {
  const char* master_error =
      "ArgumentException: Resource security master key must be 32 bytes. (Parameter 'masterKey')";
  const char* purpose_error =
      "ArgumentException: Resource security key purpose is required. (Parameter 'purpose')";
  // Both arguments are wrong here, and the master key error is the one reported. The next two
  // calls cover one byte too many and an empty key.
  EXPECT_EQ(ErrorOf([] { Crypto::DeriveKey(Bytes(31), " ", 1); }), master_error);
  EXPECT_EQ(ErrorOf([] { Crypto::DeriveKey(Bytes(33), "catalog", 1); }), master_error);
  EXPECT_EQ(ErrorOf([] { Crypto::DeriveKey({}, "catalog", 1); }), master_error);
  EXPECT_EQ(ErrorOf([] { Crypto::DeriveKey(Bytes(32), "", 1); }), purpose_error);
  // U+3000 is the ideographic space: a purpose counts as blank by Unicode whitespace, not just by
  // ASCII.
  EXPECT_EQ(ErrorOf([] { Crypto::DeriveKey(Bytes(32), " \t\u3000", 1); }), purpose_error);
}

TEST(ResourceSecurityCryptoTest, Sha256HexAndNonces) {
  // The published SHA-256 test vector for "abc".
  EXPECT_EQ(Crypto::ComputeSha256Hex(Text("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string hex = Crypto::ComputeSha256Hex(Bytes(1000, 0xff));
  EXPECT_EQ(hex.size(), 64u);
  // Lowercase digits only. Together with the length of 64 this shows that each of the 32 bytes
  // gives two digits, leading zeros included.
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(ErrorOf([] { Crypto::ComputeSha256Hex({}); }),
            "ArgumentException: Resource security digest input is empty. (Parameter 'data')");
  EXPECT_NE(Crypto::CreateRandomNonce(), Crypto::CreateRandomNonce());
}

// --- Catalog container ---

class CatalogTest : public ::testing::Test {
 protected:
  Bytes Encrypt(std::string_view version = "1.2.3", std::int32_t epoch = 5) {
    return Crypto::EncryptCatalog(plaintext_, master_, epoch, version);
  }
  // The defaults switch off the comparison with the caller's expectations: epoch 0 and a blank
  // version accept whatever the header holds. A case that leaves them alone therefore fails on the
  // container itself.
  std::string DecryptError(const Bytes& container, std::int32_t expected_epoch = 0,
                           std::string_view expected_version = "") {
    return ErrorOf(
        [&] { Crypto::DecryptCatalog(container, master_, expected_epoch, expected_version); });
  }

  // Must stay declared before master_, whose initializer draws from it; members are initialized in
  // declaration order.
  std::mt19937 rng_{42};
  Bytes master_ = RandomBytes(rng_, 32);
  Bytes plaintext_ = Text(R"({"m_LocatorId":"AddressablesMainContentCatalog"})");
};

// Pins the stored format byte by byte, then opens the message without DecryptCatalog. A writer and
// reader that changed in the same way would still pass a round trip, but not this.
TEST_F(CatalogTest, LayoutIsTheHeaderThenOneAuthenticatedMessage) {
  const Bytes container = Encrypt(" 1.2.3 ", 5);
  const std::size_t p = plaintext_.size();
  // 50 is the fixed overhead: 22 bytes of fields before the version text, a 12-byte nonce after it
  // and a 16-byte tag at the end. The 5 is the trimmed "1.2.3"; the spaces passed in are not
  // stored.
  ASSERT_EQ(container.size(), 50 + 5 + p);
  EXPECT_EQ(Bytes(container.begin(), container.begin() + 4), Text("RSCT"));
  EXPECT_EQ(container[4], 1);
  EXPECT_EQ(container[5], 1);
  EXPECT_EQ(Int32At(container, 6), 5);
  EXPECT_EQ(Int32At(container, 10), static_cast<std::int32_t>(p));
  EXPECT_EQ(Int32At(container, 14), 0);  // high half of the 64-bit length
  EXPECT_EQ(Int32At(container, 18), 5);
  EXPECT_EQ(Bytes(container.begin() + 22, container.begin() + 27), Text("1.2.3"));

  // Read back by hand: the header is the associated data, the key the "catalog" key.
  const std::size_t header = 39;
  // The header length of 39 is 22 + 5 + 12, so the nonce takes bytes 27 to 38 and is part of the
  // associated data. The ciphertext follows, as long as the plaintext, and then the tag.
  const auto key = Crypto::DeriveKey(master_, "catalog", 5);
  const std::span<const std::uint8_t> all(container);
  Bytes opened(p);
  AesGcmCompat::Decrypt(key, all.subspan(27, 12), all.subspan(header, p),
                        all.subspan(header + p, 16), opened, all.first(header));
  EXPECT_EQ(opened, plaintext_);
  EXPECT_EQ(Plain(Crypto::DecryptCatalog(container, master_, 5, "1.2.3")), plaintext_);
}

TEST_F(CatalogTest, FreshNonceEveryTimeAndEmptyVersion) {
  const Bytes a = Encrypt("");
  // Trims to nothing, so this header has the same fields as the one for "". The containers still
  // differ because each call draws its own nonce; reusing one under the same key would break
  // AES-GCM.
  const Bytes b = Encrypt("   ");
  EXPECT_EQ(a.size(), 50 + plaintext_.size());
  EXPECT_EQ(Int32At(b, 18), 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(Plain(Crypto::DecryptCatalog(a, master_, 0, "")), plaintext_);
  EXPECT_EQ(Plain(Crypto::DecryptCatalog(b, master_, 0, "")), plaintext_);
}

TEST_F(CatalogTest, ResourceVersionLengthLimit) {
  const std::string longest(1024, 'v');
  // 1028 characters go in and 1024 are stored, so the limit applies after trimming.
  const Bytes container = Encrypt("  " + longest + "  ");
  EXPECT_EQ(Int32At(container, 18), 1024);
  EXPECT_EQ(Plain(Crypto::DecryptCatalog(container, master_, 0, longest)), plaintext_);
  EXPECT_EQ(ErrorOf([&] { Encrypt(longest + "v"); }),
            "ArgumentException: Resource version is too long. (Parameter 'resourceVersion')");
}

TEST_F(CatalogTest, AVersionThatIsNotUtf8ReadsBackAsWritten) {
  // The invalid byte FF becomes U+FFFD, three bytes in UTF-8, which makes the stored length 5 + 3
  // = 8. Below, the raw and the replaced spelling both match, because the expected version is
  // decoded the same way before it is compared.
  const Bytes container = Encrypt(" 1.0.0\xff ");
  // Stored as the text the reader decodes.
  EXPECT_EQ(Int32At(container, 18), 8);
  EXPECT_EQ(Bytes(container.begin() + 22, container.begin() + 30), Text("1.0.0\uFFFD"));
  for (std::string_view expected : {"1.0.0\xff", "1.0.0\uFFFD"})
    EXPECT_EQ(Plain(Crypto::DecryptCatalog(container, master_, 0, expected)), plaintext_)
        << expected;
  // The limit is on the encoded bytes: 342 replacements of one byte each are 1026 bytes.
  EXPECT_EQ(ErrorOf([&] { Encrypt(std::string(342, '\xff')); }),
            "ArgumentException: Resource version is too long. (Parameter 'resourceVersion')");
}

TEST_F(CatalogTest, ReaderRefusesBrokenContainersWithTheFirstBrokenRule) {
  const Bytes good = Encrypt("1.2.3", 5);  // header 39 bytes
  // Each change works on its own copy, so the cases do not affect one another.
  auto edit = [&](auto change) {
    Bytes c = good;
    change(c);
    return c;
  };
  const std::string empty = "InvalidDataException: Encrypted catalog is empty.";
  const std::string magic = "InvalidDataException: Encrypted catalog magic is invalid.";
  const std::string truncated = "InvalidDataException: Encrypted resource data is truncated.";
  const std::string version_length =
      "InvalidDataException: Encrypted resource version length is invalid.";
  const std::string header = "InvalidDataException: Encrypted resource header is invalid.";
  const std::string epoch =
      "InvalidDataException: Encrypted resource keyEpoch does not match the runtime profile.";
  const std::string version =
      "InvalidDataException: Encrypted resource version does not match the runtime profile.";
  const std::string overflow = "OverflowException: Arithmetic operation resulted in an overflow.";
  const std::string length = "InvalidDataException: Encrypted catalog length is invalid.";
  const std::string auth = "CryptographicException: Encrypted resource authentication failed.";
  // Rows fix the order of the checks. Truncation shows in "cut in the version text", which keeps
  // 22 + 2 bytes, and "cut in the nonce", which keeps 27 + 3. The header rules come before the
  // epoch, the epoch before the version, and a length of 2^31 overflows before it is compared with
  // the container size. "edited version text" turns 1.2.3 into 1.2.4 with no version expected, so
  // it is authentication of the header that refuses it.
  struct Case {
    const char* name;
    Bytes container;
    std::int32_t expected_epoch;
    std::string expected_version;
    std::string error;
  } cases[] = {
      {"empty", {}, 0, "", empty},
      {"shorter than the magic", Text("RSC"), 0, "", truncated},
      {"magic", edit([](Bytes& c) { c[0] = 'X'; }), 0, "", magic},
      {"magic only", Text("RSCT"), 0, "", truncated},
      {"cut in the version text", Bytes(good.begin(), good.begin() + 24), 0, "", truncated},
      {"cut in the nonce", Bytes(good.begin(), good.begin() + 30), 0, "", truncated},
      {"version length 1025", edit([](Bytes& c) { PutInt32(c, 18, 1025); }), 0, "", version_length},
      {"version length -1 before the header rules",
       edit([](Bytes& c) { PutInt32(c, 18, -1), c[4] = 9; }), 0, "", version_length},
      {"format version", edit([](Bytes& c) { c[4] = 2; }), 6, "9.9.9", header},
      {"kind of a bundle", edit([](Bytes& c) { c[5] = 2; }), 0, "", header},
      {"epoch 0", edit([](Bytes& c) { PutInt32(c, 6, 0); }), 6, "", header},
      {"plaintext length 0", edit([](Bytes& c) { PutInt64(c, 10, 0); }), 0, "", header},
      {"negative plaintext length", edit([](Bytes& c) { PutInt64(c, 10, -1); }), 0, "", header},
      {"other epoch, before the version", good, 6, "9.9.9", epoch},
      {"other version", good, 5, "1.2.4", version},
      {"longer version number", good, 0, "1.2", version},
      {"length 2^31 before the length check",
       edit([](Bytes& c) { PutInt64(c, 10, std::int64_t{1} << 31); }), 0, "", overflow},
      {"one byte appended", edit([](Bytes& c) { c.push_back(0); }), 0, "", length},
      {"one byte removed", edit([](Bytes& c) { c.pop_back(); }), 0, "", length},
      {"flipped tag bit", edit([](Bytes& c) { c.back() ^= 1; }), 0, "", auth},
      {"flipped ciphertext bit", edit([](Bytes& c) { c[40] ^= 0x80; }), 0, "", auth},
      {"flipped nonce bit", edit([](Bytes& c) { c[30] ^= 1; }), 0, "", auth},
      {"edited version text", edit([](Bytes& c) { c[26] = '4'; }), 0, "", auth},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecryptError(c.container, c.expected_epoch, c.expected_version), c.error) << c.name;
  }
}

TEST_F(CatalogTest, KeyIsCheckedOnlyAfterTheStructure) {
  const Bytes good = Encrypt();
  // The magic and the 3-byte key are both wrong, and the structural error wins. With an intact
  // container the key length is checked next, and a key of the right length but wrong content
  // shows up as failed authentication.
  EXPECT_EQ(ErrorOf([&] { Crypto::DecryptCatalog(Text("RSCX"), Bytes(3), 0, ""); }),
            "InvalidDataException: Encrypted catalog magic is invalid.");
  EXPECT_EQ(
      ErrorOf([&] { Crypto::DecryptCatalog(good, Bytes(31), 0, ""); }),
      "ArgumentException: Resource security master key must be 32 bytes. (Parameter 'masterKey')");
  Bytes other = master_;
  other[0] ^= 1;
  EXPECT_EQ(ErrorOf([&] { Crypto::DecryptCatalog(good, other, 0, ""); }),
            "CryptographicException: Encrypted resource authentication failed.");
  EXPECT_EQ(
      ErrorOf([&] { Crypto::EncryptCatalog(plaintext_, Bytes(16), 1, ""); }),
      "ArgumentException: Resource security master key must be 32 bytes. (Parameter 'masterKey')");
}

TEST(ResourceSecurityCryptoTest, CommonHeaderVersionAcceptance) {
  struct Case {
    const char* header;
    const char* expected;
    bool accepted;
  } cases[] = {
      {"1.2.3", "", true},
      {"1.2.3", " \t", true},
      {"1.2.3", "1.2.3", true},
      {"1.2.3-hotfix", "1.2.3", true},
      {"1.2.3", "1.2.3-hotfix", true},
      {"1.0.0-rc1", "1.0.0", true},
      {"1.2.30", "1.2.3", false},
      {"1.2.3.1", "1.2.3", false},
      {"1.0.1", "1.0.0", false},
      {"1.2.3", "1.2.3 ", false},
      {"V1.2.3", "v1.2.3", false},
      {"", "1.2.3", false},
      {"1.2.3-", "1.2.3", true},
  };
  for (const auto& c : cases) {
    // The other arguments are the same for every row, so the version pair alone decides. An empty
    // string from ErrorOf means that nothing was thrown.
    const std::string error =
        ErrorOf([&] { Crypto::ValidateCommonHeader(1, 1, 3, 10, c.header, 0, c.expected, 1); });
    EXPECT_EQ(error.empty(), c.accepted) << c.header << " vs " << c.expected << ": " << error;
  }
}

// --- Bundle container ---

TEST(ResourceSecurityCryptoTest, BundleHeaderLayoutAndRoundTrip) {
  const Bytes nonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // 50 plaintext bytes in chunks of 16 need 4 chunks, which the header must state exactly. The
  // fixed nonce makes the bytes below predictable.
  const auto header = Crypto::CreateBundleHeaderForTest(3, " 2.0.0 ", 16, 4, 50, nonce);
  const Bytes bytes(header.HeaderBytes().begin(), header.HeaderBytes().end());
  // 42 is 30 bytes of fields before the version text plus the 12-byte nonce after it; the text
  // adds 5. Unlike the catalog, the header carries no tag of its own: it is authenticated with
  // each chunk.
  ASSERT_EQ(bytes.size(), 42u + 5);
  EXPECT_EQ(header.HeaderLength(), 47);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), Text("RSBD"));
  EXPECT_EQ(bytes[4], 1);
  EXPECT_EQ(bytes[5], 2);
  EXPECT_EQ(Int32At(bytes, 6), 3);
  EXPECT_EQ(Int32At(bytes, 10), 16);
  EXPECT_EQ(Int32At(bytes, 14), 4);
  EXPECT_EQ(Int32At(bytes, 18), 50);
  EXPECT_EQ(Int32At(bytes, 22), 0);
  EXPECT_EQ(Int32At(bytes, 26), 5);
  EXPECT_EQ(Bytes(bytes.begin() + 30, bytes.begin() + 35), Text("2.0.0"));
  EXPECT_EQ(Bytes(bytes.begin() + 35, bytes.end()), nonce);

  host::MemoryStream source(bytes);
  const auto read = Crypto::ReadBundleHeader(&source);
  // Reading the header puts the stream back where it was, so a caller that wants the first chunk
  // has to seek to its offset.
  EXPECT_EQ(source.Position(), 0);
  EXPECT_EQ(read.KeyEpoch(), 3);
  EXPECT_EQ(read.ChunkSize(), 16);
  EXPECT_EQ(read.ChunkCount(), 4);
  EXPECT_EQ(read.PlainLength(), 50);
  EXPECT_EQ(read.ResourceVersion(), "2.0.0");
  EXPECT_EQ(Bytes(read.Nonce().begin(), read.Nonce().end()), nonce);
  EXPECT_EQ(Bytes(read.HeaderBytes().begin(), read.HeaderBytes().end()), bytes);

  // Chunks 16, 16, 16 and 2 bytes, each followed by its tag.
  const int lengths[] = {16, 16, 16, 2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Crypto::GetChunkPlainLength(read, i), lengths[i]);
    // A full chunk takes 16 + 16 bytes with its tag, so the offsets are 47, 79, 111 and 143. The
    // short chunk comes last and does not disturb this spacing.
    EXPECT_EQ(Crypto::GetChunkOffset(read, i), 47 + i * 32);
  }
  EXPECT_NE(Crypto::CreateBundleHeader(3, "", 16, 4, 50).Nonce(),
            Crypto::CreateBundleHeader(3, "", 16, 4, 50).Nonce());
}

TEST(ResourceSecurityCryptoTest, ABundleVersionThatIsNotUtf8ReadsBackAsWritten) {
  // C1 can't start a valid UTF-8 sequence and 8C is then a stray continuation byte, so each is
  // replaced separately and two U+FFFD are read back.
  const auto header = Crypto::CreateBundleHeader(3, "2.0.0\xC1\x8C", 16, 4, 50);
  const Bytes bytes(header.HeaderBytes().begin(), header.HeaderBytes().end());
  host::MemoryStream source(bytes);
  const auto read = Crypto::ReadBundleHeader(&source);
  EXPECT_EQ(read.ResourceVersion(), "2.0.0\uFFFD\uFFFD");
  // The list holds the raw bytes while the header holds the replaced text, so this passes only if
  // the list entry is decoded in the same way before comparing.
  EXPECT_TRUE(EncryptedAssetBundleReadStream::IsCompatibleResourceVersion(
      read.ResourceVersion(), std::vector<std::string>{"2.0.0\xC1\x8C"}));
}

TEST(ResourceSecurityCryptoTest, BundleHeaderValuesAreChecked) {
  const Bytes nonce(12, 7);
  const std::string values = "InvalidDataException: Encrypted bundle header values are invalid.";
  const std::string count = "InvalidDataException: Encrypted bundle chunk count is invalid.";
  // The chunk count must equal the plaintext length divided by the chunk size, rounded up: 48 / 16
  // gives 3 and 49 / 16 gives 4. Rounding up adds to the length first, which is why INT64_MAX ends
  // in an overflow error instead of a wrapped count. An empty error means that the values are
  // accepted.
  struct Case {
    const char* name;
    std::int32_t chunk_size, chunk_count;
    std::int64_t plain_length;
    std::size_t nonce_size;
    std::string error;
  } cases[] = {
      {"largest chunk", 67'108'864, 1, 1, 12, ""},
      {"chunk too large", 67'108'865, 1, 1, 12, values},
      {"chunk 0", 0, 1, 1, 12, values},
      {"no chunks", 16, 0, 1, 12, values},
      {"no plaintext", 16, 1, 0, 12, values},
      {"short nonce", 16, 1, 1, 11, values},
      {"one full chunk is not two", 16, 2, 16, 12, count},
      {"3C is 3 chunks", 16, 3, 48, 12, ""},
      {"3C + 1 is 4 chunks", 16, 4, 49, 12, ""},
      {"3C + 1 is not 3 chunks", 16, 3, 49, 12, count},
      {"length + chunk overflows", 16, 1, INT64_MAX, 12,
       "OverflowException: Arithmetic operation resulted in an overflow."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf([&] {
                Crypto::CreateBundleHeaderForTest(1, "", c.chunk_size, c.chunk_count,
                                                  c.plain_length, Bytes(c.nonce_size, 7));
              }),
              c.error)
        << c.name;
  }
  EXPECT_EQ(ErrorOf([] { Crypto::CreateBundleHeader(1, std::string(1025, 'x'), 16, 1, 1); }),
            "ArgumentException: Resource version is too long. (Parameter 'resourceVersion')");
  // The writer leaves the epoch to the reader, which refuses 0.
  const auto header = Crypto::CreateBundleHeaderForTest(0, "", 16, 1, 1, nonce);
  const auto bytes = header.HeaderBytes();
  host::MemoryStream source(Bytes(bytes.begin(), bytes.end()));
  EXPECT_EQ(ErrorOf([&] { Crypto::ReadBundleHeader(&source); }),
            "InvalidDataException: Encrypted resource header is invalid.");
}

// A stream whose readability and seekability can be switched off.
class FlagStream final : public host::Stream {
 public:
  // Reads yield 0 bytes and the length is 0, so nothing but the two flags distinguishes one
  // instance from another.
  FlagStream(bool can_read, bool can_seek) : can_read_(can_read), can_seek_(can_seek) {}
  bool CanRead() const override { return can_read_; }
  bool CanSeek() const override { return can_seek_; }
  bool CanWrite() const override { return false; }
  std::int64_t Length() const override { return 0; }
  std::int64_t Position() const override { return 0; }
  void SetPosition(std::int64_t) override {}
  std::size_t Read(std::span<std::uint8_t>) override { return 0; }
  std::int64_t Seek(std::int64_t, host::SeekOrigin) override { return 0; }
  void Dispose() noexcept override {}

 private:
  bool can_read_, can_seek_;
};

TEST(ResourceSecurityCryptoTest, ReadBundleHeaderRefusesBrokenHeadersAndKeepsThePosition) {
  const Bytes good = [] {
    const auto h = Crypto::CreateBundleHeaderForTest(3, "1.0", 16, 4, 50, Bytes(12, 1));
    return Bytes(h.HeaderBytes().begin(), h.HeaderBytes().end());
  }();
  auto edit = [&](auto change) {
    Bytes c = good;
    change(c);
    return c;
  };
  const std::string truncated = "EndOfStreamException: Encrypted resource header is truncated.";
  // The part before the version text is 30 bytes, so 29 is one short of it, while "no nonce end"
  // has the whole text but only 11 nonce bytes. The "catalog kind" row also sets the chunk size to
  // 0, to show that the common header rules are applied before the bundle values.
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"good", good, ""},
      {"29 bytes", Bytes(good.begin(), good.begin() + 29), truncated},
      {"no nonce end", Bytes(good.begin(), good.end() - 1), truncated},
      {"magic", edit([](Bytes& c) { c[3] = 'T'; }),
       "InvalidDataException: Encrypted bundle magic is invalid."},
      {"version length", edit([](Bytes& c) { PutInt32(c, 26, 1025); }),
       "InvalidDataException: Encrypted bundle resource version length is invalid."},
      {"negative version length", edit([](Bytes& c) { PutInt32(c, 26, -1); }),
       "InvalidDataException: Encrypted bundle resource version length is invalid."},
      {"catalog kind before the values", edit([](Bytes& c) { c[5] = 1, PutInt32(c, 10, 0); }),
       "InvalidDataException: Encrypted resource header is invalid."},
      {"chunk size", edit([](Bytes& c) { PutInt32(c, 10, 0); }),
       "InvalidDataException: Encrypted bundle header values are invalid."},
      {"chunk count", edit([](Bytes& c) { PutInt32(c, 14, 5); }),
       "InvalidDataException: Encrypted bundle chunk count is invalid."},
  };
  for (const auto& c : cases) {
    // The container starts after 3 bytes of something else.
    Bytes bytes = {9, 9, 9};
    bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
    host::MemoryStream source(bytes);
    // The header is read from the current position, not from the start of the stream. The same
    // position must be restored when the read fails, so that the caller finds its stream unmoved.
    source.SetPosition(3);
    EXPECT_EQ(ErrorOf([&] { Crypto::ReadBundleHeader(&source); }), c.error) << c.name;
    EXPECT_EQ(source.Position(), 3) << c.name;
  }
  const std::string unusable =
      "InvalidDataException: Encrypted bundle source must be readable and seekable.";
  FlagStream unreadable(false, true), unseekable(true, false);
  EXPECT_EQ(ErrorOf([] { Crypto::ReadBundleHeader(nullptr); }), unusable);
  EXPECT_EQ(ErrorOf([&] { Crypto::ReadBundleHeader(&unreadable); }), unusable);
  EXPECT_EQ(ErrorOf([&] { Crypto::ReadBundleHeader(&unseekable); }), unusable);
}

TEST(ResourceSecurityCryptoTest, ChunksAreBoundToTheHeaderAndTheirIndex) {
  std::mt19937 rng(3);
  const Bytes key = RandomBytes(rng, 32);
  const Bytes base_nonce = RandomBytes(rng, 12);
  // 16 plaintext bytes in chunks of 6 give lengths 6, 6 and 4, so index 2 is the short chunk and
  // needs exactly 4 bytes.
  const auto header = Crypto::CreateBundleHeaderForTest(2, "1.0", 6, 3, 16, base_nonce);
  const Bytes last = RandomBytes(rng, 4);
  const Bytes chunk = Crypto::EncryptBundleChunk(key, header, 2, last);
  ASSERT_EQ(chunk.size(), 4u + 16);
  EXPECT_EQ(Plain(Crypto::DecryptBundleChunk(key, header, 2, chunk)), last);

  // By hand: nonce bytes 8 to 11 and the associated data's tail are the index, little-endian.
  Bytes nonce = base_nonce;
  // The index overwrites the last four nonce bytes rather than being mixed into them. Each chunk
  // of a bundle thus gets its own nonce under the shared key, while the first eight bytes stay
  // common.
  PutInt32(nonce, 8, 2);
  Bytes aad(header.HeaderBytes().begin(), header.HeaderBytes().end());
  aad.insert(aad.end(), {2, 0, 0, 0});
  Bytes opened(4);
  const std::span<const std::uint8_t> c(chunk);
  AesGcmCompat::Decrypt(key, nonce, c.first(4), c.subspan(4), opened, aad);
  EXPECT_EQ(opened, last);

  const std::string auth = "CryptographicException: Encrypted resource authentication failed.";
  const Bytes first = Crypto::EncryptBundleChunk(key, header, 0, RandomBytes(rng, 6));
  const Bytes second = Crypto::EncryptBundleChunk(key, header, 1, RandomBytes(rng, 6));
  // Chunks 0 and 1 are both 6 bytes, so the length check passes and only the index in the nonce
  // and associated data reveals the swap.
  EXPECT_EQ(ErrorOf([&] { Crypto::DecryptBundleChunk(key, header, 1, first); }), auth);
  // Only the version text differs. Key, nonce and chunk layout are the same, so the failure comes
  // from the header bytes in the associated data.
  const auto other_header = Crypto::CreateBundleHeaderForTest(2, "1.1", 6, 3, 16, base_nonce);
  EXPECT_EQ(ErrorOf([&] { Crypto::DecryptBundleChunk(key, other_header, 0, first); }), auth);

  const std::string index =
      "ArgumentOutOfRangeException: Specified argument was out of the range of valid values. "
      "(Parameter 'index')";
  EXPECT_EQ(ErrorOf([&] { Crypto::EncryptBundleChunk(key, header, 3, last); }), index);
  EXPECT_EQ(ErrorOf([&] { Crypto::EncryptBundleChunk(key, header, -1, last); }), index);
  EXPECT_EQ(ErrorOf([&] { Crypto::DecryptBundleChunk(key, header, 3, chunk); }), index);
  EXPECT_EQ(ErrorOf([&] { Crypto::EncryptBundleChunk(key, header, 2, Bytes(3)); }),
            "ArgumentException: Encrypted bundle plaintext chunk length is invalid. (Parameter "
            "'plaintext')");
  // This chunk holds 6 + 16 = 22 bytes where index 2 calls for 4 + 16 = 20. The length is refused
  // before any decryption, hence not the authentication error.
  EXPECT_EQ(ErrorOf([&] { Crypto::DecryptBundleChunk(key, header, 2, second); }),
            "InvalidDataException: Encrypted bundle chunk length is invalid.");
}

// --- Wiping ---

class WipeTest : public ::testing::Test {
 protected:
  using Needle = std::array<std::uint8_t, 16>;
  // Switches the watch off even when a test is left before Stop(), so frees in later tests are not
  // searched.
  void TearDown() override { g_watch.active = false; }

  // Takes the first 16 bytes, so the caller must pass at least that many. Anything after them goes
  // unwatched, which is why longer secrets are registered in pieces.
  static Needle NeedleOf(std::span<const std::uint8_t> bytes) {
    Needle n{};
    std::memcpy(n.data(), bytes.data(), 16);
    return n;
  }
  // The key, its hash subkey and the first key-stream block are all secrets of a message.
  static void WatchKey(std::span<const std::uint8_t> key) {
    Watch(key);
    Watch(key.subspan(16));
    auto aes = host::crypto::Aes256Ecb::Create(key);
    host::crypto::SecureArray<16> zero, h;
    aes->Encrypt(zero, h);
    Watch(h);
  }
  // Call before Start(), at most kMaxNeedles times until Stop() resets the count. The catalog test
  // registers 5 needles and the stream test 7.
  static void Watch(std::span<const std::uint8_t> bytes) {
    g_watch.needles[g_watch.count++] = NeedleOf(bytes);
  }
  static void Start() {
    g_watch.hits = 0;
    g_watch.active = true;
  }
  // Clears the needle list for the next use but leaves hits alone, so the total can be returned.
  static int Stop() {
    g_watch.active = false;
    g_watch.count = 0;
    return g_watch.hits;
  }
  // GCM encrypts by XOR with a key stream, so plaintext XOR ciphertext gives back its first block.
  // Both inputs need at least 16 bytes.
  static Bytes KeyStream(const Bytes& plaintext, std::span<const std::uint8_t> ciphertext) {
    Bytes ks(16);
    for (int i = 0; i < 16; ++i) ks[i] = plaintext[i] ^ ciphertext[i];
    return ks;
  }

  std::mt19937 rng_{99};
  Bytes master_ = RandomBytes(rng_, 32);
};

TEST_F(WipeTest, CatalogSecretsAreWipedOnSuccessAndFailure) {
  const Bytes plaintext = RandomBytes(rng_, 5000);
  const Bytes container = Crypto::EncryptCatalog(plaintext, master_, 4, "1.0");
  const auto key = Crypto::DeriveKey(master_, "catalog", 4);
  WatchKey(key);
  // The ciphertext starts at 37: 22 bytes of fields, 3 of "1.0" and 12 of nonce.
  Watch(KeyStream(plaintext, std::span(container).subspan(37)));
  Watch(plaintext);

  Start();
  // The second encryption runs under the watch, so temporary buffers of the writer are covered as
  // well as those of the reader.
  Bytes again = Crypto::EncryptCatalog(plaintext, master_, 4, "1.0");
  auto opened = Crypto::DecryptCatalog(container, master_, 4, "1.0");
  Bytes forged = container;
  forged.back() ^= 1;
  // The forged tag fails after the key has been derived, so this covers the wiping on the error
  // path. The call below fails on the epoch instead.
  EXPECT_THROW(Crypto::DecryptCatalog(forged, master_, 4, "1.0"), host::CryptographicException);
  EXPECT_THROW(Crypto::DecryptCatalog(container, master_, 5, "1.0"), host::InvalidDataException);
  EXPECT_EQ(Stop(), 0);
  // Compared after Stop(), because Plain() makes an unwiped copy of the plaintext that is freed at
  // the end of this statement.
  EXPECT_EQ(Plain(opened), plaintext);
}

TEST_F(WipeTest, StreamWipesEachReplacedChunkAndEverythingOnClose) {
  const std::int32_t chunk = 4096;
  const Bytes plaintext = RandomBytes(rng_, 3 * chunk);
  auto header = Crypto::CreateBundleHeader(9, "1.0", chunk, 3, plaintext.size());
  const auto key = Crypto::DeriveKey(master_, "bundle", 9);
  Bytes container(header.HeaderBytes().begin(), header.HeaderBytes().end());
  for (int i = 0; i < 3; ++i) {
    const Bytes c = Crypto::EncryptBundleChunk(
        key, header, i, std::span(plaintext).subspan(std::size_t(i) * chunk, chunk));
    container.insert(container.end(), c.begin(), c.end());
  }
  WatchKey(key);
  // Only the first key-stream block of chunk 0 is watched. Its ciphertext follows the header of 42
  // + 3 bytes directly.
  Watch(KeyStream(plaintext, std::span(container).subspan(header.HeaderLength())));
  // One needle for the start of each chunk, so a hit shows whichever chunk was left behind,
  // including the last one, whose tag is broken below.
  for (int i = 0; i < 3; ++i) Watch(std::span(plaintext).subspan(std::size_t(i) * chunk));
  // Receives decrypted bytes, so it is allocated before Start() and freed after Stop(). Declared
  // inside the watched scope it would be counted as a leak itself.
  Bytes buffer(chunk);
  container[container.size() - 1] ^= 1;  // the last chunk fails

  Start();
  {
    // The inner scope destroys the stream, and with it its key and chunk buffer, while the watch
    // is still on.
    EncryptedAssetBundleReadStream stream(std::make_unique<host::MemoryStream>(container), master_,
                                          9, "1.0");
    EXPECT_EQ(stream.Read(buffer), std::size_t(chunk));
    EXPECT_EQ(stream.Read(buffer), std::size_t(chunk));
    // The tag of the third chunk was altered, so nothing from it may be delivered, and what
    // decryption had produced must be wiped.
    EXPECT_THROW(stream.Read(buffer), host::CryptographicException);
    // Going back after the failure shows that the stream remains usable and that chunk 0 is
    // decrypted anew.
    stream.SetPosition(0);
    EXPECT_EQ(stream.Read(buffer), std::size_t(chunk));
  }
  {
    // Opened and closed without a read, so that the key is seen to be wiped even when no chunk was
    // loaded.
    EncryptedAssetBundleReadStream unread(std::make_unique<host::MemoryStream>(container), master_,
                                          9, "1.0");
  }
  // A constructor that throws gets no destructor call, so this covers cleanup when the 31-byte key
  // is refused.
  EXPECT_THROW(EncryptedAssetBundleReadStream(std::make_unique<host::MemoryStream>(container),
                                              Bytes(31), 9, "1.0"),
               host::ArgumentException);
  EXPECT_EQ(Stop(), 0);
}

}  // namespace
}  // namespace corvane::security
