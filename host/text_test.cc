/*
 * Checks trimming, the conversions and the ASCII helpers on literal inputs. The table of
 * ill-formed sequences sends each case through ToValidUtf8, the round trip by UTF-16 and
 * IsValidUtf8, so the three must agree on what counts as one subpart.
 */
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
  // The first three characters take one unit each and the last a surrogate pair: 3 + 2 = 5.
  EXPECT_EQ(u.size(), 5u);
  EXPECT_EQ(Utf16ToUtf8(u), s);
  EXPECT_EQ(Utf8ToUtf16("\xC3"), u"\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xC0\x80"), u"\uFFFD\uFFFD");  // overlong
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t{0xD800})), "\uFFFD");
  EXPECT_EQ(ToValidUtf8(s), s);
  // The literal is split because a hex escape takes every hex digit after it, and would swallow
  // the "b".
  EXPECT_EQ(ToValidUtf8("a\xC3"
                        "b\xED\xA0\x80"),
            "a\uFFFDb\uFFFD\uFFFD\uFFFD");  // a cut sequence, an encoded surrogate
}

TEST(TextTest, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  const std::string r = "\uFFFD";
  struct Case {
    std::string_view bytes;
    std::string decoded;
  } cases[] = {
      {"\xF7\xAC\x90", r + r + r},          // not a lead byte: each byte alone
      {"\xC1\x8C", r + r},                  // overlong lead
      {"\xE0\x80", r + r},                  // overlong second byte
      {"\xED\xA0\x80", r + r + r},          // encoded surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xE2\x82", r},                      // a cut sequence is one subpart
      {"\xFF", r},
      {"\x80\x80", r + r},
      {"\xF0\x9F\x98", r},         // cut four-byte sequence
      {"\xE2\x82\xAC", "\u20AC"},  // well-formed
      {"\xF0\x9F\x98\x80", "\U0001F600"},
      {"\xEF\xBF\xBD", r},  // U+FFFD itself
  };
  for (const auto& c : cases) {
    // The ASCII prefix shows that text before the bad bytes is kept, and that decoding works away
    // from position 0.
    const std::string text = "1.0.0-" + std::string(c.bytes);
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(ToValidUtf8(text), "1.0.0-" + c.decoded);
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), "1.0.0-" + c.decoded);
    // Text is valid exactly when repairing it changes nothing, which also holds for the row with a
    // genuine U+FFFD.
    EXPECT_EQ(IsValidUtf8(text), text == "1.0.0-" + c.decoded);
  }
}

TEST(TextTest, AsciiCaseHelpers) {
  EXPECT_TRUE(EqualsIgnoreAsciiCase("Content-Range", "content-range"));
  EXPECT_FALSE(EqualsIgnoreAsciiCase("abc", "abd"));
  // The accented capital is outside ASCII and must keep its case.
  EXPECT_EQ(AsciiLower("AbC\u00C9"), "abc\u00C9");
  EXPECT_STREQ(BoolText(true), "True");
}

}  // namespace
}  // namespace corvane::host::text
