/*
 * Checks the updater from writing a value to what the label shows, including the limits of its
 * 64-unit block. The tests compare two ends of the same path: the label's text, and the raw slice
 * in the buffer with its terminating zero. Others follow an updater through disposal, reuse,
 * exhausted blocks and a destroyed label, and one counts allocations over repeated updates.
 * Updaters come from a process-wide pool, so those taken through the fixture are disposed after
 * each test.
 */
#include "ui/text/rich_text_updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/engine/game_object.h"
#include "host/errors.h"
#include "testing/engine_test.h"
#include "testing/allocation_count/allocation_count.h"
#include "ui/text/batch_text_updater.h"

namespace corvane::ui::text {
namespace {

using corvane::testing::AllocationCount;

using namespace std::chrono_literals;
using host::ui::RichTextLabel;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

class RichTextUpdaterTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    OptimizedBatchTextUpdater::ResetForTest();
    label_ = NewLabel("label");
  }
  void TearDown() override {
    // Character blocks are limited for the whole process, so an updater left live here would leave
    // later tests fewer to take. Disposing one that a test has already disposed does nothing.
    for (RichTextUpdater* updater : live_) updater->Dispose();
    OptimizedBatchTextUpdater::ResetForTest();
    EngineTest::TearDown();
  }
  static RichTextLabel* NewLabel(const std::string& name) {
    return host::engine::GameObject::CreateUI(name)->AddComponent<RichTextLabel>();
  }
  RichTextUpdater* Take(RichTextLabel* label) {
    live_.push_back(RichTextUpdater::Get(label));
    return live_.back();
  }
  // The buffer as the label was handed it: text and terminating zero.
  static std::u16string Slice(const RichTextUpdater& updater) {
    // Built from the span's length, so the terminating zero stays part of the result and can be
    // checked.
    return std::u16string(updater.Buffer()->AsSpan());
  }

  RichTextLabel* label_ = nullptr;
  std::vector<RichTextUpdater*> live_;
};

TEST_F(RichTextUpdaterTest, EachSetFormShowsItsTextEndedByOneZero) {
  struct Case {
    const char* name;
    std::function<void(RichTextUpdater&)> set;
    std::string shown;
  };
  // Values halfway between two results round to the even digit: 2.5 gives 2, 3.5 gives 4, and
  // 0.125 gives 0.12. The span of 400 days and 5 hours reads "01-01-10 05" because a year counts
  // as 360 days and a month as 30, which leaves 10 days. Tokens that differ from the exact form,
  // through a blank, a format part or a second digit, come out unchanged.
  const Case cases[] = {
      {"negative int", [](auto& u) { u.SetInt(-42); }, "-42"},
      {"zero", [](auto& u) { u.SetInt(0); }, "0"},
      {"smallest int", [](auto& u) { u.SetInt(INT32_MIN); }, "-2147483648"},
      {"float half down to even", [](auto& u) { u.SetFloat(2.5f, 0); }, "2"},
      {"float half up to even", [](auto& u) { u.SetFloat(3.5f, 0); }, "4"},
      {"float default precision", [](auto& u) { u.SetFloat(-1.5f); }, "-1.50"},
      {"double half to even", [](auto& u) { u.SetDouble(0.125, 2); }, "0.12"},
      {"double precision 3", [](auto& u) { u.SetDouble(12.3456, 3); }, "12.346"},
      {"utf-8 text", [](auto& u) { u.SetText("HP \xE2\x9D\xA4"); }, "HP \xE2\x9D\xA4"},
      {"utf-16 text", [](auto& u) { u.SetText(u"\u4F60\u597D"); }, "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"empty text", [](auto& u) { u.SetText(std::string_view()); }, ""},
      {"time span", [](auto& u) { u.SetTimeSpan(1h + 2min + 3s); }, "01:02:03"},
      {"time span days", [](auto& u) { u.SetTimeSpan(24h * 400 + 5h, "yy-mm-dd hh"); },
       "01-01-10 05"},
      {"time span empty format", [](auto& u) { u.SetTimeSpan(5s, ""); }, ""},
      {"two ints", [](auto& u) { u.SetFormat("{0}/{1}", 3, 10); }, "3/10"},
      {"missing argument", [](auto& u) { u.SetFormat("{1}", 3); }, "{1}"},
      {"format part", [](auto& u) { u.SetFormat("{0:D2}", 3); }, "{0:D2}"},
      {"blank in token", [](auto& u) { u.SetFormat("{ 0}", 3); }, "{ 0}"},
      {"two digits", [](auto& u) { u.SetFormat("{10}", 3, 4); }, "{10}"},
      {"doubled braces", [](auto& u) { u.SetFormat("{{0}}", 7); }, "{7}"},
      {"repeated token", [](auto& u) { u.SetFormat("{0}-{0}", 7); }, "7-7"},
      {"cut token", [](auto& u) { u.SetFormat("x{0", 7); }, "x{0"},
      {"three ints", [](auto& u) { u.SetFormat("{2}{1}{0}", 1, 2, 3); }, "321"},
      {"four ints", [](auto& u) { u.SetFormat("{3}:{0}", 1, 2, 3, 4); }, "4:1"},
      {"one float", [](auto& u) { u.SetFormat("x{0}", 0.125f); }, "x0.12"},
      {"two floats", [](auto& u) { u.SetFormat("{0}|{1}", 1.5f, 2.25f); }, "1.50|2.25"},
      {"string", [](auto& u) { u.SetFormat("Hi {0}!", std::string_view("Bob")); }, "Hi Bob!"},
      {"string and int",
       [](auto& u) { u.SetFormat("{0} Lv.{1}", std::string_view("\xE5\x89\x91"), 7); },
       "\xE5\x89\x91 Lv.7"},
      {"non-ascii template", [](auto& u) { u.SetFormat("\xE7\xAC\xAC{0}\xE5\x85\xB3", 3); },
       "\xE7\xAC\xAC"
       "3\xE5\x85\xB3"},
  };
  // One updater serves all the cases, so a set that failed to clear the previous text would show
  // up in the next case.
  RichTextUpdater* updater = Take(label_);
  for (const Case& c : cases) {
    // A known text goes in first, so the cases that expect an empty label prove that it was
    // blanked and not merely left alone.
    label_->SetText("before");
    c.set(*updater);
    EXPECT_EQ(label_->text(), c.shown) << c.name;
    const std::u16string slice = Slice(*updater);
    // An assertion rather than an expectation, because back() on an empty string is undefined.
    ASSERT_FALSE(slice.empty()) << c.name;
    EXPECT_EQ(slice.back(), u'\0') << c.name;
    // The first zero being the last unit means there is exactly one.
    EXPECT_EQ(slice.find(u'\0'), slice.size() - 1) << c.name;
  }
}

TEST_F(RichTextUpdaterTest, SlicesHaveTheTextsLengthPlusOne) {
  RichTextUpdater* updater = Take(label_);
  updater->SetInt(-42);
  // The length 4 counts "-42" and the zero, which a string built from the bare literal would drop.
  EXPECT_EQ(Slice(*updater), std::u16string(u"-42\0", 4));
  updater->SetInt(0);
  EXPECT_EQ(Slice(*updater), std::u16string(u"0\0", 2));
  updater->SetText(std::string_view());
  // Even an empty text leaves one unit in the buffer, and that lets UpdateText blank the label
  // instead of returning early.
  EXPECT_EQ(Slice(*updater), std::u16string(u"\0", 1));
  // The label reads the pooled block in place.
  std::span<const char16_t> array;
  std::int32_t length;
  updater->Buffer()->GetCharArray(array, length);
  // The shared array plus the start index is the buffer's own address, so no copy lies between the
  // two.
  EXPECT_EQ(array.data() + updater->Buffer()->GetStartIndex(), updater->Buffer()->Pointer());
}

TEST_F(RichTextUpdaterTest, SixtyThreeUnitsFitAndSixtyFourOverflowLeavingTheLabel) {
  RichTextUpdater* updater = Take(label_);
  // 63 characters and the zero fill the block exactly.
  updater->SetText(std::string(63, 'a'));
  EXPECT_EQ(label_->text(), std::string(63, 'a'));

  // The 64 characters themselves fit; it is the zero after them that finds no room, hence "need 1
  // more".
  EXPECT_THAT([&] { updater->SetText(std::u16string(64, u'b')); },
              ThrowsMessage<host::OverflowException>(
                  StrEq("Buffer overflow: need 1 more chars, but only 0 available")));
  // One more character and the text is refused as a whole, before the zero is tried, so the
  // message names all 65.
  EXPECT_THAT([&] { updater->SetText(std::string(65, 'b')); },
              ThrowsMessage<host::OverflowException>(
                  StrEq("Buffer overflow: need 65 more chars, but only 64 available")));
  EXPECT_EQ(label_->text(), std::string(63, 'a'));

  // A template stops at the character that did not fit.
  EXPECT_THROW(updater->SetFormat(std::string(60, 'x') + "{0}", 12345), host::OverflowException);
  // The 60 letters leave four units, and the five digits of 12345 are refused together, so none of
  // them is written.
  EXPECT_EQ(updater->Buffer()->Length(), 60);
  EXPECT_THROW(updater->SetFormat(std::string(70, 'y'), 1), host::OverflowException);
  // A template's plain characters are appended one at a time, so 64 of the 70 land before the next
  // one throws.
  EXPECT_EQ(updater->Buffer()->Length(), 64);
  EXPECT_EQ(label_->text(), std::string(63, 'a'));
}

TEST_F(RichTextUpdaterTest, WritesWithoutUpdatingUntilAskedAndNothingWhenEmpty) {
  RichTextUpdater* updater = Take(label_);
  label_->SetText("kept");
  updater->UpdateText();  // nothing written since Get
  EXPECT_EQ(label_->text(), "kept");
  updater->SetInt(5, false);
  // This clears the 5 written just before, so the later UpdateText shows only the 6.
  updater->SetFormat("{0}", 6, false);
  EXPECT_EQ(label_->text(), "kept");
  updater->UpdateText();
  EXPECT_EQ(label_->text(), "6");
  // Callers may append to the buffer themselves.
  updater->Buffer()->Clear();
  updater->Buffer()->Append("x=");
  updater->Buffer()->Append(std::int32_t{9});
  // No zero was appended by hand this time. The label still gets the whole text, because the slice
  // is bounded by its length.
  updater->UpdateText();
  EXPECT_EQ(label_->text(), "x=9");
}

TEST_F(RichTextUpdaterTest, DisposedUpdatersIgnoreSetsAndRefuseUpdates) {
  // Taken straight from the pool rather than through the fixture, since disposing it is what the
  // test is about.
  RichTextUpdater* updater = RichTextUpdater::Get(label_);
  updater->SetInt(1);
  updater->Dispose();
  updater->Dispose();
  EXPECT_TRUE(updater->IsDisposed());
  EXPECT_EQ(updater->Buffer(), nullptr);
  updater->SetInt(2);
  updater->SetFormat("{0}", 3);
  // The deferred form is ignored as well, so label_ still shows the 1 written before disposal.
  updater->SetIntDeferred(4);
  EXPECT_EQ(label_->text(), "1");
  EXPECT_THAT([&] { updater->UpdateText(); },
              ThrowsMessage<host::ObjectDisposedException>(
                  StrEq("Cannot access a disposed object.\nObject name: 'RichTextUpdater'.")));

  // The pool hands the same updater out again, last in first out, empty.
  RichTextUpdater* again = Take(NewLabel("other"));
  // Dispose put the updater at the end of the idle list, and Get takes from that end.
  EXPECT_EQ(again, updater);
  EXPECT_FALSE(again->IsDisposed());
  EXPECT_EQ(again->Buffer()->Length(), 0);
}

TEST_F(RichTextUpdaterTest, GetRefusesANullLabelAndPassesOnExhaustion) {
  const std::size_t idle = RichTextUpdater::IdleCount();
  // The null test comes before anything is taken, so the idle count must not move.
  EXPECT_THAT([] { RichTextUpdater::Get(nullptr); },
              ThrowsMessage<host::ArgumentNullException>(::testing::HasSubstr("richText")));
  EXPECT_EQ(RichTextUpdater::IdleCount(), idle);

  std::vector<RichTextUpdater*> all;
  try {
    // The loop asks for 1025 updaters, one more than there are blocks, so it must end in the
    // exception. They can all share one label, because the blocks are what runs out.
    for (int i = 0; i <= 1024; ++i) all.push_back(RichTextUpdater::Get(label_));
    ADD_FAILURE() << "1025 blocks handed out";
  } catch (const host::InvalidOperationException& error) {
    EXPECT_STREQ(error.what(), "CharBufferPool exhausted");
  }
  // An upper bound, not an equality, so that blocks in use elsewhere do not fail the test.
  EXPECT_LE(all.size(), 1024u);
  for (RichTextUpdater* updater : all) updater->Dispose();
  // With the blocks returned, the failed Get must have left both pools usable.
  EXPECT_NO_THROW(Take(label_)->SetInt(1));
  EXPECT_EQ(label_->text(), "1");
}

TEST_F(RichTextUpdaterTest, ALabelDestroyedMeanwhileIsLeftAlone) {
  RichTextLabel* doomed = NewLabel("doomed");
  RichTextUpdater* updater = Take(doomed);
  // The label goes at once, without a frame, while the updater still refers to it.
  host::engine::Object::DestroyImmediate(doomed->gameObject());
  // The buffer is still written; only the hand-over is skipped, because the Ref now yields null.
  EXPECT_NO_THROW(updater->SetInt(3));
}

TEST_F(RichTextUpdaterTest, UpdatesAllocateNothing) {
  RichTextUpdater* updater = Take(label_);
  // The label's own text grows once to the longest text it shows.
  updater->SetText(std::string(63, 'w'));
  // Counted only after the 63-character text, the longest a label can get, so no text in the loop
  // makes the label's storage grow.
  const long before = AllocationCount();
  // The values change from round to round, so the texts vary in length. The largest time span, 199
  // * 61 = 12139 seconds, is 03:22:19 and stays within two-digit hours.
  for (int i = 0; i < 200; ++i) {
    updater->SetInt(i * 7919);
    updater->SetFloat(i * 0.37f);
    updater->SetDouble(i * 1e6, 3);
    updater->SetText(u"\u4F60\u597D\u4E16\u754C");
    updater->SetTimeSpan(std::chrono::seconds(i * 61));
    updater->SetFormat("{0}/{1} {2}:{3}", i, 100, 3, 4);
    updater->SetFormat("{0}%", i * 0.5f);
    updater->SetFormat("{0} x{1}", std::string_view("gold"), i);
  }
  // Zero over 200 rounds means that neither the formatting, nor the template arguments, nor the
  // hand-over to the label allocates.
  EXPECT_EQ(AllocationCount() - before, 0);
}

}  // namespace
}  // namespace corvane::ui::text
