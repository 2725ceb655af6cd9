#include "host/text.h"

#include <gtest/gtest.h>

namespace corvane::host::text {
namespace {

TEST(TextTest, TrimUsesTheDotNetWhiteSpaceSet) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\t\r\n\v\fx\n", "x"},
      {"\u00A0\u3000x\u2003\u2028", "x"},
      {"\u0085y\u202F\u205F", "y"},
      {"\u200Bz", "\u200Bz"},  // zero-width space is not white space
      {"\u00E9\u4E2D", "\u00E9\u4E2D"},
  };
  for (const auto& c : cases) EXPECT_EQ(Trim(c.in), c.out) << c.in;
  EXPECT_TRUE(IsBlank(" \u3000\t"));
  EXPECT_FALSE(IsBlank(" . "));
}

TEST(TextTest, Utf16RoundTripAndInvalidInput) {
  const std::string s = "a\u00E9\u4E2D\U0001F600";
  const std::u16string u = Utf8ToUtf16(s);
  EXPECT_EQ(u.size(), 5u);
  EXPECT_EQ(Utf16ToUtf8(u), s);
  EXPECT_EQ(Utf8ToUtf16("\xC3"), u"\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xC0\x80"), u"\uFFFD");  // overlong
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t{0xD800})), "\uFFFD");
  EXPECT_EQ(ToValidUtf8(s), s);
  EXPECT_EQ(ToValidUtf8("a\xC3"
                        "b\xED\xA0\x80"),
            "a\uFFFDb\uFFFD");  // a cut sequence, an encoded surrogate
}

TEST(TextTest, AsciiCaseHelpers) {
  EXPECT_TRUE(EqualsIgnoreAsciiCase("Content-Range", "content-range"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("abc", "abd"));
  EXPECT_EQ(AsciiLower("AbC\u00C9"), "abc\u00C9");
  EXPECT_STREQ(BoolText(true), "True");
}

}  // namespace
}  // namespace corvane::host::text
