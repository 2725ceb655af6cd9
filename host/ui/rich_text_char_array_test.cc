/*
 * Checks the slice conversion through the label's text, first with a table of slices and what each
 * shows, then with slices that must be refused and leave the label as it was.
 */
#include "host/ui/rich_text_char_array.h"

#include <gtest/gtest.h>

#include <string>

#include "host/engine/game_object.h"
#include "host/errors.h"
#include "testing/engine_test.h"

namespace corvane::host::ui {
namespace {

using namespace std::string_literals;

class RichTextCharArrayTest : public corvane::testing::EngineTest {};

TEST_F(RichTextCharArrayTest, ShowsTheSliceUpToItsFirstZero) {
  struct Case {
    std::u16string array;
    std::int32_t start, length;
    std::string shown;
  };
  // The s suffix keeps what follows an embedded zero, where a plain literal would end the string.
  // Lengths count UTF-16 units, so an emoji between two letters takes 4.
  const Case cases[] = {
      {u"xx-42\0yy"s, 2, 4, "-42"},
      {u"ab\0cd"s, 0, 5, "ab"},
      {u"\0"s, 0, 1, ""},
      {u"\u4F60\u597D", 0, 2, "\u4F60\u597D"},
      {u"a\U0001F600b", 0, 4, "a\U0001F600b"},
      {u"a\U0001F600b", 0, 2, "a\uFFFD"},  // the slice cuts the pair
      {u"\xDC00z", 0, 2, "\uFFFDz"},
      {u"abc", 3, 0, ""},
  };
  auto* label = engine::GameObject::CreateUI("label")->AddComponent<RichTextLabel>();
  for (const Case& c : cases) {
    // Old text makes sure that an empty result replaces it.
    label->SetText("old");
    SetCharArray(*label, c.array, c.start, c.length);
    EXPECT_EQ(label->text(), c.shown) << c.start << "+" << c.length;
  }
}

TEST_F(RichTextCharArrayTest, RefusesASliceOutsideTheArray) {
  auto* label = engine::GameObject::CreateUI("label")->AddComponent<RichTextLabel>();
  label->SetText("kept");
  const std::u16string array = u"abcd";
  // For 4 characters: a negative start, a start past the end, a slice that would end at 5, and a
  // negative length.
  for (auto [start, length] : {std::pair{-1, 1}, {5, 0}, {2, 3}, {0, -1}})
    EXPECT_THROW(SetCharArray(*label, array, start, length), ArgumentOutOfRangeException);
  EXPECT_EQ(label->text(), "kept");
}

}  // namespace
}  // namespace corvane::host::ui
