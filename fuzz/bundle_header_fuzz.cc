// The encrypted bundle header: a refusal is InvalidDataException, EndOfStreamException (a
// truncated header) or OverflowException, and leaves the stream where it was; an accepted
// header keeps its input bytes, and the system's writer makes the same bytes from its values.
#include "fuzz/fixed_key.h"
#include "host/errors.h"
#include "host/stream.h"
#include "host/text.h"

namespace {

using corvane::fuzz::Bytes;
using Crypto = corvane::security::ResourceSecurityCrypto;
namespace host = corvane::host;

constexpr std::uint8_t kNonce[Crypto::NonceSize] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};

Bytes HeaderBytes(std::int32_t epoch, std::string_view version, std::int32_t chunk_size,
                  std::int32_t count, std::int64_t length) {
  const auto header =
      Crypto::CreateBundleHeaderForTest(epoch, version, chunk_size, count, length, kNonce);
  return {header.HeaderBytes().begin(), header.HeaderBytes().end()};
}

void Seeds(corvane::fuzz::Seeds& out) {
  out.Add("one-chunk", HeaderBytes(7, "1.0.0", 1024, 1, 1000));
  out.Add("many-chunks", HeaderBytes(1, "1.2.3-hotfix", 16, 63, 1000));
  out.Add("largest-chunks", HeaderBytes(2147483647, "", Crypto::MaxBundleChunkSize, 32,
                                        std::int64_t{Crypto::MaxBundleChunkSize} * 32));
  out.Add("huge-plain-length", HeaderBytes(3, "v", Crypto::MaxBundleChunkSize, 2147483647,
                                           std::int64_t{Crypto::MaxBundleChunkSize} * 2147483647));
  Bytes long_version = HeaderBytes(5, std::string(Crypto::MaxResourceVersionBytes, 'v'), 1, 1, 1);
  out.Add("longest-version", long_version);
  Bytes non_utf8 = HeaderBytes(5, "1.0.0", 4, 1, 4);
  non_utf8[30 + 3] = 0xff;  // in the version text
  out.Add("non-utf8-version", non_utf8);
  Bytes with_body = HeaderBytes(7, "1.0.0", 8, 2, 9);
  with_body.resize(with_body.size() + 2 * (8 + Crypto::TagSize), 0xab);
  out.Add("with-chunks", with_body);
}

}  // namespace

CORVANE_FUZZ_TARGET(bundle_header, Seeds) {
  host::MemoryStream stream(Bytes(data.begin(), data.end()));
  // Reading starts where the stream is, not at 0.
  Crypto::BundleHeader header;
  try {
    header = Crypto::ReadBundleHeader(&stream);
  } catch (const host::InvalidDataException&) {
    FUZZ_CHECK(stream.Position() == 0);
    return;
  } catch (const host::EndOfStreamException&) {
    FUZZ_CHECK(stream.Position() == 0);
    return;
  } catch (const host::OverflowException&) {
    FUZZ_CHECK(stream.Position() == 0);
    return;
  }
  FUZZ_CHECK(stream.Position() == 0);
  const auto bytes = header.HeaderBytes();
  FUZZ_CHECK(bytes.size() <= data.size() && std::equal(bytes.begin(), bytes.end(), data.begin()));
  FUZZ_CHECK(header.KeyEpoch() > 0 && header.PlainLength() > 0 && header.ChunkSize() > 0);
  FUZZ_CHECK(host::text::IsValidUtf8(header.ResourceVersion()));
  const std::int64_t last = header.ChunkCount() - 1;
  FUZZ_CHECK(last * header.ChunkSize() < header.PlainLength());
  FUZZ_CHECK(Crypto::GetChunkPlainLength(header, header.ChunkCount() - 1) > 0);

  // Written again from its values, a header with a well-formed, trimmed version is the same bytes.
  const std::string& version = header.ResourceVersion();
  const std::string_view raw_version =
      corvane::fuzz::AsText(bytes.subspan(30, bytes.size() - 30 - Crypto::NonceSize));
  if (raw_version == version && host::text::Trim(version) == version) {
    const auto again = Crypto::CreateBundleHeaderForTest(header.KeyEpoch(), version,
                                                         header.ChunkSize(), header.ChunkCount(),
                                                         header.PlainLength(), header.Nonce());
    FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), again.HeaderBytes().begin(),
                          again.HeaderBytes().end()));
  }
}
