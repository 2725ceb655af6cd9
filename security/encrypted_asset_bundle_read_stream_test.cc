/*
 * Runs the decrypting bundle stream against containers built in memory and checks plaintext,
 * positions, error texts and the traffic on the source. The fixture encrypts random plaintext into
 * a header followed by consecutive chunks, then opens a stream over a source that may shorten or
 * fail its reads. That source writes to a log owned by the fixture, which is how the tests see
 * caching (bytes read) and closing (dispose count) from outside the stream. A stream test calls
 * Make first, may edit the container before opening it, and compares reads with the plaintext Make
 * kept. A table test covers the static version match on its own.
 */
#include "security/encrypted_asset_bundle_read_stream.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/errors.h"
#include "security/test_support.h"

namespace corvane::security {
namespace {

using test::ErrorOf;
using Bytes = std::vector<std::uint8_t>;
using Crypto = ResourceSecurityCrypto;
using Versions = std::vector<std::string>;

constexpr std::int32_t kEpoch = 7;

// What the stream did to its source.
struct SourceLog {
  int disposed = 0;
  // Header and chunk bytes delivered, tags included; the difference between two values tells a
  // cached chunk from a fetched one.
  std::int64_t bytes_read = 0;
};

// A container in memory that hands out at most `max_read` bytes a read and can fail reads.
class TestSource final : public host::Stream {
 public:
  // `log` is borrowed and must outlive the source. A `fail_from` below zero turns failures off,
  // and SIZE_MAX as `max_read` leaves reads uncapped.
  TestSource(Bytes bytes, SourceLog* log, std::size_t max_read, std::int64_t fail_from)
      : inner_(std::move(bytes)), log_(log), max_read_(max_read), fail_from_(fail_from) {}
  ~TestSource() override { Dispose(); }

  bool CanRead() const override { return inner_.CanRead(); }
  bool CanSeek() const override { return inner_.CanSeek(); }
  bool CanWrite() const override { return false; }
  std::int64_t Length() const override { return inner_.Length(); }
  std::int64_t Position() const override { return inner_.Position(); }
  void SetPosition(std::int64_t position) override { inner_.SetPosition(position); }
  std::int64_t Seek(std::int64_t offset, host::SeekOrigin origin) override {
    return inner_.Seek(offset, origin);
  }
  std::size_t Read(std::span<std::uint8_t> buffer) override {
    // Only the start of a read is compared, so a read that starts before `fail_from` passes even
    // if it runs beyond it. With `fail_from` at ChunkOffset(3), chunks 0 to 2 load and the first
    // read of chunk 3 throws.
    if (fail_from_ >= 0 && inner_.Position() >= fail_from_) throw host::IOException("read failed");
    const std::size_t n = inner_.Read(buffer.first(std::min(buffer.size(), max_read_)));
    log_->bytes_read += static_cast<std::int64_t>(n);
    return n;
  }
  // Counts the first call only. The destructor disposes too, so a source that is closed and then
  // destroyed still logs 1.
  void Dispose() noexcept override {
    if (disposed_) return;
    disposed_ = true;
    ++log_->disposed;
    inner_.Dispose();
  }

 private:
  host::MemoryStream inner_;
  SourceLog* log_;
  std::size_t max_read_;
  std::int64_t fail_from_;
  bool disposed_ = false;
};

// Holds one container at a time: each Make replaces the plaintext, the container and the sizes
// that ChunkOffset and ExpectReadAt work from.
class EncryptedAssetBundleReadStreamTest : public ::testing::Test {
 protected:
  // Writes a container the way packaging does: header, then each chunk in order.
  void Make(std::size_t plain_size, std::int32_t chunk_size, std::string_view version = "1.0.0") {
    plaintext_.resize(plain_size);
    for (auto& b : plaintext_) b = static_cast<std::uint8_t>(rng_());
    chunk_size_ = chunk_size;
    // Rounds up so that a partial last chunk counts: 49 bytes in chunks of 16 give (49 + 15) / 16
    // = 4.
    const auto count = static_cast<std::int32_t>((plain_size + chunk_size - 1) / chunk_size);
    const auto header = Crypto::CreateBundleHeader(kEpoch, version, chunk_size, count,
                                                   static_cast<std::int64_t>(plain_size));
    header_length_ = header.HeaderLength();
    const auto key = Crypto::DeriveKey(master_, Crypto::BundlePurpose, kEpoch);
    container_.assign(header.HeaderBytes().begin(), header.HeaderBytes().end());
    for (std::int32_t i = 0; i < count; ++i) {
      const std::size_t start = std::size_t(i) * chunk_size;
      // The last chunk carries only what is left: with 49 bytes in chunks of 16, chunk 3 starts at
      // 48 and holds 1 byte.
      const std::size_t length = std::min<std::size_t>(chunk_size, plain_size - start);
      // Chunk i must be encrypted with index i and this very header, because the stream is
      // expected to reject a chunk that moved or a header that changed.
      const Bytes chunk =
          Crypto::EncryptBundleChunk(key, header, i, std::span(plaintext_).subspan(start, length));
      container_.insert(container_.end(), chunk.begin(), chunk.end());
    }
  }

  std::unique_ptr<EncryptedAssetBundleReadStream> Open(const Bytes& container,
                                                       Versions versions = {"1.0.0"},
                                                       std::int32_t epoch = kEpoch,
                                                       std::size_t max_read = SIZE_MAX,
                                                       std::int64_t fail_from = -1) {
    // All sources share this log, so a stream from an earlier Open must be gone by now; otherwise
    // its disposal would be counted for the new one.
    log_ = {};
    return std::make_unique<EncryptedAssetBundleReadStream>(
        std::make_unique<TestSource>(container, &log_, max_read, fail_from), master_, epoch,
        std::move(versions));
  }

  // Reads `count` bytes at `position` and checks them against the plaintext.
  void ExpectReadAt(EncryptedAssetBundleReadStream& stream, std::int64_t position,
                    std::size_t count) {
    stream.SetPosition(position);
    Bytes buffer(count);
    // A failed ASSERT leaves this helper but not the calling test; here it keeps a short read from
    // being compared as if the buffer were full.
    ASSERT_EQ(stream.Read(buffer), count);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), plaintext_.begin() + position));
    EXPECT_EQ(stream.Position(), position + std::int64_t(count));
  }

  // Each stored chunk is its ciphertext plus a 16-byte tag. Only the last chunk can be shorter, so
  // the formula holds for every start: with 64-byte chunks, chunk 3 begins 240 bytes after the
  // header.
  std::int64_t ChunkOffset(int index) const {
    return header_length_ + std::int64_t(index) * (chunk_size_ + 16);
  }

  // Must stay declared before `master_`, whose initializer draws from it, since members are
  // initialized in declaration order. The fixed seed makes key and plaintext repeat from run to
  // run.
  std::mt19937 rng_{1234};
  Bytes master_ = [this] {
    Bytes key(32);
    for (auto& b : key) b = static_cast<std::uint8_t>(rng_());
    return key;
  }();
  Bytes plaintext_;
  Bytes container_;
  std::int32_t chunk_size_ = 0;
  std::int32_t header_length_ = 0;
  SourceLog log_;
};

TEST_F(EncryptedAssetBundleReadStreamTest, SequentialReadsDecryptEveryChunkOnce) {
  // Covers a lone short chunk, an exact multiple (48 = 3 x 16), one byte over it (49), and partial
  // last chunks after larger ones: 1000 = 15 x 64 + 40 and 4101 = 4096 + 5.
  struct Layout {
    std::size_t plain;
    std::int32_t chunk;
  } layouts[] = {{1, 16}, {48, 16}, {49, 16}, {1000, 64}, {4101, 4096}};
  for (const auto& layout : layouts) {
    Make(layout.plain, layout.chunk);
    const std::size_t chunks = (layout.plain + layout.chunk - 1) / layout.chunk;
    // Encryption adds 16 bytes a chunk and nothing else: 49 bytes in chunks of 16 take 49 + 4 x 16
    // = 113 bytes after the header.
    ASSERT_EQ(container_.size(), header_length_ + layout.plain + 16 * chunks);
    for (std::size_t read_size : {std::size_t{1}, std::size_t{7}, std::size_t(layout.chunk),
                                  std::size_t(layout.chunk) + 1, std::size_t{65536}}) {
      // At 5 bytes a source read even a 16-byte tag needs several reads, so the stream has to loop
      // until a chunk is complete.
      for (std::size_t max_read : {SIZE_MAX, std::size_t{5}}) {
        SCOPED_TRACE(std::to_string(layout.plain) + "/" + std::to_string(layout.chunk) + " read " +
                     std::to_string(read_size) + " source " + std::to_string(max_read));
        auto stream = Open(container_, {"1.0.0"}, kEpoch, max_read);
        EXPECT_EQ(stream->Length(), std::int64_t(layout.plain));
        Bytes all, buffer(read_size);
        while (std::size_t n = stream->Read(buffer)) {
          // Never short before the end.
          EXPECT_EQ(n, std::min(read_size, layout.plain - all.size()));
          all.insert(all.end(), buffer.begin(), buffer.begin() + n);
        }
        EXPECT_EQ(all, plaintext_);
        // Open resets the log before the stream is built, so the header is in this total. Equality
        // means no chunk was fetched twice, even when the caller took one byte at a time.
        EXPECT_EQ(log_.bytes_read, std::int64_t(container_.size()));
        EXPECT_FALSE(stream->ChunkAuthenticationFailed());
      }
    }
  }
}

TEST_F(EncryptedAssetBundleReadStreamTest, ReadsCrossChunksAndSeeksReadNothing) {
  Make(640, 64);
  auto stream = Open(container_);
  const std::int64_t after_header = log_.bytes_read;
  EXPECT_EQ(stream->Seek(0, host::SeekOrigin::End), 640);
  EXPECT_EQ(stream->Seek(-3, host::SeekOrigin::Current), 637);
  EXPECT_EQ(stream->Seek(5, host::SeekOrigin::Begin), 5);
  EXPECT_EQ(log_.bytes_read, after_header);

  ExpectReadAt(*stream, 60, 10);  // 4 bytes of chunk 0, 6 of chunk 1
  ExpectReadAt(*stream, 70, 20);  // inside the cached chunk 1
  // Bytes 60 to 69 need chunks 0 and 1, and bytes 70 to 89 lie within chunk 1 (64 to 127), so two
  // fetches of 80 bytes serve both reads.
  EXPECT_EQ(log_.bytes_read, after_header + 2 * (64 + 16));

  // The end itself is a valid position where reads return 0; one byte further, 641, is refused
  // below.
  stream->SetPosition(640);
  Bytes buffer(10);
  EXPECT_EQ(stream->Read(buffer), 0u);
  EXPECT_EQ(stream->Read({}), 0u);
  ExpectReadAt(*stream, 630, 10);

  const std::string range =
      "IOException: Encrypted AssetBundle stream seek is outside the plaintext range.";
  EXPECT_EQ(ErrorOf([&] { stream->Seek(1, host::SeekOrigin::End); }), range);
  EXPECT_EQ(ErrorOf([&] { stream->Seek(-1, host::SeekOrigin::Begin); }), range);
  EXPECT_EQ(ErrorOf([&] { stream->SetPosition(641); }), range);
  // The position is 640, so a plain signed 64-bit addition would overflow; the stream has to
  // report the range error instead of wrapping to a negative target.
  EXPECT_EQ(ErrorOf([&] { stream->Seek(INT64_MAX, host::SeekOrigin::Current); }), range);
  EXPECT_EQ(ErrorOf([&] { stream->Seek(0, static_cast<host::SeekOrigin>(3)); }),
            "ArgumentOutOfRangeException: Specified argument was out of the range of valid "
            "values. (Parameter 'origin')");
  // Refused seeks leave the position where the read of bytes 630 to 639 put it.
  EXPECT_EQ(stream->Position(), 640);
}

TEST_F(EncryptedAssetBundleReadStreamTest, TamperedContainers) {
  Make(640, 64);  // ten chunks of 64 bytes
  // The base nonce is the last 12 bytes of the header, so its rows count back from `h`.
  const std::int64_t h = header_length_;
  const std::string profile =
      "InvalidDataException: Encrypted AssetBundle profile metadata does not match the Bundle "
      "header.";
  const std::string auth = "CryptographicException: Encrypted resource authentication failed.";
  // Edits a copy, which keeps the cases independent. The chunk size row turns 64 into 65: 640
  // bytes still need ten chunks, so the header opens and only authentication catches it. The chunk
  // count row turns 10 into 8, which contradicts the other sizes and fails at opening.
  auto edit = [&](std::function<void(Bytes&)> change) {
    Bytes c = container_;
    change(c);
    return c;
  };
  // A case with an `open_error` ends at construction, so its `failing_chunk` of 0 is never used.
  // Otherwise chunks are read in order up to the failing one.
  struct Case {
    const char* name;
    Bytes container;
    // Versions the caller accepts. Flipping the low bit of the last '0' in the header's "1.0.0"
    // gives "1.0.1"; listing that version gets past the version check, and chunk 0 then fails
    // authentication.
    Versions versions;
    std::int32_t epoch;
    std::string open_error;
    int failing_chunk;  // -1: every chunk reads
    std::string read_error;
  } cases[] = {
      {"untouched", container_, {"1.0.0"}, kEpoch, "", -1, ""},
      {"header epoch bit", edit([](Bytes& c) { c[6] ^= 1; }), {"1.0.0"}, kEpoch, profile, 0, ""},
      {"header format version",
       edit([](Bytes& c) { c[4] ^= 2; }),
       {"1.0.0"},
       kEpoch,
       "InvalidDataException: Encrypted resource header is invalid.",
       0,
       ""},
      {"header chunk size bit (still consistent)",
       edit([](Bytes& c) { c[10] ^= 1; }),
       {"1.0.0"},
       kEpoch,
       "",
       0,
       auth},
      {"header chunk count",
       edit([](Bytes& c) { c[14] ^= 2; }),
       {"1.0.0"},
       kEpoch,
       "InvalidDataException: Encrypted bundle chunk count is invalid.",
       0,
       ""},
      {"header version text, not accepted",
       edit([](Bytes& c) { c[34] ^= 1; }),
       {"1.0.0"},
       kEpoch,
       profile,
       0,
       ""},
      {"header version text, accepted",
       edit([](Bytes& c) { c[34] ^= 1; }),
       {"1.0.1"},
       kEpoch,
       "",
       0,
       auth},
      {"base nonce byte 0",
       edit([&](Bytes& c) { c[h - 12] ^= 1; }),
       {"1.0.0"},
       kEpoch,
       "",
       0,
       auth},
      {"base nonce byte 8 (header only)",
       edit([&](Bytes& c) { c[h - 4] ^= 1; }),
       {"1.0.0"},
       kEpoch,
       "",
       0,
       auth},
      {"chunk 5 ciphertext bit",
       edit([&](Bytes& c) { c[ChunkOffset(5) + 10] ^= 4; }),
       {"1.0.0"},
       kEpoch,
       "",
       5,
       auth},
      {"chunk 5 tag bit",
       edit([&](Bytes& c) { c[ChunkOffset(5) + 64 + 15] ^= 0x80; }),
       {"1.0.0"},
       kEpoch,
       "",
       5,
       auth},
      {"chunks 3 and 4 swapped",
       edit([&](Bytes& c) {
         // Both 80-byte chunks stay intact with their own tags and only trade places, so the
         // failure at chunk 3 shows that a chunk is bound to its index.
         std::swap_ranges(c.begin() + ChunkOffset(3), c.begin() + ChunkOffset(4),
                          c.begin() + ChunkOffset(4));
       }),
       {"1.0.0"},
       kEpoch,
       "",
       3,
       auth},
      {"truncated by one byte",
       edit([](Bytes& c) { c.pop_back(); }),
       {"1.0.0"},
       kEpoch,
       "",
       9,
       "EndOfStreamException: Encrypted AssetBundle chunk is truncated."},
      {"cut after chunk 6",
       edit([&](Bytes& c) { c.resize(ChunkOffset(7)); }),
       {"1.0.0"},
       kEpoch,
       "",
       7,
       "EndOfStreamException: Encrypted AssetBundle chunk is truncated."},
      // The file layer compares the length with the layout; the stream never reads past it.
      {"one trailing byte", edit([](Bytes& c) { c.push_back(0); }), {"1.0.0"}, kEpoch, "", -1, ""},
      {"wrong epoch", container_, {"1.0.0"}, kEpoch + 1, profile, 0, ""},
      {"wrong version list", container_, {"2.0.0", "1.0"}, kEpoch, profile, 0, ""},
      {"empty version list", container_, {}, kEpoch, profile, 0, ""},
      {"blank versions only", container_, {"", "  "}, kEpoch, profile, 0, ""},
      {"later entry accepted", container_, {"", "0.9.9", "1.0.0-patch"}, kEpoch, "", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<EncryptedAssetBundleReadStream> stream;
    // An empty `open_error` means that construction must not throw; after a throw `stream` stays
    // null.
    EXPECT_EQ(ErrorOf([&] { stream = Open(c.container, c.versions, c.epoch); }), c.open_error);
    if (!c.open_error.empty()) {
      EXPECT_EQ(log_.disposed, 1) << "the source must be closed";
      continue;
    }
    for (int chunk = 0; chunk < 10; ++chunk) {
      if (chunk == c.failing_chunk) {
        stream->SetPosition(chunk * 64);
        Bytes buffer(64);
        EXPECT_EQ(ErrorOf([&] { stream->Read(buffer); }), c.read_error);
        EXPECT_TRUE(stream->ChunkAuthenticationFailed());
        break;
      }
      ExpectReadAt(*stream, chunk * 64, 64);
    }
    EXPECT_EQ(stream->ChunkAuthenticationFailed(), c.failing_chunk >= 0);
    // Chunk 2 is read again below, so the failing chunk has to come after it.
    if (c.failing_chunk > 2) {
      ExpectReadAt(*stream, 2 * 64, 64);                 // earlier chunks still read
      EXPECT_TRUE(stream->ChunkAuthenticationFailed());  // and the flag stays
    }
    stream.reset();
    EXPECT_EQ(log_.disposed, 1);
  }
}

TEST_F(EncryptedAssetBundleReadStreamTest, FailedReadKeepsWhatItCopiedAndTheCachedChunk) {
  Make(640, 64);
  container_[ChunkOffset(5) + 1] ^= 1;
  auto stream = Open(container_);
  // Position 266 leaves 54 bytes of chunk 4 (266 to 319), so a 128-byte read has to go on into the
  // damaged chunk 5.
  stream->SetPosition(4 * 64 + 10);
  // The fill value shows whether anything past the 54 copied bytes was written.
  Bytes buffer(128, 0xEE);
  EXPECT_THROW(stream->Read(buffer), host::CryptographicException);
  // 54 bytes of chunk 4 were copied and the position moved past them only.
  EXPECT_EQ(stream->Position(), 5 * 64);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 54, plaintext_.begin() + 4 * 64 + 10));
  EXPECT_EQ(buffer[54], 0xEE);
  // Chunk 4 is still the cached one: reading it again costs no source read.
  const std::int64_t read_before = log_.bytes_read;
  ExpectReadAt(*stream, 4 * 64, 64);
  EXPECT_EQ(log_.bytes_read, read_before);
}

TEST_F(EncryptedAssetBundleReadStreamTest, SourceErrorsFailTheChunkOnly) {
  Make(640, 64);
  auto stream = Open(container_, {"1.0.0"}, kEpoch, SIZE_MAX, ChunkOffset(3));
  ExpectReadAt(*stream, 0, 3 * 64);
  stream->SetPosition(3 * 64);
  Bytes buffer(64);
  EXPECT_EQ(ErrorOf([&] { stream->Read(buffer); }), "IOException: read failed");
  // The flag also reports source read errors, not just tags that do not match.
  EXPECT_TRUE(stream->ChunkAuthenticationFailed());
  EXPECT_EQ(stream->Position(), 3 * 64);
  // Chunk 1 lies before the failing offset and must stay readable after the error.
  ExpectReadAt(*stream, 64, 64);
}

TEST_F(EncryptedAssetBundleReadStreamTest, FailedConstructionClosesTheSource) {
  Make(100, 64);
  EXPECT_EQ(ErrorOf([&] { EncryptedAssetBundleReadStream(nullptr, master_, kEpoch, "1.0.0"); }),
            "ArgumentNullException: Value cannot be null. (Parameter 'source')");
  struct Case {
    const char* name;
    Bytes container;
    Bytes master;
    std::string error;
  } cases[] = {
      {"short master key", container_, Bytes(31),
       "ArgumentException: Resource security master key must be 32 bytes. (Parameter "
       "'masterKey')"},
      {"cut header", Bytes(container_.begin(), container_.begin() + 10), master_,
       "EndOfStreamException: Encrypted resource header is truncated."},
      {"not a bundle", Bytes(64, 'x'), master_,
       "InvalidDataException: Encrypted bundle magic is invalid."},
  };
  for (const auto& c : cases) {
    log_ = {};
    EXPECT_EQ(ErrorOf([&] {
                EncryptedAssetBundleReadStream(
                    std::make_unique<TestSource>(c.container, &log_, SIZE_MAX, -1), c.master,
                    kEpoch, "1.0.0");
              }),
              c.error)
        << c.name;
    // The constructor already owned the source when it threw, so the caller has nothing left to
    // close.
    EXPECT_EQ(log_.disposed, 1) << c.name;
  }
  // The one-version constructor is the list constructor with one entry.
  log_ = {};
  EncryptedAssetBundleReadStream single(
      std::make_unique<TestSource>(container_, &log_, SIZE_MAX, -1), master_, kEpoch, "1.0.0");
  EXPECT_EQ(single.Length(), 100);
}

TEST_F(EncryptedAssetBundleReadStreamTest, CloseWipesAndRefusesFurtherUse) {
  Make(100, 64);
  auto stream = Open(container_);
  EXPECT_TRUE(stream->CanRead());
  EXPECT_TRUE(stream->CanSeek());
  EXPECT_FALSE(stream->CanWrite());
  stream->Flush();
  EXPECT_THROW(stream->Write(Bytes(1)), host::NotSupportedException);
  EXPECT_THROW(stream->SetLength(10), host::NotSupportedException);
  // Leaves the position at 90; Position and Length must keep answering after Dispose, unlike reads
  // and seeks.
  ExpectReadAt(*stream, 10, 80);

  stream->Dispose();
  stream->Dispose();
  EXPECT_EQ(log_.disposed, 1);
  EXPECT_FALSE(stream->CanRead());
  EXPECT_FALSE(stream->CanSeek());
  EXPECT_EQ(stream->Position(), 90);
  EXPECT_EQ(stream->Length(), 100);
  const std::string disposed =
      "ObjectDisposedException: Cannot access a disposed object. Object name: "
      "'EncryptedAssetBundleReadStream'.";
  Bytes buffer(4);
  EXPECT_EQ(ErrorOf([&] { stream->Read(buffer); }), disposed);
  // An open stream answers an empty read with 0, so the disposed check has to come before that
  // shortcut.
  EXPECT_EQ(ErrorOf([&] { stream->Read({}); }), disposed);
  EXPECT_EQ(ErrorOf([&] { stream->Seek(0, host::SeekOrigin::Begin); }), disposed);
  EXPECT_EQ(ErrorOf([&] { stream->SetPosition(0); }), disposed);
  stream.reset();
  EXPECT_EQ(log_.disposed, 1);
}

// A "-patch" suffix on either side is ignored, yet the match is no prefix test: "1.0.01" does not
// fit "1.0.0". Blank entries never match, not even a blank actual version, and spaces are not
// trimmed. One fitting entry anywhere in the list is enough.
TEST(EncryptedAssetBundleReadStreamVersionTest, IsCompatibleResourceVersion) {
  struct Case {
    const char* actual;
    Versions expected;
    bool compatible;
  } cases[] = {
      {"1.0.0", {"1.0.0"}, true},
      {"1.0.0-patch", {"1.0.0"}, true},
      {"1.0.0", {"1.0.0-patch"}, true},
      {"1.0.01", {"1.0.0"}, false},
      {"1.0.0", {}, false},
      {"1.0.0", {"", " "}, false},
      {"", {""}, false},
      {" ", {" "}, false},
      {"2.0.0", {"1.0.0", "2.0.0"}, true},
      {"1.0.0", {"1.0.0 "}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncryptedAssetBundleReadStream::IsCompatibleResourceVersion(c.actual, c.expected),
              c.compatible)
        << "'" << c.actual << "'";
  }
}

}  // namespace
}  // namespace corvane::security
