// The encrypted catalog container: a refusal is InvalidDataException (structure, header),
// OverflowException (a length past the platform's arrays) or CryptographicException
// (authentication); an accepted container is exactly what re-encrypting its plaintext under its
// own header gives, and it is accepted again when its own epoch and version are expected.
#include <cstring>

#include "fuzz/fixed_key.h"
#include "host/errors.h"
#include "host/text.h"

namespace {

using corvane::fuzz::Bytes;
using Crypto = corvane::security::ResourceSecurityCrypto;
namespace host = corvane::host;

void Seeds(corvane::fuzz::Seeds& out) {
  const auto key = corvane::fuzz::FixedMasterKey();
  const std::string_view plain = R"({"locatorId":"MainContentCatalog","locations":[]})";
  out.Add("plain", Crypto::EncryptCatalog(corvane::fuzz::Seeds::ToBytes(plain), key, 7, "1.0.0"));
  out.Add("blank-version", Crypto::EncryptCatalog(corvane::fuzz::Seeds::ToBytes("x"), key, 1, ""));
  out.Add("hotfix", Crypto::EncryptCatalog(Bytes(300, 0x5a), key, 2147483647, "1.2.3-hotfix"));
  const std::uint8_t nonce[Crypto::NonceSize] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
  out.Add("non-utf8-version",
          corvane::fuzz::RawCatalogContainer(Bytes(33, 1), 3, "1.0\xff\xc0-\xed\xa0\x80", nonce));
  out.Add("untrimmed-version", corvane::fuzz::RawCatalogContainer(Bytes(1, 0), 5, " 2.0 ", nonce));
  Bytes truncated = Crypto::EncryptCatalog(Bytes(16, 2), key, 7, "1.0.0");
  truncated.resize(truncated.size() - 5);
  out.Add("truncated", truncated);
}

// Where the header's fields are; the container was accepted, so they are all there.
struct Header {
  std::int32_t key_epoch;
  std::string_view version_bytes;
  std::span<const std::uint8_t> nonce;
  std::size_t length;
};

Header ReadHeader(corvane::fuzz::Input data) {
  host::bytes::ByteReader reader(data);
  reader.Skip(6);
  Header header{};
  header.key_epoch = reader.ReadLe<std::int32_t>();
  reader.Skip(8);
  header.version_bytes = reader.ReadText(reader.ReadLe<std::uint32_t>());
  header.nonce = reader.ReadBytes(Crypto::NonceSize);
  FUZZ_CHECK(!reader.Failed());
  header.length = reader.Position();
  return header;
}

}  // namespace

CORVANE_FUZZ_TARGET(catalog_container, Seeds) {
  const auto key = corvane::fuzz::FixedMasterKey();
  host::crypto::SecureBytes plain;
  try {
    plain = Crypto::DecryptCatalog(data, key, 0, "");
  } catch (const host::InvalidDataException&) {
    return;
  } catch (const host::OverflowException&) {
    return;
  } catch (const host::CryptographicException&) {
    return;
  }
  const Header header = ReadHeader(data);
  FUZZ_CHECK(data.size() == header.length + plain.size() + Crypto::TagSize);

  // Re-encrypting under the container's own header and nonce gives its bytes back.
  Bytes again(data.size());
  std::memcpy(again.data(), data.data(), header.length);
  const auto derived = Crypto::DeriveKey(key, Crypto::CatalogPurpose, header.key_epoch);
  const std::span<std::uint8_t> out(again);
  corvane::security::AesGcmCompat::Encrypt(
      derived, header.nonce, plain, out.subspan(header.length, plain.size()),
      out.subspan(header.length + plain.size()), out.first(header.length));
  FUZZ_CHECK(std::equal(again.begin(), again.end(), data.begin()));

  // Its own epoch and version (as raw bytes, ill-formed or not) are accepted as expectations.
  const auto expected_version = header.version_bytes;
  FUZZ_CHECK(Crypto::DecryptCatalog(data, key, header.key_epoch, expected_version) == plain);
  // The system's writer makes a container of the same plaintext that reads back the same.
  const std::string decoded(host::text::Trim(host::text::ToValidUtf8(header.version_bytes)));
  const Bytes written = Crypto::EncryptCatalog(plain, key, header.key_epoch, decoded);
  FUZZ_CHECK(Crypto::DecryptCatalog(written, key, header.key_epoch, decoded) == plain);
}
