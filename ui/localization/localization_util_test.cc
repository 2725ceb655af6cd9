/*
 * Checks label formatting end to end: typed values become named variables on a binder, the binder
 * resolves an entry, and the label shows the text. The fixture loads small English and French
 * tables and puts a label and a binder on one object. Tests then compare the binder's table, entry
 * and variable names, the label's text, and the pool's idle counts, which show whether variables
 * were given back. Pool, tables, locale and base table are static state, so they are reset around
 * each test.
 */
#include "ui/localization/localization_util.h"

#include <gtest/gtest.h>

#include "testing/allocation_count/allocation_count.h"
#include "host/engine/resources.h"
#include "host/errors.h"
#include "host/l10n/localization_settings.h"
#include "host/l10n/string_database.h"
#include "host/ui/rich_text_label.h"
#include "testing/engine_test.h"
#include "testing/log_capture.h"

namespace corvane::ui::localization {
namespace {

using namespace host::l10n;
using host::engine::GameObject;
using host::ui::RichTextLabel;
using Util = LocalizationUtil;

// No variable type supports this enum, so formatting with it raises, while the reading forms print
// it as its number.
enum class Mood { Calm };

class LocalizationUtilTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Reset();
    // "n1" to "n9": the first n positions; "a20": twenty; "l16": sixteen.
    std::string en = R"({"plain": "Plain", "hello": "Hello, {0}!", "only_en": "English only",
      "score": "Score {0}", "gold": "{0} gold", "apples": "{count} apples", "have": "You have {0}",
      "names": "Team: {0}", "unit_km": "{0} km", "two_num": "{0}+{1}",)";
    // For n = 3 this builds "{0}|{1}|{2}"; the bars keep neighbouring values apart and can be
    // counted.
    for (int n = 1; n <= 9; ++n) {
      en += "\"n" + std::to_string(n) + "\": \"";
      for (int k = 0; k < n; ++k) en += (k ? "|{" : "{") + std::to_string(k) + "}";
      en += "\",";
    }
    // These two have no bars: "l16" runs from {0} to {15} and "a20" from {0} to {19}.
    for (int n : {16, 20}) {
      en += (n == 16 ? "\"l16\": \"" : "\"a20\": \"");
      for (int k = 0; k < n; ++k) en += "{" + std::to_string(k) + "}";
      en += "\",";
    }
    // Every entry built above ends in a comma, so this one has to come last and close the object.
    en += R"("sum": "{0}{1}{2}{3}{4}"})";
    host::engine::Resources::SetForTest("Localization/en/common_text", en);
    // French has no "only_en", which lets a test see the fallback to English.
    host::engine::Resources::SetForTest("Localization/fr/common_text",
                                        R"({"hello": "Bonjour, {0} !", "plain": "Simple"})");
    // "plain" exists in both tables with different text, so the label reveals which table was
    // read.
    host::engine::Resources::SetForTest("Localization/en/hud",
                                        R"({"hp": "HP {0}/{1}", "plain": "Hud plain"})");
    GameObject* go = GameObject::CreateUI("label");
    label = go->AddComponent<RichTextLabel>();
    text = go->AddComponent<LocalizedStringBinder>();
  }
  void TearDown() override {
    Reset();
    EngineTest::TearDown();
  }
  // Runs before and after each test. The base table is restored too, because one test assigns to
  // it.
  static void Reset() {
    StringReferenceObjectPool::Ins().ResetForTest();
    StringDatabase::ResetForTest();
    LocalizedAssetDatabase::ResetForTest();
    LocalizationSettings::ResetForTest();
    host::engine::Resources::ResetForTest();
    Util::BaseTable() = "common_text";
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& v : text->StringReference().Variables()) names.push_back(v.name);
    return names;
  }
  VariablePtr Held(std::string_view name) const { return text->StringReference().Get(name); }
  static std::vector<std::string> Indexes(int n) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back(std::to_string(i));
    return names;
  }
  // The number of variables of one type waiting in the pool; a rise means one was given back, a
  // fall that one was taken.
  static std::size_t Idle(std::type_index type) {
    return StringReferenceObjectPool::Ins().IdleCount(type);
  }

  RichTextLabel* label = nullptr;
  LocalizedStringBinder* text = nullptr;
};

// Form n formats the first n values through entry "n" plus the number, so one loop covers one to
// nine values.
TEST_F(LocalizationUtilTest, PositionalFormsNameOneVariablePerValueInOrder) {
  const std::string s = "s";
  const std::function<void()> forms[] = {
      [&] { Util::FormatEntry(*text, "n1", 1); },
      [&] { Util::FormatEntry(*text, "n2", 1, 2.5f); },
      [&] { Util::FormatEntry(*text, "n3", 1, 2.5f, s); },
      [&] { Util::FormatEntry(*text, "n4", 1, 2.5f, s, true); },
      [&] { Util::FormatEntry(*text, "n5", 1, 2.5f, s, true, std::int64_t{-5}); },
      [&] { Util::FormatEntry(*text, "n6", 1, 2.5f, s, true, std::int64_t{-5}, 0.125); },
      [&] {
        Util::FormatEntry(*text, "n7", 1, 2.5f, s, true, std::int64_t{-5}, 0.125,
                          std::uint8_t{255});
      },
      [&] {
        Util::FormatEntry(*text, "n8", 1, 2.5f, s, true, std::int64_t{-5}, 0.125, std::uint8_t{255},
                          std::int16_t{-3});
      },
      [&] {
        Util::FormatEntry(*text, "n9", 1, 2.5f, s, true, std::int64_t{-5}, 0.125, std::uint8_t{255},
                          std::int16_t{-3}, std::uint64_t{7});
      },
  };
  // Entry n shows the first n parts: "n3" reads "1|2.5|s". The bool prints as True.
  const char* expected = "1|2.5|s|True|-5|0.125|255|-3|7";
  for (int n = 1; n <= 9; ++n) {
    // Starting from another table makes the check below meaningful: the re-format itself has to
    // bring back the base table.
    text->SetTable("hud");
    forms[n - 1]();
    EXPECT_EQ(text->table(), "common_text");
    EXPECT_EQ(text->entry(), "n" + std::to_string(n));
    EXPECT_EQ(Names(), Indexes(n));
    EXPECT_EQ(label->text(), std::string(expected).substr(0, label->text().size()));
    EXPECT_EQ(std::count(label->text().begin(), label->text().end(), '|'), n - 1);
  }
  // The C++ type of the value picks the variable class: 2.5f gives a float variable, the int16 a
  // short one.
  EXPECT_EQ(typeid(*Held("1")), typeid(FloatVariable));
  EXPECT_EQ(typeid(*Held("7")), typeid(ShortVariable));

  Util::FormatStringEntry(*text, "hello", "Ada");
  EXPECT_EQ(label->text(), "Hello, Ada!");
  EXPECT_EQ(typeid(*Held("0")), typeid(StringVariable));
  // The form without values still clears, so the variable "0" left by "hello" must be gone.
  Util::FormatEntry(*text, "plain");
  EXPECT_EQ(label->text(), "Plain");
  EXPECT_TRUE(Names().empty());
}

TEST_F(LocalizationUtilTest, ArraysAndListsNameEveryElementByItsIndex) {
  std::vector<int> twenty(20);
  for (int i = 0; i < 20; ++i) twenty[i] = i;
  // Twenty elements are accepted because the limit of sixteen applies to lists of ready variables,
  // not to plain values. Elements 16 to 19 also go past the ready-made names.
  Util::FormatEntry(*text, "a20", twenty);
  EXPECT_EQ(Names(), Indexes(20));
  EXPECT_EQ(label->text(), "012345678910111213141516171819");

  const double values[] = {1.5, 2.5};
  Util::FormatEntry(*text, "two_num", std::span<const double>(values));
  EXPECT_EQ(label->text(), "1.5+2.5");

  // Mood is not supported, yet nothing is raised: the type check is skipped for an empty span.
  Util::FormatEntry(*text, "plain", std::vector<Mood>{});  // missing: no element is made
  EXPECT_EQ(text->entry(), "plain");
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(label->text(), "Plain");

  // This form adds variables only; the binder was emptied by the call before, so exactly "0" and
  // "1" are held.
  Util::Format(*text, std::vector<std::int32_t>{4, 5});
  EXPECT_EQ(Names(), Indexes(2));
}

// The list is checked as a whole before the first variable is added, so seventeen leave none
// behind rather than sixteen.
TEST_F(LocalizationUtilTest, ReadyListsHoldAtMostSixteenVariables) {
  std::vector<VariablePtr> ready;
  for (int i = 0; i < 17; ++i) ready.push_back(Util::Format(i));
  try {
    Util::FormatList(*text, ready);
    ADD_FAILURE() << "17 accepted";
  } catch (const host::ArgumentException& e) {
    EXPECT_EQ(e.Message(), " variables too long");
  }
  EXPECT_TRUE(Names().empty()) << "none added";

  ready.pop_back();
  Util::FormatEntry(*text, "l16", ready);
  EXPECT_EQ(Names(), Indexes(16));
  EXPECT_EQ(Held("15"), ready[15]) << "the given variables themselves";
  EXPECT_EQ(label->text(), "0123456789101112131415");

  // A list that fails leaves the label as it was.
  ready.push_back(Util::Format(16));
  // Moving to "hud" first exposes a re-format that starts too early, since its first step would
  // set the base table again.
  text->SetTable("hud");
  EXPECT_THROW(Util::FormatEntry(*text, "plain", ready), host::ArgumentException);
  EXPECT_EQ(text->table(), "hud");
  EXPECT_EQ(text->entry(), "l16");
  EXPECT_EQ(Names(), Indexes(16));
  EXPECT_EQ(label->text(), "0123456789101112131415");
  EXPECT_THROW(Util::FormatList(*text, {nullptr}), host::ArgumentNullException);
}

// Each form checks its value types before it clears or adds, so a type that cannot be formatted
// costs the label nothing.
TEST_F(LocalizationUtilTest, UnsupportedValuesLeaveTheLabelAsItWas) {
  Util::FormatEntry(*text, "two_num", 1, 2);
  // Keeping the pointer lets the check tell the same variable from a new one with an equal value.
  const VariablePtr zero = Held("0");
  const auto unchanged = [&] {
    EXPECT_EQ(text->entry(), "two_num");
    EXPECT_EQ(Names(), Indexes(2));
    EXPECT_EQ(Held("0"), zero);
    EXPECT_EQ(label->text(), "1+2");
  };
  try {
    Util::FormatEntry(*text, "n3", 1, 2, Mood::Calm);
    ADD_FAILURE() << "formatted";
  } catch (const host::NotSupportedException& e) {
    EXPECT_EQ(e.Message(),
              "not support type corvane::ui::localization::(anonymous namespace)::Mood");
  }
  unchanged();
  EXPECT_THROW(Util::FormatEntry(*text, "n1", std::vector<char>{'x'}), host::NotSupportedException);
  unchanged();
  // "absent" is not held, so this takes the rebuilding path, where the type check comes ahead of
  // the clearing.
  EXPECT_THROW(Util::UpdateFormatVariable(*text, "n1", "absent", 'x'), host::NotSupportedException);
  unchanged();
  // The 1 is supported, but both types are checked before either value is added, so the old "0" is
  // not replaced.
  EXPECT_THROW(Util::Format(*text, 1, 'x'), host::NotSupportedException);
  unchanged();

  // The two-value form logs instead.
  corvane::testing::LogCapture log;
  Util::FormatEntry(*text, "n2", 1, Mood::Calm);
  EXPECT_EQ(log.Texts(host::log::Level::Error), (std::vector<std::string>{" err"}));
  unchanged();
  log.Clear();
  // Both values are fine here and go in as "0" and "1"; the refresh then fails for want of
  // "count". By that time the entry is already set, so it reads "apples" while the label keeps its
  // old text.
  Util::FormatEntry(*text, "apples", 7, 8);  // "{count}" is not given
  EXPECT_EQ(log.Texts(host::log::Level::Error), (std::vector<std::string>{" err ===="}));
  EXPECT_EQ(text->entry(), "apples");
  EXPECT_EQ(label->text(), "1+2") << "a refresh that fails writes nothing";
}

TEST_F(LocalizationUtilTest, UpdatesChangeTheHeldVariableInPlace) {
  Util::FormatEntry(*text, "hp", 10, 10);
  EXPECT_EQ(label->text(), "");  // "hp" is in "hud", not in the base table
  // Changing the table keeps the entry and both variables, so a refresh alone now finds "HP
  // {0}/{1}".
  text->SetTable("hud");
  text->RefreshString();
  EXPECT_EQ(label->text(), "HP 10/10");
  const VariablePtr held = Held("0");

  Util::UpdateVariable(*text, "0", 7);
  EXPECT_EQ(Held("0"), held);
  EXPECT_EQ(static_cast<IntVariable&>(*held).Value(), 7);
  EXPECT_EQ(label->text(), "HP 10/10") << "no refresh of its own";
  Util::UpdateVariable(*text, "absent", 7);
  EXPECT_EQ(Names(), Indexes(2));

  // "0" is held, so the value is written in place: the entry argument has no effect and the table
  // stays "hud".
  Util::UpdateFormatVariable(*text, "ignored", "0", 3);
  EXPECT_EQ(text->table(), "hud");
  EXPECT_EQ(text->entry(), "hp");
  EXPECT_EQ(Held("0"), held);
  EXPECT_EQ(label->text(), "HP 3/10");

  // The held variable is an int and rejects a string. The exception leaves before the refresh, and
  // the value stays 3.
  EXPECT_THROW(Util::UpdateFormatVariable(*text, "hp", "0", std::string("x")),
               host::InvalidCastException);
  EXPECT_EQ(static_cast<IntVariable&>(*held).Value(), 3);

  // Clearing gives back the two ints of "hp"; the new "count" takes one of them, which leaves one
  // idle.
  Util::UpdateFormatVariable(*text, "apples", "count", 4);  // not held: rebuilt
  EXPECT_EQ(text->table(), "common_text");
  EXPECT_EQ(text->entry(), "apples");
  EXPECT_EQ(Names(), (std::vector<std::string>{"count"}));
  EXPECT_EQ(label->text(), "4 apples");
  EXPECT_EQ(Idle(typeid(IntVariable)), 1u) << "two given back first, then one taken again";
}

// Guards the promise that a number changing often, once its variable exists, costs no heap
// allocation.
TEST_F(LocalizationUtilTest, InPlaceUpdatesAndRefreshesAllocateNothing) {
  // This text is longer than any the loop writes, so storage that keeps its capacity has no need
  // to grow while allocations are counted.
  Util::FormatEntry(*text, "n3", 1000000, 2.5, std::string("word"));
  Util::UpdateFormatVariable(*text, "n3", "1", 123456.75);
  ASSERT_EQ(label->text(), "1000000|123456.75|word");

  const long before = corvane::testing::AllocationCount();
  for (int i = 0; i < 100; ++i) {
    Util::UpdateVariable(*text, "0", i);
    text->RefreshString();
    Util::UpdateFormatVariable(*text, "n3", "1", i * 0.5);
    // A one-letter string fits inside the string object in the common standard libraries, so the
    // temporary does not allocate either.
    Util::UpdateFormatVariable(*text, "n3", "2", std::string("w"));
  }
  EXPECT_EQ(corvane::testing::AllocationCount() - before, 0);
  // The last pass has i = 99, hence 99 and 99 * 0.5 = 49.5.
  EXPECT_EQ(label->text(), "99|49.5|w");
}

TEST_F(LocalizationUtilTest, TheBinderGivesBackOnlyWhatThePoolMade) {
  auto games = std::make_shared<IntVariable>();
  games->SetValue(9);
  // "0" comes from the pool and "1" belongs to the test, so clearing should leave one idle int,
  // not two.
  Util::FormatList(*text, {Util::Format(1), games});
  const VariablePtr pooled = Held("0");
  Util::ClearReference(*text);
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(text->entry(), "");
  EXPECT_EQ(Idle(typeid(IntVariable)), 1u);
  EXPECT_EQ(games.use_count(), 1) << "the game's variable stays the game's";

  // A re-format takes the variables the last one gave back.
  Util::FormatEntry(*text, "score", 5);
  EXPECT_EQ(Held("0"), pooled);
  // Clearing returns the variable that showed 5 and the formatter takes it straight back for 6, so
  // none is left idle.
  Util::FormatEntry(*text, "score", 6);
  EXPECT_EQ(Idle(typeid(IntVariable)), 0u);
  EXPECT_EQ(label->text(), "Score 6");

  // Replaced under the same name: back to the pool, unless still shown under another name.
  Util::Format(*text, 7);
  EXPECT_EQ(Idle(typeid(IntVariable)), 1u);
  const VariablePtr shared = Util::Format(8);  // takes that one again
  // Under "0" the shared variable displaces the one showing 7, which goes idle; under "1" it is
  // simply added.
  Util::FormatList(*text, {shared, shared});
  EXPECT_EQ(Idle(typeid(IntVariable)), 1u);
  // The 9 takes the idle variable and displaces the shared one at "0", which has to stay out of
  // the pool while "1" shows it.
  Util::Format(*text, 9);
  EXPECT_EQ(Held("1"), shared);
  EXPECT_EQ(Idle(typeid(IntVariable)), 0u) << "still held as \"1\", so not given back";
  // At "0" the variable showing 9 is displaced and goes idle. At "1" the shared one replaces
  // itself, so nothing is given back there.
  Util::FormatList(*text, {shared, shared});
  EXPECT_EQ(Idle(typeid(IntVariable)), 1u);
  Util::ClearReference(*text);
  EXPECT_EQ(Idle(typeid(IntVariable)), 2u) << "given back once though held twice";
}

TEST_F(LocalizationUtilTest, NestedStringsAndListsShowThroughTheirEntries) {
  // The inner entry "{0} km" resolves to "3.5 km" first, and that text then fills {0} of "You have
  // {0}".
  Util::FormatEntry(*text, "have", LocalizedStringType::CreateText("unit_km", 3.5));
  EXPECT_EQ(label->text(), "You have 3.5 km");
  auto pairs = std::make_shared<LocalizedStringType::VariableMap>();
  pairs->emplace("count", Util::Format(12));
  // An inner entry may use named variables as well: "count" is looked up in the map handed over
  // with it.
  Util::FormatEntry(*text, "have", LocalizedStringType("apples", pairs));
  EXPECT_EQ(label->text(), "You have 12 apples");

  auto team = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"Ada", "Bo"});
  Util::FormatEntry(*text, "names", LocalizedListType(team));
  EXPECT_EQ(label->text(), "Team: Ada, Bo");
  // The variable shares the vector rather than copying it, so an added name appears at the next
  // refresh without a new format.
  team->push_back("Cy");
  text->RefreshString();
  EXPECT_EQ(label->text(), "Team: Ada, Bo, Cy");
}

// Assigning the base table affects later re-formats only; a binder formatted earlier keeps the
// table it was given.
TEST_F(LocalizationUtilTest, TheBaseTableIsReadAtEachCall) {
  Util::BaseTable() = "hud";
  Util::FormatEntry(*text, "plain");
  EXPECT_EQ(label->text(), "Hud plain");
  Util::BaseTable() = "common_text";
  EXPECT_EQ(text->table(), "hud") << "a formatted binder keeps its table";
  Util::FormatEntry(*text, "plain");
  EXPECT_EQ(label->text(), "Plain");
}

TEST_F(LocalizationUtilTest, ReadingFormsUseTheSelectedLocaleWithFallback) {
  EXPECT_EQ(Util::GetLocalizedString("plain"), "Plain");
  EXPECT_EQ(Util::GetLocalizedString("hud", "plain"), "Hud plain");
  // A second argument that converts to a string view is read as the entry key, so this looks for
  // "Ada" in a table called "hello" and finds nothing.
  EXPECT_EQ(Util::GetLocalizedString("hello", "Ada"), "") << "(table, element) for two texts";
  // A char does not convert to a string view, so it counts as a value for "hello" in the base
  // table.
  EXPECT_EQ(Util::GetLocalizedString("hello", 'A'), "Hello, A!");
  // The parts are 1, 2, 3.5, 0 for the enum and "!", joined without separators.
  EXPECT_EQ(Util::GetLocalizedString("sum", 1, 2u, 3.5, Mood::Calm, std::string("!")), "123.50!");
  EXPECT_EQ(Util::GetLocalizedString("hud", "hp", 3, 9), "HP 3/9");
  // Five values is the most either form takes; the table and the key are not counted among them.
  EXPECT_EQ(Util::GetLocalizedString("common_text", "sum", 1, 2, 3, 4, 5), "12345");
  const std::vector<FormatArgument> args{std::string("x"), 2};
  EXPECT_EQ(Util::GetLocalizedStringArr("two_num", args), "x+2");
  EXPECT_EQ(Util::GetLocalizedStringArr("hud", "hp", args), "HP x/2");
  EXPECT_EQ(Util::GetLocalizedString("missing"), "");

  // "hello" exists in French and is used from there; "only_en" does not and comes from English.
  LocalizationSettings::SetSelectedLocale("fr");
  EXPECT_EQ(Util::GetLocalizedString("hello", 7), "Bonjour, 7 !");
  EXPECT_EQ(Util::GetLocalizedString("only_en"), "English only");
  Util::FormatEntry(*text, "plain");
  EXPECT_EQ(label->text(), "Simple");
}

TEST_F(LocalizationUtilTest, AssetFormsPointBindersAtEntries) {
  LocalizedAssetDatabase::SetEntry<host::ui::Sprite>(
      "en", "flags", "flag", std::make_shared<host::ui::Sprite>("flag", 30, 20));
  GameObject* go = GameObject::CreateUI("flag");
  auto* image = go->AddComponent<host::ui::Image>();
  auto* sprites = go->AddComponent<LocalizedSpriteBinder>();
  sprites->OnUpdateAsset().Attach([image](const auto& sprite) { image->SetSprite(sprite); });
  Util::Format(*sprites, "flag", "flags");
  // The second call finds the sizing component the first one added and reuses it.
  Util::Format(*sprites, "flag", "flags");
  EXPECT_EQ(go->GetComponents<LocalizationSpriteExtend>().size(), 1u);
  EXPECT_EQ(sprites->AssetReference().TableReference(), "flags");
  EXPECT_EQ(go->rectTransform()->sizeDelta, (host::engine::Vector2{30, 20}));

  auto* extend = go->GetComponent<LocalizationSpriteExtend>();
  // Going through the sizing component changes the reference of the binder it found on its object.
  Util::Format(*extend, "other", "flags");
  EXPECT_EQ(sprites->AssetReference().TableEntryReference(), "other");

  GameObject* banner = GameObject::CreateUI("banner");
  // No Awake runs on an inactive object, so the sizing component has its binder only because
  // Format calls Init itself.
  banner->SetActive(false);
  auto* textures = banner->AddComponent<LocalizedTextureBinder>();
  Util::Format(*textures, "b", "banners");
  auto* texture_extend = banner->GetComponent<LocalizationTextureExtend>();
  ASSERT_NE(texture_extend, nullptr);
  EXPECT_EQ(texture_extend->localizeEvent, textures) << "attached while inactive";
  Util::Format(*texture_extend, "c", "banners");
  EXPECT_EQ(textures->AssetReference().TableEntryReference(), "c");

  auto* voice = GameObject::Create("voice")->AddComponent<LocalizedAudioClipBinder>();
  Util::Format(*voice, "hello", "voice");
  EXPECT_EQ(voice->AssetReference().TableReference(), "voice");
  EXPECT_EQ(voice->AssetReference().TableEntryReference(), "hello");
  EXPECT_EQ(voice->gameObject()->GetAllComponents().size(), 2u) << "nothing added";
}

}  // namespace
}  // namespace corvane::ui::localization
