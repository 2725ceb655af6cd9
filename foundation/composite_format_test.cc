/*
 * Checks composite formatting by comparing whole output texts and, for malformed input, the
 * exception raised. Two paths lead into CompositeFormat: a variadic helper wraps its parameters
 * for calls with several items or with text and objects, while tables of single-argument rows run
 * numbers through one shared loop. An argument wrapper may hold an address instead of a copy, so
 * the helper formats while its parameters are still alive and the tables keep to values that are
 * copied in. The tests share no mutable state and can run in any order.
 */
#include "foundation/composite_format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "host/errors.h"

namespace corvane::foundation {
namespace {

using ::testing::ThrowsMessage;

template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
  // The wrappers may point into args, which outlive this call. A vector also allows an empty pack,
  // as in Format("plain"), where a built-in array would need at least one element.
  const std::vector<CompositeArg> list = {CompositeArg(args)...};
  return CompositeFormat(format, list);
}

// Formats as its underlying integer, so Fast prints "3", and hexadecimal output would be masked to
// two bytes.
enum class Mode : std::int16_t { Fast = 3 };
// Reaches the ToString branch of CompositeArg, which is tried before what() and fmt.
struct Named {
  std::string ToString() const { return "named"; }
};

TEST(CompositeFormatTest, ItemsBracesAndAlignment) {
  EXPECT_EQ(Format("plain"), "plain");
  EXPECT_EQ(Format("{0} of {1}", 3, "ten"), "3 of ten");
  EXPECT_EQ(Format("{1}{0}{1}", 'a', 'b'), "bab");
  // Braces pair from the left: "{{" writes one brace, "{0}" is the item, and the following "}}"
  // writes the closing one.
  EXPECT_EQ(Format("{{{0}}} {{}}", 5), "{5} {}");
  // Width is a minimum: "ab" under width 1 is neither padded nor cut.
  EXPECT_EQ(Format("[{0,5}|{0,-5}|{0,1}]", "ab"), "[   ab|ab   |ab]");
  // Spaces are skipped around the index and the width. D2 gives "07" first, then two spaces fill
  // the width of 4.
  EXPECT_EQ(Format("[{0 , 4:D2}]", 7), "[  07]");
  EXPECT_EQ(Format("[{0,3}]", "é"), "[  é]");  // widths count UTF-16 units
  // The emoji lies above U+FFFF and counts as two units, leaving one space of padding.
  EXPECT_EQ(Format("[{0,3}]", "😀"), "[ 😀]");
}

// Rows are built from temporaries, which works for numbers and enums because CompositeArg copies
// their value. A char or an object would leave it holding the address of a temporary that is gone
// once the table is initialised; those go through Format.
struct Case {
  std::string format;
  CompositeArg arg;
  std::string text;
};

void ExpectTexts(std::span<const Case> cases) {
  for (const Case& c : cases) {
    // The span holds one argument, so a row can only use index 0. Streaming the format identifies
    // the failing row.
    EXPECT_EQ(CompositeFormat(c.format, {&c.arg, 1}), c.text) << c.format;
  }
}

// Its magnitude, 2^63, does not fit in int64_t; FormatArgument gets it by negating in unsigned
// arithmetic.
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

// X prints the two's complement bits masked to the argument's own width, so -1 gives FF as int8_t
// and FFFFFFFF as int, and its precision only pads. For 12350 under G3, the digits 1235 are cut to
// three, the dropped 5 rounds up to 124, and five integer digits exceed the limit of 3, giving
// "1.24E+04".
TEST(CompositeFormatTest, IntegersUnderStandardFormats) {
  const Case cases[] = {
      {"{0}", -42, "-42"},
      {"{0}", Mode::Fast, "3"},
      {"{0:D}", 42, "42"},
      {"{0:D3}", -5, "-005"},
      {"{0:d5}", 7u, "00007"},
      {"{0:D}", kInt64Min, "-9223372036854775808"},
      {"{0:X}", 255, "FF"},
      {"{0:x4}", 255, "00ff"},
      {"{0:X}", -1, "FFFFFFFF"},
      {"{0:X}", std::int8_t{-1}, "FF"},
      {"{0:X2}", std::int16_t{-2}, "FFFE"},
      {"{0:X}", std::int64_t{-1}, "FFFFFFFFFFFFFFFF"},
      {"{0:X}", std::numeric_limits<std::uint64_t>::max(), "FFFFFFFFFFFFFFFF"},
      {"{0:F}", 7, "7.00"},
      {"{0:F0}", -7, "-7"},
      {"{0:f3}", kInt64Min, "-9223372036854775808.000"},
      {"{0:N0}", 1234567, "1,234,567"},
      {"{0:N}", 0, "0.00"},
      {"{0:n1}", -1000, "-1,000.0"},
      {"{0:N0}", kInt64Min, "-9,223,372,036,854,775,808"},
      {"{0:N0}", std::numeric_limits<std::uint64_t>::max(), "18,446,744,073,709,551,615"},
      {"{0:G}", 12, "12"},
      {"{0:G0}", -12345, "-12345"},
      {"{0:G5}", 123, "123"},
      {"{0:G2}", 12345, "1.2E+04"},
      {"{0:g3}", 12345, "1.23e+04"},
      {"{0:G3}", 12350, "1.24E+04"},  // integers round half away from zero
      {"{0:G1}", -15, "-2E+01"},
      {"{0:E2}", 12345, "1.23E+004"},
      {"{0:E}", 0, "0.000000E+000"},
      {"{0:e1}", -125, "-1.3e+002"},
      {"{0:E0}", 25, "3E+001"},
      {"{0:E0}", -25, "-3E+001"},
      {"{0:E3}", kInt64Min, "-9.223E+018"},
      {"{0:P}", 1, "100.00 %"},
      {"{0:P0}", -12, "-1,200 %"},
      {"{0:C}", 1234, "\u00A41,234.00"},
      {"{0:C0}", -5, "(\u00A45)"},
  };
  ExpectTexts(cases);
}

// In "0,,", both commas sit right before the implied point, so 1234567890 is scaled by 10^-6 to
// 1234.56789 and rounds to 1235; in "#,0" a placeholder follows the comma, so it groups instead.
// The minus sign is written only when the first section is in use, which is why "(0)" yields "(5)"
// for -5.
TEST(CompositeFormatTest, IntegersUnderCustomFormats) {
  const Case cases[] = {
      {"{0:00}", 5, "05"},
      {"{0:00}", -5, "-05"},
      {"{0:000}", 12345, "12345"},
      {"{0:#,0}", 1234567, "1,234,567"},
      {"{0:#,##0}", 5, "5"},
      {"{0:#,##0}", 0, "0"},
      {"{0:#,0}", kInt64Min, "-9,223,372,036,854,775,808"},
      {"{0:#}", 0, ""},
      {"{0:0.00}", 7, "7.00"},
      {"{0:#.##}", 7, "7"},
      {"{0:0,,}", 1234567890, "1235"},  // each comma before the point divides by a thousand
      {"{0:0%}", 12, "1200%"},
      {"{0:0.0E+0}", 12345, "1.2E+4"},
      {"{0:0E-00}", 12345, "1E04"},
      {"{0:0.00e+00}", 150, "1.50e+02"},
      {"{0:0E}", 5, "5E"},  // no digit after E: a literal
      {"{0:'#'0}", 7, "#7"},
      {"{0:\\#0}", 7, "#7"},
      {"{0:\"x; \"0}", 7, "x; 7"},
      {"{0:0;(0);zero}", -5, "(5)"},
      {"{0:0;(0);zero}", 0, "zero"},
      {"{0:0;(0);zero}", 5, "5"},
      {"{0:0;;zero}", -5, "-5"},  // an empty negative section takes the first, with the sign
      {"{0:0;(0)}", 0, "0"},
      {"{0:D1x}", 5, "D1x"},  // a letter and more than digits is custom
      {"{0:[0]}", 42, "[42]"},
  };
  ExpectTexts(cases);
}

// Percent rounds before the point moves: 0.125 under P0 is written with 0 + 2 decimals, the tie
// gives 0.12, and shifting two places gives "12 %". NaN and infinities return before the specifier
// is parsed, so even "{0:Q}" does not raise for them.
TEST(CompositeFormatTest, FloatingPointUnderStandardFormats) {
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"{0:G3}", 3.14159, "3.14"},
      {"{0:N2}", 1234.5, "1,234.50"},
      {"{0:E2}", 12345.678, "1.23E+004"},
      {"{0:P0}", 0.5, "50 %"},
      {"{0:R}", 0.1, "0.1"},
      {"{0:F}", 3.14159, "3.14"},
      {"{0:F3}", 2.5f, "2.500"},
      // The exact value rounds; an exact tie goes to the even neighbour.
      {"{0:F0}", 2.5, "2"},
      {"{0:F0}", 3.5, "4"},
      {"{0:F0}", 0.5, "0"},
      {"{0:F1}", 0.25, "0.2"},
      {"{0:F1}", 0.35, "0.3"},    // the double just below 0.35
      {"{0:F2}", 2.675, "2.67"},  // the double just below 2.675
      {"{0:F2}", 1.005, "1.00"},
      {"{0:F2}", -0.001, "-0.00"},
      {"{0:F1}", 1e20, "100000000000000000000.0"},
      {"{0:F2}", 0.1f, "0.10"},
      {"{0:F9}", 0.1f, "0.100000001"},
      {"{0:N0}", -1234.5, "-1,234"},
      {"{0:N1}", 1234567.25, "1,234,567.2"},
      {"{0:E}", 1234.5678, "1.234568E+003"},
      {"{0:e3}", -0.000123456, "-1.235e-004"},
      {"{0:E2}", 0.0, "0.00E+000"},
      {"{0:E0}", 25.0, "2E+001"},
      {"{0:E0}", 35.0, "4E+001"},
      {"{0:E1}", 1e-300, "1.0E-300"},
      {"{0:G}", 1e15, "1E+15"},
      {"{0:G0}", 0.1, "0.1"},
      {"{0:G5}", 1234.5, "1234.5"},
      {"{0:G4}", 1234.5, "1234"},
      {"{0:G3}", 1234.5, "1.23E+03"},
      {"{0:g2}", 0.000012345, "1.2e-05"},
      {"{0:G2}", 0.00012345, "0.00012"},
      {"{0:G17}", 0.1, "0.10000000000000001"},
      {"{0:G9}", 0.1f, "0.100000001"},
      {"{0:G}", -0.0, "-0"},
      {"{0:P}", 0.125, "12.50 %"},
      {"{0:P0}", 0.125, "12 %"},
      {"{0:P1}", -0.5, "-50.0 %"},
      {"{0:P}", 1234.5, "123,450.00 %"},
      {"{0:R}", 0.1f, "0.1"},
      {"{0:r}", 1e20, "1e+20"},
      {"{0:R5}", 1.5, "1.5"},            // round-trip takes no precision
      {"{0:C}", 12.345, "\u00A412.35"},  // the double is just above 12.345
      {"{0:C}", -0.5, "(\u00A40.50)"},
      {"{0:F2}", inf, "Infinity"},
      {"{0:D}", -inf, "-Infinity"},
      {"{0:Q}", std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  ExpectTexts(cases);
}

// 2.675 first becomes 2.67500000000000, so the dropped 5 rounds up to 2.68, unlike F2. The float
// 65747.125 is a tie already at its seventh digit, which goes to the even 65747.12. For -0.4 under
// "0;(0)", the negative section rounds it to nothing, the missing zero section falls back to the
// first, and the kept sign gives "-0".
TEST(CompositeFormatTest, FloatingPointUnderCustomFormats) {
  const Case cases[] = {
      {"{0:0.0}", 2.26, "2.3"},
      // 15 significant digits (7 of a float), then half away from zero.
      {"{0:0.00}", 2.675, "2.68"},
      {"{0:0}", 2.5, "3"},
      {"{0:0}", 0.5, "1"},
      {"{0:0.0}", 0.05, "0.1"},
      {"{0:0.0}", 0.04, "0.0"},
      {"{0:0}", 16777216.0f, "16777220"},
      {"{0:#,###.00}", 65747.125f, "65,747.12"},
      {"{0:0}", 0.1 + 0.2, "0"},
      {"{0:0.################}", 0.1 + 0.2, "0.3"},
      {"{0:0}", -0.1, "-0"},
      {"{0:0.00}", -0.001, "-0.00"},
      {"{0:#,0.##}", 1234567.891, "1,234,567.89"},
      {"{0:#.##}", 0.5, ".5"},
      {"{0:0.###}", 1.0, "1"},
      {"{0:00.00}", -1.5, "-01.50"},
      {"{0:0.0%}", 0.1234, "12.3%"},
      {"{0:0\u2030}", 0.0125, "13\u2030"},
      {"{0:0.00E+00}", 12345.678, "1.23E+04"},
      {"{0:0.0e0}", 0.000123, "1.2e-4"},
      {"{0:0.0E+0}", 0.0, "0.0E+0"},
      {"{0:0;(0);zero}", -2.5, "(3)"},
      {"{0:0;(0);zero}", -0.0, "zero"},
      {"{0:0.0;(0.0);zero}", 0.04, "zero"},  // rounded to zero: the zero section
      {"{0:0;(0)}", -0.4, "-0"},             // ... or the first, keeping the sign
      {"{0:0.00}", std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {"{0:#,0}", -std::numeric_limits<float>::infinity(), "-Infinity"},
  };
  ExpectTexts(cases);
}

// 12345678.0f needs 8 digits, which raises the limit from 7 to 8, so it stays in fixed point; 1e7f
// has one digit and 8 integer places against a limit of 7, so it takes an exponent. Floats are
// shortened as floats: widened to double first, 0.1f would print extra digits.
TEST(CompositeFormatTest, FloatingPointDefaultIsTheShortestRoundTripText) {
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"{0}", 12345678.0f, "12345678"},
      {"{0}", 16777216.0f, "16777216"},
      {"{0}", 9007199254740992.0, "9007199254740992"},
      {"{0}", 12345678901234568.0, "12345678901234568"},
      {"{0}", 123456789012345680000.0, "1.2345678901234568E+20"},
      {"{0}", 1e15, "1E+15"},
      {"{0}", 1e16, "1E+16"},
      {"{0}", 123456789012345.0, "123456789012345"},
      {"{0}", 1e7f, "1E+07"},
      {"{0}", 1234567.0f, "1234567"},
      {"{0}", 0.1 + 0.2, "0.30000000000000004"},
      {"{0}", 0.0001, "0.0001"},
      {"{0}", 0.00001, "1E-05"},
      {"{0}", 1e-5f, "1E-05"},
      {"{0}", 0.1, "0.1"},
      {"{0}", 0.1f, "0.1"},
      {"{0}", -60.0, "-60"},
      {"{0}", 0.0, "0"},
      {"{0}", -0.0, "-0"},
      {"{0}", 1.0 / 3, "0.3333333333333333"},
      {"{0}", 1.5e300, "1.5E+300"},
      {"{0}", 5e-324, "5E-324"},
      {"{0}", std::numeric_limits<double>::max(), "1.7976931348623157E+308"},
      {"{0}", 3.4e38f, "3.4E+38"},
      {"{0}", -inf, "-Infinity"},
      {"{0}", inf, "Infinity"},
      {"{0}", std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  ExpectTexts(cases);
}

TEST(CompositeFormatTest, GameLinesWithSeveralItems) {
  EXPECT_EQ(Format("{0:00}:{1:00}", 5, 7), "05:07");
  // Alignment applies to the finished text: "1,234.6" is 7 units and gets one leading space, "50
  // %" is 4 and gets two trailing ones.
  EXPECT_EQ(Format("[{0,8:N1}|{1,-6:P0}]", 1234.56, 0.5), "[ 1,234.6|50 %  ]");
  EXPECT_EQ(Format("{0:#,0} gold, {1:0.0}s", 1234567, 2.26), "1,234,567 gold, 2.3s");
}

TEST(CompositeFormatTest, OtherValuesUseTheirTextAndIgnoreFormats) {
  const char* none = nullptr;
  // A null const char* stays Kind::Null, like nullptr, and prints nothing.
  EXPECT_EQ(Format("{0}|{1}|{2}|{3}", true, false, nullptr, none), "True|False||");
  // Text and objects return before the specifier is parsed, so D5 and X raise nothing here.
  EXPECT_EQ(Format("{0:D5}|{1:X}", std::string("ab"), Named{}), "ab|named");
  // Character types are matched before the integral branch of CompositeArg; otherwise these would
  // print as code numbers.
  EXPECT_EQ(Format("{0}{1}", u'é', U'😀'), "é😀");
  EXPECT_EQ(Format("{0}", host::InvalidOperationException("bad")),
            "InvalidOperationException: bad");
}

TEST(CompositeFormatTest, BadFormatsRaise) {
  const std::string bad = "Input string was not in a correct format.";
  const std::string specifier = "Format specifier was invalid.";
  const std::string index =
      "Index (zero based) must be greater than or equal to zero and less than the size of the "
      "argument list.";
  // Hides the outer Case: these rows pair a format with the expected message.
  struct Case {
    std::string format;
    // Syntax is checked before the index is compared with the argument count, so "{1000000}" hits
    // the number limit and reports a bad format, while "{1}" is well formed and reports the index.
    std::string message;
  } cases[] = {
      {"{", bad},           {"}", bad},     {"{0", bad},          {"{a}", bad},
      {"{-1}", bad},        {"{0,}", bad},  {"{0:{}}", bad},      {"{1000000}", bad},
      {"{0,1000000}", bad}, {"{1}", index}, {"{0:Q}", specifier}, {"{0:F100}", specifier},
      {"{0:R}", specifier},  // round-trip is for floating point
  };
  for (const Case& c : cases) {
    // The lambda delays the call so that the matcher can catch the exception and compare its whole
    // message. The argument is an integer because R would be accepted for a double.
    EXPECT_THAT([&] { Format(c.format, 5); },
                ThrowsMessage<host::FormatException>(::testing::StrEq(c.message)))
        << c.format;
  }
  // The value must be finite, since NaN and infinities ignore the format. D, X and Q are refused
  // when the letter is chosen, N100 already while its precision is parsed.
  for (const char* format : {"{0:D}", "{0:X}", "{0:d2}", "{0:Q}", "{0:N100}"}) {
    EXPECT_THAT([&] { Format(format, 2.5); },
                ThrowsMessage<host::FormatException>(::testing::StrEq(specifier)))
        << format;
    EXPECT_THROW(Format(format, 2.5f), host::FormatException) << format;
  }
}

}  // namespace
}  // namespace corvane::foundation
