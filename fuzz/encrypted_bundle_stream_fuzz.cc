// EncryptedAssetBundleReadStream over a container under the fixed key, read and seeked as the
// input says. The input is either a container of its own (raw) or the recipe of one that the
// system's writer makes and the input then damages (built), so the reads reach real chunks.
// Reads of undamaged chunks give the plaintext; a damaged chunk fails with
// CryptographicException or EndOfStreamException and marks the stream; seeks land in
// [0, Length] or raise IOException without moving.
//
// Input: u8 mode (bit 0: raw), then
//   raw:   u16 container length, the container;
//   built: u16 plain length (1 to 1024), u8 chunk size, u8 version length, version, u8 damage
//   count,
//          per damage u16 offset and u8 xor mask (offset 0xffff: cut the container there);
// then operations until the input ends: u8 op, i16 argument
//   (0 read, 1..3 seek from begin/current/end, 4 set position, 5 seek from a bad origin).
#include <algorithm>
#include <memory>
#include <set>

#include "fuzz/fixed_key.h"
#include "host/errors.h"
#include "host/stream.h"
#include "security/encrypted_asset_bundle_read_stream.h"

namespace {

using corvane::fuzz::Bytes;
using corvane::security::EncryptedAssetBundleReadStream;
using Crypto = corvane::security::ResourceSecurityCrypto;
namespace host = corvane::host;

constexpr std::int32_t kEpoch = 7;
constexpr std::uint8_t kNonce[Crypto::NonceSize] = {3, 1, 4, 1, 5, 9, 2, 6, 0, 0, 0, 0};

std::uint8_t PlainByte(std::int64_t at) { return static_cast<std::uint8_t>(at * 131 + 17); }

// The container packaging writes: header, then each chunk in order; `version` becomes the
// header's version.
Bytes BuildContainer(std::int64_t plain_length, std::int32_t chunk_size, std::string& version) {
  const auto count = static_cast<std::int32_t>((plain_length + chunk_size - 1) / chunk_size);
  const auto header =
      Crypto::CreateBundleHeaderForTest(kEpoch, version, chunk_size, count, plain_length, kNonce);
  version = header.ResourceVersion();
  const auto key =
      Crypto::DeriveKey(corvane::fuzz::FixedMasterKey(), Crypto::BundlePurpose, kEpoch);
  Bytes container(header.HeaderBytes().begin(), header.HeaderBytes().end());
  for (std::int32_t i = 0; i < count; ++i) {
    Bytes plain(static_cast<std::size_t>(Crypto::GetChunkPlainLength(header, i)));
    for (std::size_t k = 0; k < plain.size(); ++k)
      plain[k] = PlainByte(std::int64_t{i} * chunk_size + static_cast<std::int64_t>(k));
    const Bytes chunk = Crypto::EncryptBundleChunk(key, header, i, plain);
    container.insert(container.end(), chunk.begin(), chunk.end());
  }
  return container;
}

void AddOp(host::bytes::ByteWriter& w, std::uint8_t op, std::int16_t arg) {
  w.WriteU8(op);
  w.WriteLe<std::int16_t>(arg);
}

void Seeds(corvane::fuzz::Seeds& out) {
  {  // built, undamaged: reads across chunks, seeks of every kind
    host::bytes::ByteWriter w;
    w.WriteU8(0);
    w.WriteLe<std::uint16_t>(1000);
    w.WriteU8(64);
    w.WriteU8(5);
    w.WriteText("1.0.0");
    w.WriteU8(0);
    AddOp(w, 0, 100);
    AddOp(w, 1, 900);
    AddOp(w, 0, 200);
    AddOp(w, 3, -64);
    AddOp(w, 2, -500);
    AddOp(w, 0, 1);
    AddOp(w, 1, -1);
    AddOp(w, 3, 1);
    AddOp(w, 4, 64);
    AddOp(w, 5, 0);
    AddOp(w, 0, 32767);
    out.Add("built-reads-and-seeks", w.Take());
  }
  {  // built, one chunk damaged, one cut short
    host::bytes::ByteWriter w;
    w.WriteU8(0);
    w.WriteLe<std::uint16_t>(300);
    w.WriteU8(100);
    w.WriteU8(5);
    w.WriteText("1.0.0");
    w.WriteU8(2);
    w.WriteLe<std::uint16_t>(200);
    w.WriteU8(0x10);
    w.WriteLe<std::uint16_t>(0xffff);
    w.WriteU8(0);
    AddOp(w, 0, 50);
    AddOp(w, 1, 150);
    AddOp(w, 0, 50);
    AddOp(w, 1, 0);
    AddOp(w, 0, 300);
    out.Add("built-damaged", w.Take());
  }
  {  // raw: a whole container
    std::string version = "1.0.0-hotfix";
    const Bytes container = BuildContainer(70, 32, version);
    host::bytes::ByteWriter w;
    w.WriteU8(1);
    w.WriteLe<std::uint16_t>(static_cast<std::uint16_t>(container.size()));
    w.WriteBytes(container);
    AddOp(w, 0, 70);
    AddOp(w, 3, -5);
    AddOp(w, 0, 10);
    out.Add("raw-container", w.Take());
  }
}

const std::vector<std::string> kExpectedVersions = {"1.0.0", "", " 2.0"};

}  // namespace

CORVANE_FUZZ_TARGET(encrypted_bundle_stream, Seeds) {
  host::bytes::ByteReader in(data);
  const bool raw = (in.ReadU8() & 1) != 0;
  Bytes container;
  std::int64_t plain_length = 0;
  std::int32_t chunk_size = 0;
  std::string version;
  // Chunks whose bytes were changed or cut; -1 stands for the header.
  std::set<std::int64_t> damaged;
  if (raw) {
    const auto bytes = in.ReadBytes(in.ReadLe<std::uint16_t>());
    container.assign(bytes.begin(), bytes.end());
  } else {
    plain_length = 1 + in.ReadLe<std::uint16_t>() % 1024;
    chunk_size = 1 + in.ReadU8();
    version = in.ReadText(in.ReadU8());
    if (in.Failed()) return;
    try {
      container = BuildContainer(plain_length, chunk_size, version);
    } catch (const host::ArgumentException&) {
      return;  // a version the writer refuses
    }
    const std::int64_t chunk_count = (plain_length + chunk_size - 1) / chunk_size;
    const std::int64_t header_length = static_cast<std::int64_t>(container.size()) - plain_length -
                                       chunk_count * std::int64_t{Crypto::TagSize};
    auto chunk_of = [&](std::int64_t offset) {
      return offset < header_length ? -1
                                    : (offset - header_length) / (chunk_size + Crypto::TagSize);
    };
    const Bytes original = container;
    for (int damages = in.ReadU8() % 8; damages > 0 && !in.Failed(); --damages) {
      const auto offset = in.ReadLe<std::uint16_t>();
      const auto mask = in.ReadU8();
      if (offset == 0xffff) {
        const auto cut = container.size() / 2 + mask;
        if (cut < container.size()) container.resize(cut);
      } else if (offset < container.size()) {
        container[offset] ^= mask;
      }
    }
    // What differs in the end (the same change made twice undoes itself), and what is cut off.
    for (std::size_t at = 0; at < container.size(); ++at)
      if (container[at] != original[at]) damaged.insert(chunk_of(static_cast<std::int64_t>(at)));
    if (container.size() < original.size()) {
      for (std::int64_t c = chunk_of(static_cast<std::int64_t>(container.size())); c < chunk_count;
           ++c)
        damaged.insert(c);
    }
  }
  // Built with an intact header: every byte read is known.
  const bool model = !raw && !damaged.contains(-1);

  std::unique_ptr<EncryptedAssetBundleReadStream> stream;
  try {
    stream = std::make_unique<EncryptedAssetBundleReadStream>(
        std::make_unique<host::MemoryStream>(std::move(container)), corvane::fuzz::FixedMasterKey(),
        kEpoch, kExpectedVersions);
  } catch (const host::InvalidDataException&) {
    FUZZ_CHECK(!model || !EncryptedAssetBundleReadStream::IsCompatibleResourceVersion(
                             version, kExpectedVersions));
    return;
  } catch (const host::EndOfStreamException&) {
    FUZZ_CHECK(!model);
    return;
  } catch (const host::OverflowException&) {
    FUZZ_CHECK(!model);
    return;
  }
  if (model) {
    FUZZ_CHECK(stream->Length() == plain_length);
  } else {
    plain_length = stream->Length();
    chunk_size = 0;
  }
  std::int64_t position = 0;
  bool failed = false;
  std::vector<std::uint8_t> buffer;
  while (in.Remaining() >= 3) {
    const std::uint8_t op = in.ReadU8() % 6;
    const std::int16_t arg = in.ReadLe<std::int16_t>();
    if (op == 0) {
      buffer.assign(static_cast<std::size_t>(arg < 0 ? -arg : arg), 0);
      std::size_t got = 0;
      bool read_failed = false;
      try {
        got = stream->Read(buffer);
      } catch (const host::CryptographicException&) {
        read_failed = true;
      } catch (const host::EndOfStreamException&) {
        read_failed = true;
      }
      if (read_failed) {
        // Stops at the start of the chunk that failed, after copying the ones before it.
        failed = true;
        FUZZ_CHECK(stream->ChunkAuthenticationFailed());
        const std::int64_t at = stream->Position();
        FUZZ_CHECK(at >= position && at < plain_length);
        if (model) {
          FUZZ_CHECK(at == position || at % chunk_size == 0);
          FUZZ_CHECK(damaged.contains(at / chunk_size));
        }
        position = at;
        continue;
      }
      const std::int64_t expected =
          std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), plain_length - position);
      FUZZ_CHECK(static_cast<std::int64_t>(got) == expected);
      // A damaged header is bound into every chunk: nothing can be read under it.
      FUZZ_CHECK(raw || model || got == 0);
      if (model) {
        for (std::size_t k = 0; k < got; ++k)
          FUZZ_CHECK(buffer[k] == PlainByte(position + static_cast<std::int64_t>(k)));
        // Every chunk the bytes came from is undamaged.
        const auto end = position + static_cast<std::int64_t>(got);
        for (std::int64_t c = position / chunk_size; got > 0 && c * chunk_size < end; ++c)
          FUZZ_CHECK(!damaged.contains(c));
      }
      position += static_cast<std::int64_t>(got);
      FUZZ_CHECK(stream->Position() == position);
      continue;
    }
    if (op == 5) {
      bool refused = false;
      try {
        stream->Seek(arg, static_cast<host::SeekOrigin>(3 + (arg & 7)));
      } catch (const host::ArgumentOutOfRangeException&) {
        refused = true;
      }
      FUZZ_CHECK(refused && stream->Position() == position);
      continue;
    }
    const std::int64_t base = op == 2 ? position : op == 3 ? plain_length : 0;
    const std::int64_t target = base + arg;
    try {
      std::int64_t now;
      if (op == 4) {
        stream->SetPosition(arg);
        now = stream->Position();
      } else {
        now = stream->Seek(arg, static_cast<host::SeekOrigin>(op - 1));
      }
      FUZZ_CHECK(target >= 0 && target <= plain_length && now == target);
      position = target;
    } catch (const host::IOException&) {
      FUZZ_CHECK(target < 0 || target > plain_length);
    }
    FUZZ_CHECK(stream->Position() == position);
  }
  FUZZ_CHECK(failed || !stream->ChunkAuthenticationFailed());
  stream->Dispose();
  bool disposed = false;
  try {
    stream->Read(buffer);
  } catch (const host::ObjectDisposedException&) {
    disposed = true;
  }
  FUZZ_CHECK(disposed && stream->Position() == position);
}
