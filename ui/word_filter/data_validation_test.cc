/*
 * Table-driven checks of the identity and Han rules, then a check that InitFilter feeds the shared
 * word table. The identity and Han cases need no setup because those checks hold no state. The
 * word test empties the FilterHelper singleton before and after itself, so tests in the same
 * process do not see each other's words.
 */
#include "ui/word_filter/data_validation.h"

#include <gtest/gtest.h>

#include <string>

#include "ui/word_filter/filter_helper.h"

namespace corvane::ui::word_filter {
namespace {

// One char becomes one unit, so a literal's length is the length CheckIdCard sees.
std::u16string U16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TEST(DataValidationTest, ChecksIdentityNumbers) {
  struct Case {
    const char* number;
    bool valid;
    const char* why;
  };
  // Some bad dates carry a correct check character, so only the date test can reject them:
  // 510104190002290015 sums to 161, 161 % 11 = 7, and entry 7 is the 5 it ends in. Conversely,
  // 110105194912310021 has a good date but sums to 167, remainder 2, which calls for x.
  const Case cases[] = {
      {"11010519491231002X", true, "check character X"},
      {"11010519491231002x", true, "check character x"},
      {"110105194912310021", false, "wrong check character"},
      {"440524188001010014", true, "check character 4"},
      {"510104200002290011", true, "29 February of a leap year (2000)"},
      {"510104190002290015", false, "29 February of 1900"},
      {"510104199902290011", false, "29 February of a common year"},
      {"110105194913310021", false, "month 13 even with a right check character"},
      {"110105194902300020", false, "30 February"},
      {"11010500000101001X", false, "year 0"},
      {"001105194912310025", false, "starts with 00"},
      {"101105194912310029", false, "province 10"},
      {"201105194912310022", false, "province 20"},
      {"991105194912310024", false, "province 99"},
      {"91010519491231002A", false, "last character not a digit or x"},
      {"+1010519491231002X", false, "a sign"},
      {" 1010519491231002X", false, "a blank"},
      {"1101051949123100\xBD"
       "X",
       false, "a non-digit"},
      {"110105491231002", true, "15 digits"},
      {"110105840229002", true, "15 digits, 29 February 1984"},
      {"110105850229002", false, "15 digits, 29 February 1985"},
      {"110105000229002", false, "15 digits, 29 February 1900"},
      {"110105491331002", false, "15 digits, month 13"},
      {"011105491231002", false, "15 digits, leading 0"},
      {"990105491231002", false, "15 digits, province 99"},
      {"11010549123100X", false, "15 characters with an x"},
      {"", false, "empty"},
      {"1101054912310021", false, "16 characters"},
      {"11010519491231002", false, "17 characters"},
      {"11010519491231002X1", false, "19 characters"},
  };
  for (const Case& c : cases) {
    std::u16string number = U16(c.number);
    for (char16_t& unit : number)
      if (unit == 0xBD) unit = u'\uFF11';  // a full-width digit one
    EXPECT_EQ(DataValidation::CheckIdCard(number), c.valid) << c.why;
  }
}

TEST(DataValidationTest, HanZiAreTheUnifiedIdeographsOnly) {
  struct Case {
    std::u16string text;
    bool han;
  };
  // Both ends of the range count as Han, and one other unit anywhere, even a blank, fails the
  // whole text.
  const Case cases[] = {
      {u"\u5F20\u4E09", true},   {u"", true},
      {u"\u4E00\u9FA5", true},   {u"\u5F20a", false},
      {u"\u5F20 \u4E09", false}, {u"\u5F201", false},
      {u"\u9FA6", false},        {u"\u3400", false},  // beyond the range
      {u"\U00020000", false},                         // outside the basic plane
  };
  for (const Case& c : cases)
    EXPECT_EQ(DataValidation::IsExistHanZi(c.text), c.han) << c.text.size();
}

TEST(DataValidationTest, InitFilterReadsTheAssetsText) {
  FilterHelper::Instance().ResetForTest();
  DataValidation::InitFilter(nullptr);
  // The first line is ignored, so the byte order mark in front of it cannot end up in a word; the
  // only word is U+574F.
  const host::assets::TextAsset asset("words", "\xEF\xBB\xBFheader\n\xE5\x9D\x8F\n");  // 坏
  DataValidation::InitFilter(&asset);
  EXPECT_FALSE(DataValidation::CheckUserName(u"\u574F\u4EBA"));
  // The blank is dropped before matching and from the result, so the one masked unit is followed
  // directly by U+4EBA.
  EXPECT_EQ(DataValidation::Filter(u"\u574F \u4EBA"), u"*\u4EBA");
  FilterHelper::Instance().ResetForTest();
}

}  // namespace
}  // namespace corvane::ui::word_filter
