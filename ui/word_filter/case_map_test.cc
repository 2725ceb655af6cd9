#include "ui/word_filter/case_map.h"

#include <gtest/gtest.h>

namespace corvane::ui::word_filter {
namespace {

TEST(CaseMapTest, LowerCasesUnitByUnitKeepingTheLength) {
  struct Case {
    char16_t upper, lower;
  };
  const Case cases[] = {
      {u'A', u'a'},           {u'Z', u'z'},           {u'a', u'a'},
      {u'@', u'@'},           {u'[', u'['},           {u'\u00C4', u'\u00E4'},  // Ä
      {u'\u00D7', u'\u00D7'},                          // ×, between upper-case letters
      {u'\u0100', u'\u0101'}, {u'\u0101', u'\u0101'},  // Latin Extended pairs
      {u'\u0130', u'i'},                               // İ: one unit, not i and a combining dot
      {u'\u00DF', u'\u00DF'}, {u'\u1E9E', u'\u00DF'},  // ß and capital ẞ
      {u'\u03A3', u'\u03C3'}, {u'\u0414', u'\u0434'},  // Greek, Cyrillic
      {u'\uFF21', u'\uFF41'},                          // full-width A
      {u'\u4E2D', u'\u4E2D'}, {u' ', u' '},           {u'\xD83D', u'\xD83D'},  // surrogates stay
  };
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<int>(ToLower(c.upper)), static_cast<int>(c.lower))
        << std::hex << static_cast<int>(c.upper);
  EXPECT_EQ(ToLower(u"B a D \u0130stanbul \u4F60"), u"b a d istanbul \u4F60");
}

}  // namespace
}  // namespace corvane::ui::word_filter
