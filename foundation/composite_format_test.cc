#include "foundation/composite_format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host/errors.h"

namespace corvane::foundation {
namespace {

using ::testing::ThrowsMessage;

template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
  const std::vector<CompositeArg> list = {CompositeArg(args)...};
  return CompositeFormat(format, list);
}

enum class Mode : std::int16_t { Fast = 3 };
struct Named {
  std::string ToString() const { return "named"; }
};

TEST(CompositeFormatTest, ItemsBracesAndAlignment) {
  EXPECT_EQ(Format("plain"), "plain");
  EXPECT_EQ(Format("{0} of {1}", 3, "ten"), "3 of ten");
  EXPECT_EQ(Format("{1}{0}{1}", 'a', 'b'), "bab");
  EXPECT_EQ(Format("{{{0}}} {{}}", 5), "{5} {}");
  EXPECT_EQ(Format("[{0,5}|{0,-5}|{0,1}]", "ab"), "[   ab|ab   |ab]");
  EXPECT_EQ(Format("[{0 , 4:D2}]", 7), "[  07]");
  EXPECT_EQ(Format("[{0,3}]", "é"), "[  é]");  // widths count UTF-16 units
  EXPECT_EQ(Format("[{0,3}]", "😀"), "[ 😀]");
}

TEST(CompositeFormatTest, IntegersTakeDXAndF) {
  struct Case {
    std::string format;
    CompositeArg arg;
    std::string text;
  } cases[] = {
      {"{0}", -42, "-42"},
      {"{0:D}", 42, "42"},
      {"{0:D3}", -5, "-005"},
      {"{0:d5}", 7u, "00007"},
      {"{0:D}", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {"{0:X}", 255, "FF"},
      {"{0:x4}", 255, "00ff"},
      {"{0:X}", -1, "FFFFFFFF"},
      {"{0:X}", std::int8_t{-1}, "FF"},
      {"{0:X2}", std::int16_t{-2}, "FFFE"},
      {"{0:X}", std::int64_t{-1}, "FFFFFFFFFFFFFFFF"},
      {"{0:X}", std::numeric_limits<std::uint64_t>::max(), "FFFFFFFFFFFFFFFF"},
      {"{0:F}", 7, "7.00"},
      {"{0:F0}", -7, "-7"},
      {"{0:G}", 12, "12"},
      {"{0}", Mode::Fast, "3"},
  };
  for (const Case& c : cases) EXPECT_EQ(CompositeFormat(c.format, {&c.arg, 1}), c.text) << c.format;
}

TEST(CompositeFormatTest, FloatingPointFixedOrShortest) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string format;
    CompositeArg arg;
    std::string text;
  } cases[] = {
      {"{0:F}", 3.14159, "3.14"},
      {"{0:F3}", 2.5f, "2.500"},
      {"{0:F0}", 2.5, "2"},       // an exact tie goes to the even neighbour
      {"{0:F2}", 2.675, "2.67"},  // the double just below 2.675
      {"{0:F2}", -0.001, "-0.00"},
      {"{0:F2}", inf, "Infinity"},
      {"{0}", 0.1, "0.1"},
      {"{0}", 1e15, "1E+15"},
      {"{0}", 123456789012345.0, "123456789012345"},
      {"{0}", 1e-5, "1E-05"},
      {"{0}", 0.0001, "0.0001"},
      {"{0}", 1.5e300, "1.5E+300"},
      {"{0}", -0.0, "-0"},
      {"{0}", 1.0 / 3, "0.3333333333333333"},
      {"{0}", -inf, "-Infinity"},
      {"{0}", std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {"{0}", 0.1f, "0.1"},
      {"{0}", 1e7f, "1E+07"},
      {"{0}", 1234567.0f, "1234567"},
      {"{0}", 3.4e38f, "3.4E+38"},
  };
  for (const Case& c : cases) EXPECT_EQ(CompositeFormat(c.format, {&c.arg, 1}), c.text) << c.format;
}

TEST(CompositeFormatTest, OtherValuesUseTheirTextAndIgnoreFormats) {
  const char* none = nullptr;
  EXPECT_EQ(Format("{0}|{1}|{2}|{3}", true, false, nullptr, none), "True|False||");
  EXPECT_EQ(Format("{0:D5}|{1:X}", std::string("ab"), Named{}), "ab|named");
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
  struct Case {
    std::string format;
    std::string message;
  } cases[] = {
      {"{", bad},
      {"}", bad},
      {"{0", bad},
      {"{a}", bad},
      {"{-1}", bad},
      {"{0,}", bad},
      {"{0:{}}", bad},
      {"{1000000}", bad},
      {"{0,1000000}", bad},
      {"{1}", index},
      {"{0:Q}", specifier},
      {"{0:D1x}", specifier},
      {"{0:F100}", specifier},
      {"{0:G2}", specifier},
  };
  for (const Case& c : cases) {
    EXPECT_THAT([&] { Format(c.format, 5); },
                ThrowsMessage<host::FormatException>(::testing::StrEq(c.message)))
        << c.format;
  }
  EXPECT_THROW(Format("{0:D}", 2.5), host::FormatException);
  EXPECT_THROW(Format("{0:X}", 2.5f), host::FormatException);
}

}  // namespace
}  // namespace corvane::foundation
