/*
 * Checks the number and byte-run helpers against byte patterns worked out by hand. A fixed
 * nine-byte sample is read in both orders and up to its end, a writer's output is fed back to a
 * reader, and numbers are stored and loaded at fixed places in a block. The stream tests use a
 * fake that gives short reads or a false count, which drives the refill loop and both of its
 * exceptions.
 */
#include "host/bytes/bytes.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "host/errors.h"

namespace corvane::host::bytes {
namespace {

// Rising values make a swapped order visible, and the last byte, 0xFF, has its top bit set to
// exercise sign handling.
constexpr std::uint8_t kSample[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF};

TEST(ByteReaderTest, ReadsBothByteOrders) {
  ByteReader le(kSample);
  EXPECT_EQ(le.ReadLe<std::uint16_t>(), 0x0201u);
  EXPECT_EQ(le.ReadLe<std::uint32_t>(), 0x06050403u);
  EXPECT_EQ(le.ReadU8(), 0x07u);
  // The last two bytes, 08 FF, form 0xFF08, which is -248 as a signed number. The reads take 2 + 4
  // + 1 + 2 bytes, exactly the nine available.
  EXPECT_EQ(le.ReadLe<std::int16_t>(), static_cast<std::int16_t>(0xFF08));
  EXPECT_FALSE(le.Failed());
  EXPECT_EQ(le.Remaining(), 0u);

  ByteReader be(kSample);
  EXPECT_EQ(be.ReadBe<std::uint64_t>(), 0x0102030405060708u);
  EXPECT_EQ(be.ReadBe<std::int8_t>(), -1);
  EXPECT_FALSE(be.Failed());

  ByteReader wide(kSample);
  EXPECT_EQ(wide.ReadLe<std::int64_t>(), 0x0807060504030201);
  EXPECT_EQ(wide.ReadText(1), "\xFF");
}

// Each case reads `before` bytes, then asks for `count`: reads that end exactly at the end
// succeed; one byte more, or a count that would overflow position + count, fails.
TEST(ByteReaderTest, BoundsAtTheEnd) {
  // Added to a position of 1 this wraps to 0, and `kMax - 6` added to 8 wraps to 1, so a check
  // that summed the two would accept both.
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  struct Case {
    const char* name;
    std::size_t before;
    std::size_t count;
    bool ok;
  } cases[] = {
      {"whole input", 0, sizeof kSample, true},
      {"exactly to the end", 5, 4, true},
      {"empty run at the end", 9, 0, true},
      {"one past the end", 5, 5, false},
      {"one past from the start", 0, sizeof kSample + 1, false},
      {"after the end", 9, 1, false},
      {"huge count", 0, kMax, false},
      {"count whose sum with the position wraps to zero", 1, kMax, false},
      {"count whose sum wraps to inside the input", 8, kMax - 6, false},
  };
  for (const Case& c : cases) {
    ByteReader reader(kSample);
    reader.Skip(c.before);
    ASSERT_FALSE(reader.Failed()) << c.name;
    const auto run = reader.ReadBytes(c.count);
    EXPECT_EQ(!reader.Failed(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(run.size(), c.count) << c.name;
      // The run points into the input itself, so its address is tested as well as its size.
      EXPECT_EQ(run.data(), kSample + c.before) << c.name;
      EXPECT_EQ(reader.Position(), c.before + c.count) << c.name;
    } else {
      EXPECT_TRUE(run.empty()) << c.name;
      // A failed read does not move the position, although the reader then reports nothing
      // remaining.
      EXPECT_EQ(reader.Position(), c.before) << c.name;
      EXPECT_EQ(reader.Remaining(), 0u) << c.name;
    }
  }

  // Numbers follow the same rule: the last full one reads, a wider one fails.
  ByteReader numbers{std::span(kSample).first(8)};
  numbers.Skip(4);
  EXPECT_EQ(numbers.ReadLe<std::uint32_t>(), 0x08070605u);
  EXPECT_FALSE(numbers.Failed());
  ByteReader short_input{std::span(kSample).first(7)};
  short_input.Skip(4);
  EXPECT_EQ(short_input.ReadBe<std::uint32_t>(), 0u);
  EXPECT_TRUE(short_input.Failed());
}

TEST(ByteReaderTest, FailureIsSticky) {
  ByteReader reader(kSample);
  EXPECT_EQ(reader.ReadLe<std::uint64_t>(), 0x0807060504030201u);
  // Eight of the nine bytes are used, so a two-byte read fails and yields zero, not a half-filled
  // number.
  EXPECT_EQ(reader.ReadLe<std::uint16_t>(), 0u);  // one byte left: fails
  // The byte still there is not handed out after the failure, whatever the width.
  EXPECT_EQ(reader.ReadU8(), 0u);
  EXPECT_TRUE(reader.ReadBytes(0).empty());
  EXPECT_EQ(reader.ReadText(1), "");
  EXPECT_TRUE(reader.Failed());

  // A field the caller finds out of range fails the reader the same way.
  ByteReader checked(kSample);
  // The first byte is 1, so the check rejects it and the next read gives 0 although eight bytes
  // are left.
  if (checked.ReadU8() != 0x02) checked.Fail();
  EXPECT_EQ(checked.ReadU8(), 0u);
  EXPECT_TRUE(checked.Failed());
  EXPECT_EQ(checked.Remaining(), 0u);
}

TEST(ByteWriterTest, WritesWhatTheReaderReads) {
  // The capacity is only a reservation: 27 bytes are written, so the buffer has to grow past it.
  ByteWriter writer(4);
  writer.WriteText("RS");
  writer.WriteU8(7);
  writer.WriteLe<std::int32_t>(-2);
  writer.WriteBe<std::uint16_t>(0xABCD);
  writer.WriteLe<std::uint64_t>(0x1122334455667788u);
  writer.WriteBe<std::int64_t>(std::numeric_limits<std::int64_t>::min());
  const std::uint8_t tail[] = {9, 8};
  writer.WriteBytes(tail);
  // Offsets follow from these widths: the text fills 0 and 1, the single byte is at 2, -2 starts
  // at 3 and 0xABCD at 7.
  EXPECT_EQ(writer.Size(), 2u + 1 + 4 + 2 + 8 + 8 + 2);
  EXPECT_EQ(writer.View()[3], 0xFE);  // -2, least significant byte first
  EXPECT_EQ(writer.View()[7], 0xAB);  // big-endian: most significant byte first

  // Kept in a named variable because the reader only views the bytes and needs them to outlive it.
  const std::vector<std::uint8_t> bytes = writer.Take();
  ByteReader reader(bytes);
  EXPECT_EQ(reader.ReadText(2), "RS");
  EXPECT_EQ(reader.ReadU8(), 7u);
  EXPECT_EQ(reader.ReadLe<std::int32_t>(), -2);
  EXPECT_EQ(reader.ReadBe<std::uint16_t>(), 0xABCDu);
  EXPECT_EQ(reader.ReadLe<std::uint64_t>(), 0x1122334455667788u);
  EXPECT_EQ(reader.ReadBe<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(reader.ReadBytes(2)[1], 8u);
  EXPECT_FALSE(reader.Failed());
  EXPECT_EQ(reader.Remaining(), 0u);
}

TEST(ByteWriterTest, FixedPlaceLoadsAndStores) {
  std::uint8_t block[12] = {};
  // Fills bytes 8 to 11 with 01 02 03 04. The extents are template arguments, so a span of the
  // wrong width does not compile.
  StoreBe<std::uint32_t>(std::span(block).subspan<8, 4>(), 0x01020304u);
  StoreLe<std::int32_t>(std::span(block).first<4>(), -1);
  EXPECT_EQ(block[8], 1u);
  EXPECT_EQ(block[11], 4u);
  EXPECT_EQ(block[3], 0xFFu);
  EXPECT_EQ(LoadBe<std::uint32_t>(std::span<const std::uint8_t>(block).subspan<8, 4>()),
            0x01020304u);
  // The same four bytes loaded in the opposite order give the reversed number.
  EXPECT_EQ(LoadLe<std::uint32_t>(std::span<const std::uint8_t>(block).subspan<8, 4>()),
            0x04030201u);
  EXPECT_EQ(LoadLe<std::int32_t>(std::span<const std::uint8_t>(block).first<4>()), -1);
}

// Hands out at most `step` bytes per read, or claims more than asked when told to.
class TrickleStream final : public Stream {
 public:
  TrickleStream(std::vector<std::uint8_t> bytes, std::size_t step, bool overclaim = false)
      : bytes_(std::move(bytes)), step_(step), overclaim_(overclaim) {}
  // `ReadExactly` calls nothing but `Read`; the other overrides are here to make the class
  // concrete.
  bool CanRead() const override { return true; }
  bool CanSeek() const override { return false; }
  bool CanWrite() const override { return false; }
  std::int64_t Length() const override { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t Position() const override { return static_cast<std::int64_t>(position_); }
  void SetPosition(std::int64_t) override {}
  std::int64_t Seek(std::int64_t, SeekOrigin) override { return 0; }
  void Dispose() noexcept override {}
  std::size_t Read(std::span<std::uint8_t> buffer) override {
    // Claims one byte too many without touching the buffer or the position.
    if (overclaim_) return buffer.size() + 1;
    // The smallest of the three limits wins; once the bytes are used up it is 0, which signals the
    // end.
    const std::size_t n = std::min({buffer.size(), step_, bytes_.size() - position_});
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), n, buffer.begin());
    position_ += n;
    return n;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t step_;
  bool overclaim_;
  std::size_t position_ = 0;
};

TEST(ReadExactlyTest, RepeatsShortReadsAndReportsTheEnd) {
  // At two bytes a read, the four-byte number needs two reads and the two-byte number one, which
  // leaves a single byte.
  TrickleStream stream({1, 2, 3, 4, 5, 6, 7}, 2);
  EXPECT_EQ(ReadLe<std::uint32_t>(stream), 0x04030201u);
  EXPECT_EQ(ReadBe<std::uint16_t>(stream), 0x0506u);
  std::uint8_t empty[1];
  // A request for nothing returns without reading, so the last byte is still there for the next
  // step.
  ReadExactly(stream, std::span(empty).first(0));
  try {
    std::uint8_t rest[2];
    // The first read delivers the 7 and the second returns 0, so the end is reported although half
    // the buffer was filled.
    ReadExactly(stream, rest);
    ADD_FAILURE() << "no error";
  } catch (const EndOfStreamException& e) {
    EXPECT_EQ(e.Message(), "Unable to read beyond the end of the stream.");
  }

  TrickleStream ended({}, 4);
  try {
    (void)ReadLe<std::uint8_t>(ended);
    ADD_FAILURE() << "no error";
  } catch (const EndOfStreamException&) {
  }
  TrickleStream named({1}, 4);
  std::uint8_t two[2];
  try {
    ReadExactly(named, two, "The header is truncated.");
    ADD_FAILURE() << "no error";
  } catch (const EndOfStreamException& e) {
    EXPECT_EQ(e.Message(), "The header is truncated.");
  }

  TrickleStream liar({1, 2}, 4, /*overclaim=*/true);
  // Asked for two bytes, the stream claims three.
  EXPECT_THROW(ReadExactly(liar, two), IOException);
}

}  // namespace
}  // namespace corvane::host::bytes
