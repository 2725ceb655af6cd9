/*
 * Pins down the buffer's contract with small hand-computed cases: byte order, bounds, growth
 * sizes, copying, framing, clearing and pooling. Most tests write, flip and then compare the
 * content or the cursor, and the refusal cases often check that a failed call moved nothing. The
 * pool tests share process-wide state and therefore run in a fixture that resets it around each
 * one. The last tests cover TypeConvertUtil, which converts integers in plain byte arrays in
 * either byte order.
 */
#include "network/byte_buffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/errors.h"
#include "network/errors.h"
#include "network/type_convert_util.h"

namespace corvane::network {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Takes a const reference so that the read-only view is used; the writable one would mark the
// whole array dirty and could hide a missing Touch from the clearing tests. The count must lie
// inside the array.
Bytes Content(const ByteBuffer& buffer) {
  return Bytes(buffer.Buffer().begin(), buffer.Buffer().begin() + buffer.Count());
}

// Appends at the cursor, so it expects a fresh buffer, and leaves it in reading mode with the
// cursor at 0.
void Fill(ByteBuffer& buffer, const Bytes& bytes) {
  buffer.WriteData(bytes, 0, static_cast<std::int32_t>(bytes.size()));
  buffer.Flip();
}

TEST(ByteBufferTest, StartsEmptyWithTheAskedCapacity) {
  ByteBuffer standard;
  EXPECT_EQ(standard.Buffer().size(), 1024u);
  ByteBuffer small(10);
  EXPECT_EQ(small.Buffer().size(), 10u);
  EXPECT_EQ(small.Count(), 0);
  EXPECT_EQ(small.Position(), 0);
  EXPECT_FALSE(small.HasRemaining());
  EXPECT_THROW(ByteBuffer(-1), host::ArgumentOutOfRangeException);
}

// The values take 1 + 2 + 4 + 8 + 4 = 19 bytes of the 32. The array holds all 64 bits of the long
// -1, so the loss of the top bit happens in the read, not in the write; the short keeps its sign.
TEST(ByteBufferTest, FixedSizeValuesRoundTripBigEndianWithTheTopBitDroppedOnRead) {
  ByteBuffer buffer(32);
  buffer.WriteByte(0xFF);
  buffer.WriteShort(-2);
  buffer.WriteInt(-1);
  buffer.WriteLong(-1);
  buffer.WriteInt(0x01020304);
  buffer.Flip();
  EXPECT_THAT(Content(buffer), ElementsAre(0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4));
  EXPECT_EQ(buffer.ReadByte(), 255);
  EXPECT_EQ(buffer.ReadShort(), -2);
  EXPECT_EQ(buffer.ReadInt(), 2147483647);
  EXPECT_EQ(buffer.ReadLong(), INT64_MAX);
  EXPECT_EQ(buffer.ReadInt(), 0x01020304);
  EXPECT_EQ(buffer.Remaining(), 0);
}

// The first case has only the top and the lowest bit set and reads as 1. In the second,
// 72623859790382856 is 0x0102030405060708, so a swap of the two 32-bit halves would show.
TEST(ByteBufferTest, ReadLongTakesEightBytesAsOneBigEndianNumber) {
  ByteBuffer top(64);
  Fill(top, {0x80, 0, 0, 0, 0, 0, 0, 1});
  EXPECT_EQ(top.ReadLong(), 1);
  ByteBuffer counting(64);
  Fill(counting, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(counting.ReadLong(), 72623859790382856);
}

// Each fixed-size access at the array's bounds: the last fitting position works, one further
// raises the index error without touching memory.
TEST(ByteBufferTest, FixedSizeAccessesAreBoundedByTheArray) {
  struct Case {
    std::string name;
    std::int32_t width;
    std::function<void(ByteBuffer&)> op;
  };
  const std::vector<Case> cases = {
      {"WriteByte", 1, [](ByteBuffer& b) { b.WriteByte(1); }},
      {"WriteShort", 2, [](ByteBuffer& b) { b.WriteShort(1); }},
      {"WriteInt", 4, [](ByteBuffer& b) { b.WriteInt(1); }},
      {"WriteLong", 8, [](ByteBuffer& b) { b.WriteLong(1); }},
      {"ReadByte", 1, [](ByteBuffer& b) { b.ReadByte(); }},
      {"ReadShort", 2, [](ByteBuffer& b) { b.ReadShort(); }},
      {"ReadInt", 4, [](ByteBuffer& b) { b.ReadInt(); }},
      {"ReadLong", 8, [](ByteBuffer& b) { b.ReadLong(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteBuffer buffer(16);
    // For a width of 8 the last fitting cursor is 8, ending exactly at 16; from 9 the access would
    // need index 16 and is refused.
    buffer.Position(16 - c.width);
    EXPECT_NO_THROW(c.op(buffer));
    EXPECT_EQ(buffer.Position(), 16);
    buffer.Position(16 - c.width + 1);
    EXPECT_THROW(c.op(buffer), IndexOutOfRangeException);
    // The refused access must leave the cursor where it was, so a caller can recover.
    EXPECT_EQ(buffer.Position(), 16 - c.width + 1);
    buffer.Position(-1);
    EXPECT_THROW(c.op(buffer), IndexOutOfRangeException);
    // Adding the width to this cursor in 32 bits would overflow and might look like a small index.
    buffer.Position(INT32_MAX);
    EXPECT_THROW(c.op(buffer), IndexOutOfRangeException);
  }
}

// The count is 4, yet the second read takes bytes 4 to 7: fixed-size reads stop at the array's
// end, so callers must check the count themselves, for instance with CanParse.
TEST(ByteBufferTest, AFixedSizeReadPastTheCountButInsideTheArrayReturnsWhatTheArrayHolds) {
  ByteBuffer buffer(8);
  buffer.WriteInt(7);
  buffer.WriteInt(9);
  buffer.FlipRealLen(4);
  EXPECT_EQ(buffer.ReadInt(), 7);
  EXPECT_EQ(buffer.ReadInt(), 9);
}

// The growth rule: 2048 * (need / 1024 + 1) bytes, old array copied whole, growth in 64 bits.
TEST(ByteBufferTest, GrowthFollowsTheRuleAndKeepsTheOldBytes) {
  struct Case {
    std::int32_t capacity, position, len;
    std::size_t grown;
  };
  // The needs are 1025, 2048, 3000, 1024 and 1. For 1025 the rule gives 2048 * (1 + 1) = 4096;
  // 2048 and 3000 both divide to 2 and give 6144; 1024 fits exactly and does not grow; an empty
  // array goes to 2048 for one byte. In the third case the cursor starts beyond the array, which
  // growth permits.
  for (const Case& c : std::vector<Case>{{1024, 1024, 1, 4096},
                                         {1024, 1000, 1048, 6144},
                                         {1024, 2000, 1000, 6144},
                                         {1024, 0, 1024, 1024},
                                         {0, 0, 1, 2048}}) {
    SCOPED_TRACE(std::to_string(c.position + c.len));
    ByteBuffer buffer(c.capacity);
    if (c.capacity > 0) buffer.Buffer()[0] = 0xAB;
    buffer.Position(c.position);
    buffer.CheckAndAdd(c.len);
    EXPECT_EQ(buffer.Buffer().size(), c.grown);
    if (c.capacity > 0) {
      EXPECT_EQ(buffer.Buffer()[0], 0xAB);
    }
    EXPECT_EQ(buffer.Position(), c.position);
  }
}

TEST(ByteBufferTest, GrowthPastTheLargestArrayIsRefused) {
  ByteBuffer buffer(16);
  buffer.Position(16);
  // The need is 16 + 2147483647, which no longer fits an int. The refusal comes before the
  // allocation, so the 16 bytes stay in place.
  EXPECT_THROW(buffer.CheckAndAdd(INT32_MAX), host::OverflowException);
  EXPECT_EQ(buffer.Buffer().size(), 16u);
  // Cursor -5 plus 1 is a need of -4, which would count as fitting; the separate cursor test has
  // to catch it.
  buffer.Position(-5);
  EXPECT_THROW(buffer.CheckAndAdd(1), IndexOutOfRangeException);
}

TEST(ByteBufferTest, WriteDataAppendsAtTheCursorAndChecksItsSource) {
  ByteBuffer buffer(4);
  const Bytes source = {1, 2, 3, 4, 5, 6};
  // Five bytes do not fit in four, so the array grows to 2048 * (5 / 1024 + 1) = 2048.
  buffer.WriteData(source, 1, 5);
  EXPECT_EQ(buffer.Position(), 5);
  EXPECT_EQ(buffer.Buffer().size(), 2048u);
  buffer.Flip();
  EXPECT_THAT(Content(buffer), ElementsAre(2, 3, 4, 5, 6));

  ByteBuffer target(8);
  target.WriteData(source, 0, 0);
  target.WriteData(source, 0, -3);
  // A len of 0 or less returns before the source is looked at, so an empty span passes here and is
  // refused as null only when a byte is asked for.
  target.WriteData({}, 0, 0);
  EXPECT_EQ(target.Position(), 0);
  EXPECT_THROW(target.WriteData({}, 0, 1), host::ArgumentNullException);
  EXPECT_THROW(target.WriteData(source, -1, 2), host::ArgumentOutOfRangeException);
  EXPECT_THROW(target.WriteData(source, 5, 2), host::ArgumentException);
  // Offset 1 plus this len passes the int range; the check must still see it as too long.
  EXPECT_THROW(target.WriteData(source, 1, INT32_MAX), host::ArgumentException);
  EXPECT_EQ(target.Position(), 0);
  target.Position(-1);
  EXPECT_THROW(target.WriteData(source, 0, 1), IndexOutOfRangeException);
  // The need is 9 + 1 = 10, so the array becomes 2048 bytes and the byte lands at index 9, leaving
  // index 8 zero.
  target.Position(9);  // past the array: the growth covers it
  target.WriteData(source, 0, 1);
  EXPECT_EQ(target.Buffer()[9], 1);
}

TEST(ByteBufferTest, WriteDataOfABufferCopiesItsContentFromIndexZeroWhateverItsCursor) {
  ByteBuffer other(64);
  Fill(other, {9, 8, 7});
  // Moves the source's cursor to 1; the 9 in front of it must still be copied.
  other.ReadByte();
  ByteBuffer buffer(8);
  buffer.WriteByte(1);
  buffer.WriteData(other);
  buffer.Flip();
  EXPECT_THAT(Content(buffer), ElementsAre(1, 9, 8, 7));
}

TEST(ByteBufferTest, WriteDataOfItselfCopiesTheContentBeforeItGrew) {
  ByteBuffer buffer(4);
  buffer.WriteData(Bytes{1, 2, 3, 4}, 0, 4);
  buffer.Flip();
  // With count and cursor both 4 in a 4-byte array, appending the buffer to itself needs 8 bytes.
  // The old array must outlive the growth, since the copy still reads from it.
  buffer.Position(4);
  buffer.WriteData(buffer);  // grows while its own array is the source
  buffer.Flip();
  EXPECT_THAT(Content(buffer), ElementsAre(1, 2, 3, 4, 1, 2, 3, 4));
}

// The count claims 100 bytes while the array has 4, so the source range check must refuse before
// anything is copied.
TEST(ByteBufferTest, WriteDataOfAContentLongerThanItsArrayIsRefused) {
  ByteBuffer other(4);
  other.FlipRealLen(100);
  ByteBuffer buffer(8);
  EXPECT_THROW(buffer.WriteData(other), host::ArgumentException);
}

// The three bytes land at indexes 0 to 2 although the cursor is 3, and the count stays 0 until
// FlipRealLen announces them. Nine bytes are refused because this overload does not grow the
// array.
TEST(ByteBufferTest, WriteDataFromNativeMemoryFillsTheStartWithoutMovingAnything) {
  ByteBuffer buffer(8);
  buffer.Position(3);
  const std::uint8_t native[] = {5, 6, 7};
  buffer.WriteData(native, 3);
  EXPECT_EQ(buffer.Position(), 3);
  EXPECT_EQ(buffer.Count(), 0);
  buffer.FlipRealLen(3);
  EXPECT_THAT(Content(buffer), ElementsAre(5, 6, 7));
  const std::uint8_t big[9] = {};
  EXPECT_THROW(buffer.WriteData(big, 9), host::ArgumentOutOfRangeException);
  EXPECT_THROW(buffer.WriteData(big, -1), host::ArgumentOutOfRangeException);
  EXPECT_THROW(buffer.WriteData(nullptr, 1), host::ArgumentNullException);
  EXPECT_NO_THROW(buffer.WriteData(nullptr, 0));
}

// The need is 1022 + 4 = 1026, hence 2048 * 2 = 4096 bytes. The old array is copied to index 4, so
// the last written byte, number 1021, ends up at index 1025; stored in eight bits it is 253.
TEST(ByteBufferTest, WriteData2HeadGrowsWithTheOldBytesBehindTheNewOnes) {
  ByteBuffer buffer(1024);
  Bytes written(1022);
  for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<std::uint8_t>(i);
  buffer.WriteData(written, 0, 1022);
  buffer.WriteData2Head(Bytes{0xA, 0xB, 0xC, 0xD}, 0, 4);
  EXPECT_EQ(buffer.Buffer().size(), 4096u);
  EXPECT_EQ(buffer.Position(), 1026);
  buffer.Flip();
  const Bytes content = Content(buffer);
  EXPECT_THAT(Bytes(content.begin(), content.begin() + 6), ElementsAre(0xA, 0xB, 0xC, 0xD, 0, 1));
  EXPECT_EQ(content[1025], static_cast<std::uint8_t>(1021));
}

TEST(ByteBufferTest, WriteData2HeadWithRoomShiftsTheWrittenBytes) {
  ByteBuffer buffer(16);
  buffer.WriteData(Bytes{1, 2, 3}, 0, 3);
  buffer.WriteInt2Head(0x0A0B0C0D);
  EXPECT_EQ(buffer.Buffer().size(), 16u);
  buffer.Flip();
  EXPECT_THAT(Content(buffer), ElementsAre(0xA, 0xB, 0xC, 0xD, 1, 2, 3));
  // Flip put the cursor at 0, so it is set back behind the seven bytes before prepending again.
  buffer.Position(7);
  buffer.WriteData2Head(Bytes{9}, 0, 0);
  EXPECT_EQ(buffer.Position(), 7);
  EXPECT_THROW(buffer.WriteData2Head(Bytes{9}, 1, 1), host::ArgumentException);
}

// The target has 4 bytes and the buffer 5. After three are read, exactly two remain, and the later
// calls are sized around that number to reach one particular check each.
TEST(ByteBufferTest, ReadDataCopiesOnlyWhatRemainsAndChecksItsTarget) {
  ByteBuffer buffer(64);
  Fill(buffer, {1, 2, 3, 4, 5});
  Bytes target(4, 0);
  EXPECT_FALSE(buffer.ReadData(target, 0, 0));
  EXPECT_EQ(buffer.Position(), 0);
  EXPECT_TRUE(buffer.ReadData(target, 1, 3));
  EXPECT_THAT(target, ElementsAre(0, 1, 2, 3));
  EXPECT_EQ(buffer.Position(), 3);
  EXPECT_FALSE(buffer.ReadData(target, 0, 3));  // two bytes remain
  EXPECT_EQ(buffer.Position(), 3);

  try {
    buffer.ReadData({}, 0, 1);
    ADD_FAILURE();
  } catch (const host::ArgumentException& e) {
    EXPECT_STREQ(e.what(), "bufferBytes can not be null");
  }
  try {
    // Only two bytes remain, so this also shows that the target's length is judged before the
    // remaining bytes; otherwise the call would return false.
    buffer.ReadData(target, 0, 5);
    ADD_FAILURE();
  } catch (const host::ArgumentException& e) {
    EXPECT_STREQ(e.what(), "bufferBytes length 4 less than len 5");
  }
  // Asks for just the two bytes that remain, so the call gets as far as the range check, where 3 +
  // 2 passes the target's 4. The next call does the same for the negative offset.
  EXPECT_THROW(buffer.ReadData(target, 3, 2), host::ArgumentException);
  EXPECT_THROW(buffer.ReadData(target, -1, 2), host::ArgumentOutOfRangeException);
  EXPECT_EQ(buffer.Position(), 3);
}

// Both cases satisfy the count: 100 - 2 leaves 98, and 4 - (-4) leaves 8. Only the array check
// stands between the copy and foreign memory, behind the end in the first case and in front of the
// start in the second.
TEST(ByteBufferTest, ReadDataNeverReadsOutsideTheArrayWhateverTheCountSays) {
  ByteBuffer buffer(4);
  buffer.FlipRealLen(100);
  buffer.Position(2);
  Bytes target(8);
  EXPECT_THROW(buffer.ReadData(target, 0, 8), IndexOutOfRangeException);
  buffer.FlipRealLen(4);
  buffer.Position(-4);
  EXPECT_THROW(buffer.ReadData(target, 0, 8), IndexOutOfRangeException);
}

TEST(ByteBufferTest, FlipReadDropsWhatWasReadAndZeroesIt) {
  ByteBuffer buffer(8);
  Fill(buffer, {1, 2, 3, 4, 5});
  // Three bytes remain and two were consumed, so the move overwrites both consumed positions and
  // no zeroing is needed.
  buffer.Position(2);
  buffer.FlipRead();
  EXPECT_EQ(buffer.Count(), 3);
  EXPECT_EQ(buffer.Position(), 0);
  EXPECT_THAT(Bytes(buffer.Buffer().begin(), buffer.Buffer().begin() + 5),
              ElementsAre(3, 4, 5, 4, 5));  // bytes after the new count are left as they were

  ByteBuffer consumed(8);
  Fill(consumed, {1, 2, 3});
  // Everything is consumed, so nothing moves and the three bytes are zeroed.
  consumed.Position(3);
  consumed.FlipRead();
  EXPECT_EQ(consumed.Count(), 0);
  EXPECT_THAT(Bytes(consumed.Buffer().begin(), consumed.Buffer().begin() + 3),
              ElementsAre(0, 0, 0));

  ByteBuffer untouched(8);
  Fill(untouched, {1, 2, 3});
  untouched.FlipRead();
  EXPECT_THAT(Content(untouched), ElementsAre(1, 2, 3));

  ByteBuffer past(8);
  // A cursor of 9 lies outside the 8 bytes; below, the cursor is fine but the count of 20 would
  // make the move read past the end.
  past.Position(9);
  EXPECT_THROW(past.FlipRead(), IndexOutOfRangeException);
  ByteBuffer long_count(8);
  long_count.FlipRealLen(20);
  long_count.Position(2);
  EXPECT_THROW(long_count.FlipRead(), IndexOutOfRangeException);
}

TEST(ByteBufferTest, CanParseTellsWhenAWholeFrameIsBuffered) {
  struct Case {
    Bytes bytes;
    bool whole;
  };
  // The rows cover a prefix cut short, an empty frame, a body one byte short, an exact fit, a set
  // top bit that leaves a length of 1, and the largest length, which must compare as too long
  // without overflowing.
  for (const Case& c : std::vector<Case>{
           {{0, 0, 0}, false},
           {{0, 0, 0, 0}, true},
           {{0, 0, 0, 5, 1, 2, 3, 4}, false},
           {{0, 0, 0, 5, 1, 2, 3, 4, 5}, true},
           {{0x80, 0, 0, 1, 9}, true},  // the top bit is not part of the length
           {{0x7F, 0xFF, 0xFF, 0xFF, 1}, false},
       }) {
    ByteBuffer buffer(64);
    Fill(buffer, c.bytes);
    EXPECT_EQ(buffer.CanParse(), c.whole) << ::testing::PrintToString(c.bytes);
  }
  // Six bytes seem to remain, but from cursor 2 the array holds only two, too few for the prefix.
  ByteBuffer beyond(4);
  beyond.FlipRealLen(8);
  beyond.Position(2);
  EXPECT_THROW(beyond.CanParse(), IndexOutOfRangeException);
}

TEST(ByteBufferTest, CheckLenLooksAtTheWholeCountAndTheValueAtTheCursor) {
  ByteBuffer buffer(64);
  Fill(buffer, {0, 0, 0, 9, 0, 0});
  EXPECT_TRUE(buffer.CheckLen(9));
  EXPECT_FALSE(buffer.CheckLen(10));
  // The four bytes at the cursor are now 0, 9, 0, 0, which read as 589824. A test of the remaining
  // bytes instead of the count would answer false here.
  buffer.Position(2);  // two remain, but the count is 6
  EXPECT_TRUE(buffer.CheckLen(0));
  ByteBuffer short_buffer(64);
  Fill(short_buffer, {0, 0, 9});
  EXPECT_FALSE(short_buffer.CheckLen(0));
}

TEST(ByteBufferTest, ClearBuffZeroesEveryByteTheBufferWasGiven) {
  ByteBuffer buffer(64);
  // The bytes are written through the raw view, past all write methods; they are cleared only
  // because asking for the writable view marks the whole array dirty.
  std::memset(buffer.Buffer().data(), 0x5A, 64);
  buffer.Position(3);
  buffer.WriteLong(7);
  buffer.Flip();
  buffer.ClearBuff();
  EXPECT_EQ(buffer.Count(), 0);
  EXPECT_EQ(buffer.Position(), 0);
  EXPECT_EQ(buffer.Buffer().size(), 64u);
  for (std::uint8_t byte : std::as_const(buffer).Buffer()) ASSERT_EQ(byte, 0);

  ByteBuffer grown(4);
  // Growth and prepending both move the dirty mark: 100 bytes, then 101. All 2048 bytes are
  // checked, so a mark left too low would show as a surviving 0xEE.
  grown.WriteData(Bytes(100, 0xEE), 0, 100);
  grown.WriteData2Head(Bytes{1}, 0, 1);
  grown.Release();
  for (std::uint8_t byte : std::as_const(grown).Buffer()) ASSERT_EQ(byte, 0);
}

// The pool lives as long as the process, so it is reset before each test to make that test's first
// length count, and afterwards so idle buffers do not reach the next one.
class ByteBufferPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ByteBuffer::ResetPoolForTest(); }
  void TearDown() override { ByteBuffer::ResetPoolForTest(); }
};

TEST_F(ByteBufferPoolTest, TheFirstLengthMakesEveryBufferAndRecycledOnesKeepTheirGrowth) {
  ByteBuffer* first = ByteBuffer::AllocByteBuffer(64);
  ByteBuffer* second = ByteBuffer::AllocByteBuffer(1024);
  EXPECT_EQ(first->Buffer().size(), 64u);
  EXPECT_EQ(second->Buffer().size(), 64u);
  // 100 bytes do not fit in 64, so this buffer grows to 2048 and brings that size back into the
  // pool.
  first->WriteData(Bytes(100, 7), 0, 100);
  ByteBuffer::ReBackBuffer(first);
  ByteBuffer::ReBackBuffer(second);
  ByteBuffer* again = ByteBuffer::AllocByteBuffer(1024);
  EXPECT_EQ(again, first);  // first in, first out
  EXPECT_EQ(again->Buffer().size(), 2048u);
  EXPECT_EQ(again->Position(), 0);
  for (std::uint8_t byte : std::as_const(*again).Buffer()) ASSERT_EQ(byte, 0);
  // The reset in TearDown deletes only idle buffers, so a test has to give back what it took.
  ByteBuffer::ReBackBuffer(again);
}

TEST_F(ByteBufferPoolTest, ABufferGivenBackTwiceIsRefused) {
  ByteBuffer* buffer = ByteBuffer::AllocByteBuffer(16);
  ByteBuffer::ReBackBuffer(buffer);
  EXPECT_THROW(ByteBuffer::ReBackBuffer(buffer), host::InvalidOperationException);
  ByteBuffer* one = ByteBuffer::AllocByteBuffer(16);
  ByteBuffer* two = ByteBuffer::AllocByteBuffer(16);
  // Had the refused second return been queued after all, both calls could have received the same
  // buffer.
  EXPECT_NE(one, two);  // never handed to two owners
  ByteBuffer::ReBackBuffer(one);
  ByteBuffer::ReBackBuffer(two);
  EXPECT_THROW(ByteBuffer::ReBackBuffer(nullptr), host::ArgumentNullException);
}

// The flag selects the least significant byte first when true. Bytes 1, 2, 3, 4 therefore read as
// 0x01020304 or 0x04030201, and 0xFF, 0xFE as -2 or 0xFEFF. Ints and longs lose the top bit on
// reading, as in ByteBuffer, while shorts keep their sign.
TEST(TypeConvertUtilTest, ConvertsBothOrdersWithTheTopBitDroppedOnRead) {
  Bytes bytes(10, 0);
  TypeConvertUtil::IntToBytes(0x01020304, false, bytes, 1);
  EXPECT_THAT(Bytes(bytes.begin() + 1, bytes.begin() + 5), ElementsAre(1, 2, 3, 4));
  EXPECT_EQ(TypeConvertUtil::BytesToInt(bytes, false, 1), 0x01020304);
  EXPECT_EQ(TypeConvertUtil::BytesToInt(bytes, true, 1), 0x04030201);
  TypeConvertUtil::IntToBytes(-1, true, bytes, 0);
  EXPECT_EQ(TypeConvertUtil::BytesToInt(bytes, true, 0), INT32_MAX);
  TypeConvertUtil::ShortToBytes(-2, false, bytes, 0);
  EXPECT_THAT(Bytes(bytes.begin(), bytes.begin() + 2), ElementsAre(0xFF, 0xFE));
  EXPECT_EQ(TypeConvertUtil::BytesToShort(bytes, false, 0), -2);
  EXPECT_EQ(TypeConvertUtil::BytesToShort(bytes, true, 0), static_cast<std::int16_t>(0xFEFF));
  TypeConvertUtil::LongToBytes(0x0102030405060708, true, bytes, 2);
  EXPECT_THAT(Bytes(bytes.begin() + 2, bytes.end()), ElementsAre(8, 7, 6, 5, 4, 3, 2, 1));
  EXPECT_EQ(TypeConvertUtil::BytesToLong(bytes, true, 2), 0x0102030405060708);
  TypeConvertUtil::LongToBytes(-1, false, bytes, 2);
  EXPECT_EQ(TypeConvertUtil::BytesToLong(bytes, false, 2), INT64_MAX);
}

// In a 4-byte array an int at index 1 or a short at index 3 would need index 4, and a long needs
// eight bytes. The int at index 0 fits exactly, which keeps the check from being too strict.
TEST(TypeConvertUtilTest, RefusesIndexesOutsideTheArray) {
  Bytes bytes(4, 0);
  EXPECT_THROW(TypeConvertUtil::IntToBytes(1, false, bytes, 1), IndexOutOfRangeException);
  EXPECT_THROW(TypeConvertUtil::BytesToShort(bytes, false, 3), IndexOutOfRangeException);
  EXPECT_THROW(TypeConvertUtil::BytesToLong(bytes, false, 0), IndexOutOfRangeException);
  EXPECT_THROW(TypeConvertUtil::ShortToBytes(1, true, bytes, -1), IndexOutOfRangeException);
  EXPECT_NO_THROW(TypeConvertUtil::IntToBytes(1, false, bytes, 0));
}

}  // namespace
}  // namespace corvane::network
