/*
 * Pins down how a 64-unit buffer over a shared UTF-16 array converts, counts and refuses text.
 * Many tests clear one buffer, append and compare ToString, or use Fill to leave a chosen number
 * of free units so that the exact overflow message can be checked. Others read the shared array
 * directly to see what stays in a block after Clear, Finish, Dispose or destruction. A buffer
 * takes its block when constructed and must be disposed before Initialize may run again.
 */
#include "foundation/string_buffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "testing/allocation_count/allocation_count.h"
#include "foundation/char_buffer_pool.h"
#include "host/errors.h"

namespace corvane::foundation {
namespace {

using corvane::testing::AllocationCount;

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// `need` is the size of the piece that did not fit, which for numbers with decimals and for time
// spans is less than the whole append.
std::string Overflow(int need, int available) {
  return "Buffer overflow: need " + std::to_string(need) + " more chars, but only " +
         std::to_string(available) + " available";
}

void Fill(StringBuffer& buffer, int count) {
  for (int i = 0; i < count; ++i) buffer.Append(u'x');
}

TEST(StringBufferTest, TakesBlocksOfTheSharedArrayAndGivesThemBackOnDispose) {
  // Held by pointer so the test can end this buffer's life while `second` still occupies its own
  // block.
  auto first = std::make_unique<StringBuffer>();
  StringBuffer second;
  const std::int32_t first_index = first->GetStartIndex();
  EXPECT_NE(second.GetStartIndex(), first_index);
  EXPECT_EQ(first_index % 64, 0);
  EXPECT_EQ(first->Capacity(), 64);
  EXPECT_EQ(first->Pointer(), CharBufferPool::Shared().RawBuffer().data() + first_index);

  first->Append("hi");
  std::span<const char16_t> array;
  std::int32_t length;
  // The span covers the shared array from its beginning, not this buffer's text, so a reader has
  // to add GetStartIndex to reach the text.
  first->GetCharArray(array, length);
  EXPECT_EQ(array.data(), CharBufferPool::Shared().RawBuffer().data());
  EXPECT_EQ(std::u16string_view(array.data() + first->GetStartIndex(), length), u"hi");

  first.reset();  // destroying a buffer returns its block, zeroed
  // `array` views the shared storage, not the buffer object, so it can still be read after the
  // buffer is gone.
  EXPECT_EQ(array[first_index], u'\0');
  StringBuffer third;
  EXPECT_EQ(third.GetStartIndex(), first_index);
}

TEST(StringBufferTest, The1025thBufferAliveAtOnceFails) {
  std::vector<std::unique_ptr<StringBuffer>> alive;
  for (int i = 0; i < 1024; ++i) alive.push_back(std::make_unique<StringBuffer>());
  EXPECT_THAT([] { StringBuffer one_too_many; },
              ThrowsMessage<host::InvalidOperationException>(StrEq("CharBufferPool exhausted")));
  // Freeing a single buffer is enough for the next construction to succeed, so the failed attempt
  // above used up no block.
  alive.pop_back();
  EXPECT_NO_THROW(StringBuffer{});
}

TEST(StringBufferTest, AppendsThatDoNotFitWriteNothing) {
  StringBuffer buffer;
  buffer.Append(std::string(64, 'a'));
  EXPECT_EQ(buffer.Length(), 64);
  EXPECT_EQ(buffer.RemainingCapacity(), 0);

  buffer.Clear();
  // The size is checked before anything is written: 65 units against 64 free leaves the length at
  // 0 instead of keeping the first 64.
  EXPECT_THAT([&] { buffer.Append(std::string(65, 'a')); },
              ThrowsMessage<host::OverflowException>(StrEq(Overflow(65, 64))));
  EXPECT_EQ(buffer.Length(), 0);
  EXPECT_EQ(buffer.Pointer()[0], u'a');  // Clear leaves the old text behind

  Fill(buffer, 60);
  // With 60 units used, 4 are free. "-12345" needs 6 because the sign counts, and an integer is
  // refused whole, so no lone minus sign is left behind.
  EXPECT_THAT([&] { buffer.Append(std::int32_t{-12345}); },
              ThrowsMessage<host::OverflowException>(StrEq(Overflow(6, 4))));
  EXPECT_THAT([&] { buffer.Append(std::int64_t{10000}); },
              ThrowsMessage<host::OverflowException>(StrEq(Overflow(5, 4))));
  EXPECT_THAT([&] { buffer.Append(u"12345"); },
              ThrowsMessage<host::OverflowException>(StrEq(Overflow(5, 4))));
  EXPECT_EQ(buffer.Length(), 60);
  // The refused appends used no room, so exactly 4 more units fit before the buffer is full.
  Fill(buffer, 4);
  EXPECT_THAT([&] { buffer.Append(u'y'); },
              ThrowsMessage<host::OverflowException>(StrEq(Overflow(1, 0))));
}

TEST(StringBufferTest, Utf8TextIsWrittenAsUtf16CodeUnits) {
  StringBuffer buffer;
  // The input is 2 + 3 + 4 bytes of UTF-8 but 1 + 1 + 2 UTF-16 units, the emoji being a surrogate
  // pair. Length counts the units, hence 4.
  buffer.Append("é€😀");
  EXPECT_EQ(buffer.AsSpan(), u"é€😀");
  EXPECT_EQ(buffer.Length(), 4);
  EXPECT_EQ(buffer.ToString(), "é€😀");

  buffer.Clear();
  // 0xFF cannot occur in valid UTF-8; it becomes one replacement character instead of an error.
  buffer.Append("a\xff");
  EXPECT_EQ(buffer.AsSpan(), u"a\uFFFD");

  buffer.Clear();
  Fill(buffer, 63);
  // One unit is free and the pair needs two. Half a surrogate pair must not be written, so the
  // length stays 63.
  EXPECT_THAT([&] { buffer.Append("😀"); },
              ThrowsMessage<host::OverflowException>(StrEq(Overflow(2, 1))));
  // Empty and null text adds nothing and raises nothing.
  buffer.Append(std::u16string_view());
  buffer.Append("");
  buffer.Append(static_cast<const char*>(nullptr));
  EXPECT_EQ(buffer.Length(), 63);
}

TEST(StringBufferTest, Integers) {
  struct Case {
    std::int64_t value;
    bool wide;
    const char* text;
  };
  // The values sit where the digit count changes (9 and 10, 99 and 100, 999999999 and 1000000000)
  // and at the limits of both widths. The two minimum values have no positive counterpart in their
  // own type, so a conversion that merely negates them would overflow.
  const Case cases[] = {
      {0, false, "0"},
      {7, false, "7"},
      {9, false, "9"},
      {999999999, false, "999999999"},
      {1000000000, false, "1000000000"},
      {9999999999, true, "9999999999"},
      {-10000000000, true, "-10000000000"},
      {-7, false, "-7"},
      {10, false, "10"},
      {99, false, "99"},
      {100, false, "100"},
      {-120034, false, "-120034"},
      {std::numeric_limits<std::int32_t>::max(), false, "2147483647"},
      {std::numeric_limits<std::int32_t>::min(), false, "-2147483648"},
      {0, true, "0"},
      {1000000000000000000, true, "1000000000000000000"},
      {std::numeric_limits<std::int64_t>::max(), true, "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), true, "-9223372036854775808"},
  };
  StringBuffer buffer;
  for (const Case& c : cases) {
    buffer.Clear();
    if (c.wide) {
      buffer.Append(c.value);
    } else {
      // The cast selects the 32-bit overload; passing c.value as it is would test the 64-bit one
      // twice.
      buffer.Append(static_cast<std::int32_t>(c.value));
    }
    EXPECT_EQ(buffer.ToString(), c.text) << c.value;
  }
}

template <typename Float>
struct FloatCase {
  Float value;
  std::int32_t precision;
  const char* text;
};

TEST(StringBufferTest, FloatsRoundHalfToEvenInSinglePrecision) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The value is scaled by a power of ten and a tie goes to the even neighbour: 0.125 gives 12.5,
  // then 12, so "0.12", while 0.375 gives 37.5, then 38. The sign survives rounding to zero
  // (-0.001), but negative zero prints none, and a negative precision acts as 0. For 2147483520
  // the scaled 21474835200 becomes the nearest float, 21474834432, which prints as 2147483443.2.
  const FloatCase<float> cases[] = {
      {12.34f, 2, "12.34"},
      {1.3f, 1, "1.3"},
      {2.5f, 0, "2"},
      {3.5f, 0, "4"},
      {0.125f, 2, "0.12"},
      {0.375f, 2, "0.38"},
      {99.995f, 2, "100.00"},
      {7.0f, 3, "7.000"},
      {-0.001f, 2, "-0.00"},
      {-0.0f, 1, "0.0"},
      {-12.5f, 0, "-12"},
      {0.05f, 2, "0.05"},
      {123.456f, -3, "123"},
      {nan, 2, "NaN"},
      {nan, 7, "NaN"},
      {inf, 2, "Infinity"},
      {-inf, 0, "-Infinity"},
      {16777216.0f, 1, "16777216.0"},
      {2147483520.0f, 1, "2147483443.2"},  // the scaled value is rounded to a float first
      // Outside the 32-bit integer part: the exact digits of the rounded float.
      {3e9f, 0, "3000000000"},
      {3.4028235e38f, 0, "340282346638528859811704183484516925440"},
      // Decimals past the width's finite scale or scaled value are zeros.
      {3e38f, 2, "300000000549775575777803994281145270272.00"},
      {1.0f, 40, "1.0000000694406172647649147274279885209600"},
  };
  StringBuffer buffer;
  for (const auto& c : cases) {
    buffer.Clear();
    buffer.Append(c.value, c.precision);
    EXPECT_EQ(buffer.ToString(), c.text) << c.value << " with " << c.precision;
  }
}

TEST(StringBufferTest, DoublesRoundHalfToEvenInDoublePrecision) {
  // 1.005 times 100 comes out just under 100.5 and rounds down to "1.00", while 99.995 times 100
  // becomes exactly 9999.5 and goes to the even 10000. 9007199254740993 is 2^53 + 1, which a
  // double cannot hold, so the literal itself is already 9007199254740992.
  const FloatCase<double> cases[] = {
      {12.34, 2, "12.34"},
      {2.5, 0, "2"},
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {99.995, 2, "100.00"},  // just below the half, but the scaled product rounds to it
      {1.005, 2, "1.00"},
      {-0.001, 2, "-0.00"},
      {9007199254740993.0, 0, "9007199254740992"},
      {9e18, 2, "9000000000000000000.00"},
      {std::numeric_limits<double>::quiet_NaN(), 3, "NaN"},
      {-std::numeric_limits<double>::infinity(), 3, "-Infinity"},
  };
  StringBuffer buffer;
  for (const auto& c : cases) {
    buffer.Clear();
    buffer.Append(c.value, c.precision);
    EXPECT_EQ(buffer.ToString(), c.text) << c.value << " with " << c.precision;
  }
  buffer.Clear();
  // 1e300 has 301 digits before the decimal point. They are counted as one piece, so the message
  // names the full need, not the first digit that failed.
  EXPECT_THAT([&] { buffer.Append(1e300, 0); },
              ThrowsMessage<host::OverflowException>(StrEq(Overflow(301, 64))));
}

TEST(StringBufferTest, FloatOverflowLeavesTheEarlierPiecesWritten) {
  StringBuffer buffer;
  Fill(buffer, 62);
  // The sign takes one of the 2 free units, then "12" needs 2 with 1 left. Each piece is checked
  // by itself, so the sign stays in the buffer.
  EXPECT_THAT([&] { buffer.Append(-12.34f); },
              ThrowsMessage<host::OverflowException>(StrEq(Overflow(2, 1))));
  EXPECT_EQ(buffer.ToString(), std::string(62, 'x') + "-");

  buffer.Clear();
  Fill(buffer, 60);
  // Of 4 free units "1" and "." take 2, and the three decimals then fail as one piece.
  EXPECT_THAT([&] { buffer.Append(1.2345, 3); },
              ThrowsMessage<host::OverflowException>(StrEq(Overflow(3, 2))));
  EXPECT_EQ(buffer.ToString(), std::string(60, 'x') + "1.");

  buffer.Clear();
  Fill(buffer, 62);
  // "NaN" is a single piece, so unlike the cases above nothing of it remains.
  EXPECT_THAT([&] { buffer.Append(std::numeric_limits<float>::quiet_NaN()); },
              ThrowsMessage<host::OverflowException>(StrEq(Overflow(3, 2))));
  EXPECT_EQ(buffer.Length(), 62);
}

TEST(StringBufferTest, TimeSpansByTwoLetterTokens) {
  struct Case {
    std::chrono::nanoseconds span;
    const char* format;
    const char* text;
  };
  const auto d = std::chrono::days(1);
  // Only doubled letters are tokens, matched from the left, so "hhh" is the hours and a literal
  // "h"; upper-case MM is minutes and lower-case mm months. Fractions of a second are cut off, not
  // rounded. A year is 365 days, as 36500 days give 100, but the days of 400 are 400 modulo 30 =
  // 10, not the 5 left after a year and a month. In a negative span each part carries its own
  // sign.
  const Case cases[] = {
      {d + 2h + 3min + 4s, "hh:MM:ss", "02:03:04"},
      {400 * d, "yy-mm-dd", "01-01-10"},
      {400 * d, "y", "y"},
      {400 * d, "yyy", "01y"},
      {59s + 999ms, "MM:ss", "00:59"},
      {3h + 25min, "hhh mm MM", "03h 00 25"},
      {90min, "hh时MM分", "01时30分"},
      {0s, "ms sm", "ms sm"},
      {5s, "", ""},
      // Outside the two-digit contract: every digit kept, sign first.
      {36500 * d, "yy", "100"},
      {-(1h + 2min), "hh:MM", "-01:-02"},
  };
  StringBuffer buffer;
  for (const Case& c : cases) {
    buffer.Clear();
    buffer.AppendTimeSpan(c.span, c.format);
    EXPECT_EQ(buffer.ToString(), c.text) << c.format;
  }
  buffer.Clear();
  // Without a format the result is that of "hh:MM:ss".
  buffer.AppendTimeSpan(1h + 2min + 3s);
  EXPECT_EQ(buffer.ToString(), "01:02:03");

  buffer.Clear();
  Fill(buffer, 61);
  // "01" and ":" fill the 3 free units, then the minutes need 2 with none left; what was written
  // before them stays.
  EXPECT_THAT([&] { buffer.AppendTimeSpan(1h, "hh:MM"); },
              ThrowsMessage<host::OverflowException>(StrEq(Overflow(2, 0))));
  EXPECT_EQ(buffer.ToString(), std::string(61, 'x') + "01:");
}

struct Unprintable {};
struct Point {
  int x, y;
};

}  // namespace
}  // namespace corvane::foundation

// A specialization has to be declared in a namespace enclosing fmt, hence the break in the test's
// namespaces, and before the first use that needs it. The base class supplies parse, so only
// format is written here.
template <>
struct fmt::formatter<corvane::foundation::Point> : fmt::formatter<std::string_view> {
  auto format(const corvane::foundation::Point& p, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "({}, {})", p.x, p.y);
  }
};

namespace corvane::foundation {
namespace {

TEST(StringBufferTest, FormatSlotsTakeArgumentsByType) {
  StringBuffer buffer;
  // Arguments are passed on by reference with their own types, since the type decides how a slot
  // is printed.
  const auto format = [&](std::string_view f, const auto&... args) {
    buffer.Clear();
    buffer.AppendFormat(f, args...);
    return buffer.ToString();
  };
  EXPECT_EQ(format("{0}/{1}", 3, 10), "3/10");
  EXPECT_EQ(format("{1}{0}{1}", 'a', u'b'), "bab");
  // A slot has no place for a precision, so floating-point values get two decimals; 2.125 scales
  // to the tie 212.5 and goes to the even 212.
  EXPECT_EQ(format("{0}", 1.5f), "1.50");
  EXPECT_EQ(format("{0}", 2.125), "2.12");
  EXPECT_EQ(format("{0} {1}", std::int64_t{-9000000000}, 4000000000u), "-9000000000 4000000000");
  EXPECT_EQ(format("[{0}|{1}|{2}]", "utf8 é", std::u16string(u"utf16"), std::string("str")),
            "[utf8 é|utf16|str]");
  // A null pointer, a null C string and an empty FormatArg all print as nothing, but they still
  // count as arguments for the indexes.
  EXPECT_EQ(format("<{0}{1}{2}>", nullptr, static_cast<const char*>(nullptr), FormatArg()), "<>");
  EXPECT_EQ(format("{0} {1}", true, false), "True False");
  // Point has no overload of its own and prints through its fmt formatter. The integer is the
  // largest unsigned 64-bit value, which a signed 64-bit conversion would turn into -1.
  EXPECT_EQ(format("{0} {1}", Point{1, -2}, 18446744073709551615ull),
            "(1, -2) 18446744073709551615");
  // Spaces and a sign are accepted around an index: the slots read as 0, 1 and 0, printing 1, 2
  // and 1.
  EXPECT_EQ(format("{ 0 }{+1}{-0}", 1, 2), "121");
  EXPECT_EQ(format("a}b 时", 1), "a}b 时");
  EXPECT_EQ(format("plain"), "plain");
}

TEST(StringBufferTest, BadFormatsFailAndKeepWhatCameBefore) {
  struct Case {
    const char* format;
    const char* message;
    const char* kept;
  };
  // A slot runs from "{" to the next "}", and the message quotes the text between them unchanged.
  // Doubling a brace is no escape: "{{0}}" yields the slot text "{0". Only one argument is passed,
  // so index 1 is already out of range, and text or slots before the bad one stay written.
  const Case cases[] = {
      {"ab{1}", "Invalid format index: 1", "ab"},
      {"{{0}}", "Invalid format index: {0", ""},
      {"x{ }", "Invalid format index:  ", "x"},
      {"{}", "Invalid format index: ", ""},
      {"{-1}", "Invalid format index: -1", ""},
      {"{0x}", "Invalid format index: 0x", ""},
      {"{99999999999}", "Invalid format index: 99999999999", ""},
      {"{0}abc{", "Missing '}'", "7abc"},
  };
  StringBuffer buffer;
  for (const Case& c : cases) {
    buffer.Clear();
    EXPECT_THAT([&] { buffer.AppendFormat(c.format, 7); },
                ThrowsMessage<host::FormatException>(StrEq(c.message)))
        << c.format;
    EXPECT_EQ(buffer.ToString(), c.kept) << c.format;
  }
  buffer.Clear();
  EXPECT_THAT([&] { buffer.AppendFormat("{0}"); },
              ThrowsMessage<host::FormatException>(StrEq("Invalid format index: 0")));
}

TEST(StringBufferTest, FinishWritesAZeroAfterTheTextWhenThereIsRoom) {
  StringBuffer buffer;
  buffer.Append("abc");
  buffer.Clear();
  buffer.Append(u'x');
  buffer.Finish();
  EXPECT_EQ(buffer.Length(), 1);
  // 'x' replaced 'a' and Finish replaced 'b', while 'c' is left from before Clear. The explicit
  // length 3 is needed because the expected text has a zero inside.
  EXPECT_EQ(std::u16string_view(buffer.Pointer(), 3), std::u16string_view(u"x\0c", 3));

  Fill(buffer, 63);
  const auto raw = CharBufferPool::Shared().RawBuffer();
  // A copy, because `raw` is a view that would change along with the storage. Comparing the whole
  // array shows that a full buffer does not put its zero into a neighbouring block.
  const std::u16string before(raw.begin(), raw.end());
  buffer.Finish();
  EXPECT_EQ(std::u16string(raw.begin(), raw.end()), before);
  EXPECT_EQ(buffer.Length(), 64);
}

TEST(StringBufferTest, DisposedBufferRaisesForEveryOperationButDispose) {
  StringBuffer buffer;
  buffer.Dispose();
  buffer.Dispose();
  // Pointer and Length are the two reads that still answer after Dispose, with null and 0.
  EXPECT_EQ(buffer.Pointer(), nullptr);
  EXPECT_EQ(buffer.Length(), 0);
  std::span<const char16_t> array;
  std::int32_t length;
  // Empty appends are listed too: the disposed check has to come before any early return for empty
  // text.
  const std::vector<std::function<void()>> operations = {
      [&] { buffer.Clear(); },
      [&] { buffer.Append(u'a'); },
      [&] { buffer.Append(""); },
      [&] { buffer.Append(std::u16string_view()); },
      [&] { buffer.Append(1); },
      [&] { buffer.Append(std::int64_t{1}); },
      [&] { buffer.Append(1.0f); },
      [&] { buffer.Append(1.0); },
      [&] { buffer.AppendTimeSpan(1s); },
      [&] { buffer.AppendFormat("x"); },
      [&] { buffer.Finish(); },
      [&] { buffer.AsSpan(); },
      [&] { buffer.GetCharArray(array, length); },
      [&] { buffer.GetStartIndex(); },
      [&] { buffer.ToString(); },
  };
  for (std::size_t i = 0; i < operations.size(); ++i) {
    EXPECT_THAT(operations[i], ThrowsMessage<host::ObjectDisposedException>(
                                   StrEq("Cannot access a disposed object.\n"
                                         "Object name: 'StringBuffer'.")))
        << "operation " << i;
  }
}

TEST(StringBufferTest, InitializeOnlyOnANewOrDisposedBuffer) {
  StringBuffer buffer;
  buffer.Append("old");
  const std::int32_t index = buffer.GetStartIndex();
  // A second block would make the buffer lose track of its first, so the call is refused and both
  // block and text stay as they were.
  EXPECT_THAT([&] { buffer.Initialize(); },
              ThrowsMessage<host::InvalidOperationException>(HasSubstr("already initialized")));
  EXPECT_EQ(buffer.GetStartIndex(), index);
  EXPECT_EQ(buffer.ToString(), "old");

  buffer.Dispose();
  buffer.Initialize();
  EXPECT_EQ(buffer.Length(), 0);
  EXPECT_EQ(buffer.GetStartIndex(), index);
  EXPECT_EQ(buffer.Pointer()[0], u'\0');  // the block came back zeroed
}

TEST(StringBufferTest, AppendsAllocateNothing) {
  StringBuffer buffer;
  std::span<const char16_t> array;
  std::int32_t length;
  // Taken after construction, so that only the operations below are counted.
  const long before = AllocationCount();
  buffer.Append(u'a');
  buffer.Append(u"bc");
  buffer.Append("dé😀");
  buffer.Append(std::u16string_view(u"span"));
  buffer.Append(std::int32_t{-2147483647 - 1});
  buffer.Clear();
  buffer.Append(std::int64_t{-9223372036854775807 - 1});
  buffer.Append(12.345f, 2);
  buffer.Append(-1234.5678, 3);
  buffer.Clear();
  // These two numbers take 22 and 39 units, 61 of the 64, so the buffer is cleared before and
  // after them.
  buffer.Append(9e18, 2);
  buffer.Append(3.4e38f, 0);
  buffer.Clear();
  buffer.AppendTimeSpan(std::chrono::days(400) + 1h, "yy-mm-dd hh:MM:ss");
  buffer.AppendFormat("{0}/{1}", 3, 10);
  buffer.Finish();
  buffer.AsSpan();
  buffer.GetCharArray(array, length);
  EXPECT_EQ(AllocationCount(), before);
  // ToString builds a std::string, so it may run only after the count has been compared.
  EXPECT_EQ(buffer.ToString(), "01-01-10 01:00:003/10");
}

}  // namespace
}  // namespace corvane::foundation
