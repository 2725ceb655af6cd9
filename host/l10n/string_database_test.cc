/*
 * Tests lookup and formatting through the public calls of StringDatabase. The simpler cases go
 * through the fixture's Format, which stores a pattern under one fixed entry and formats it; the
 * locale cases supply packaged tables as test resources and vary the selected locale and the
 * fallback choice. Tables, localization settings and resources are all static state, so the
 * fixture resets the three together before and after each test. Error cases compare whole
 * messages, since these must name the table and entry at fault.
 */
#include "host/l10n/string_database.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "host/engine/resources.h"
#include "host/errors.h"
#include "host/l10n/localization_settings.h"
#include "testing/engine_test.h"
#include "testing/log_capture.h"

namespace corvane::host::l10n {
namespace {

class StringDatabaseTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Reset();
  }
  void TearDown() override {
    Reset();
    EngineTest::TearDown();
  }
  // Resetting the resources alone would not be enough: a table read earlier stays in the database
  // until that is cleared too.
  static void Reset() {
    StringDatabase::ResetForTest();
    LocalizationSettings::ResetForTest();
    engine::Resources::ResetForTest();
  }
  // Each call overwrites the same entry, so a test can format many patterns in turn. A
  // FormatException passes through to the caller, which the nesting test relies on.
  static std::string Format(std::string_view pattern, std::vector<VariableValue> args,
                            const LocalizedString* variables = nullptr) {
    StringDatabase::SetEntry("t", "e", pattern);
    std::string out;
    EXPECT_TRUE(StringDatabase::TryFormat(out, "t", "e", args, variables));
    return out;
  }
};

TEST_F(StringDatabaseTest, PlaceholdersTakeArgumentsInTheirFormats) {
  struct Case {
    const char* pattern;
    VariableValue arg;
    const char* expected;
  };
  // The less obvious results: D5 pads the digits after the sign. 2.675 is stored as a binary value
  // slightly below it, so F2 gives 2.67. -0.04 rounds to zero but keeps its sign. The largest
  // unsigned value with F0 shows that integers are not converted to floating point. A bool ignores
  // its format.
  const Case cases[] = {
      {"{0}", std::int64_t{-42}, "-42"},
      {"{0:D5}", std::int64_t{-42}, "-00042"},
      {"{0:d3}", std::uint64_t{7}, "007"},
      {"{0:D}", std::int64_t{7}, "7"},
      {"{0:D2}", std::int64_t{std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
      {"{0:F2}", std::int64_t{3}, "3.00"},
      {"{0:F0}", std::uint64_t{18446744073709551615u}, "18446744073709551615"},
      {"{0}", 0.1f, "0.1"},
      {"{0}", 3.5, "3.5"},
      {"{0}", 1e20, "1E+20"},
      {"{0:F2}", 2.675, "2.67"},
      {"{0:F}", 1.0, "1.00"},
      {"{0:F1}", -0.04, "-0.0"},
      {"{0}", std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {"{0:F2}", -std::numeric_limits<double>::infinity(), "-Infinity"},
      {"{0}", true, "True"},
      {"{0:D3}", false, "False"},
      {"[{0}]", std::string_view("text"), "[text]"},
      {"[{0}]", std::monostate{}, "[]"},
      {"{{{0}}} }}{{", std::int64_t{1}, "{1} }{"},
      {"no placeholders", std::int64_t{1}, "no placeholders"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.pattern, {c.arg}), c.expected) << c.pattern;
}

TEST_F(StringDatabaseTest, NamedVariablesListsAndNestedStrings) {
  LocalizedString vars;
  auto name = std::make_shared<StringVariable>();
  name->SetValue("Ada");
  vars.Add("name", name);
  auto items = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"a", "b", "c"});
  // The list returns a span over a shared vector, so the test can empty the vector later and the
  // next format sees the change.
  struct List final : IVariable {
    std::shared_ptr<std::vector<std::string>> items;
    VariableValue GetSourceValue() const override { return std::span<const std::string>(*items); }
  };
  auto list = std::make_shared<List>();
  list->items = items;
  vars.Add("items", list);
  auto nested = std::make_shared<LocalizedString>();
  nested->SetReference("units", "meters");
  auto count = std::make_shared<IntVariable>();
  count->SetValue(12);
  // The nested string carries its own "0", because the outer call's arguments do not reach it.
  nested->Add("0", count);
  vars.Add("distance", nested);
  StringDatabase::SetEntry("units", "meters", "{0} m");

  EXPECT_EQ(Format("{name}: {items} / {items: and } / {distance}", {}, &vars),
            "Ada: a, b, c / a and b and c / 12 m");
  // A variable named like a position wins over the argument.
  auto zero = std::make_shared<IntVariable>();
  zero->SetValue(5);
  vars.Add("0", zero);
  // {0} takes 5 from the variable, and {1}, which no variable names, takes the second argument, 2.
  EXPECT_EQ(Format("{0}{1}", {std::int64_t{1}, std::int64_t{2}}, &vars), "52");
  items->clear();
  EXPECT_EQ(Format("[{items}]", {}, &vars), "[]");
}

TEST_F(StringDatabaseTest, PatternsThatCannotBeFormattedNameTheEntry) {
  struct Case {
    const char* pattern;
    const char* message;
  };
  const Case cases[] = {
      {"{0", "The pattern has a placeholder that is not closed. table=t, entry=e"},
      {"{0{1}}", "The pattern has a placeholder that is not closed. table=t, entry=e"},
      {"a } b", "The pattern has a closing brace without an opening one. table=t, entry=e"},
      {"{1}", "The pattern names a value that is not given. table=t, entry=e, name=1"},
      {"{who}", "The pattern names a value that is not given. table=t, entry=e, name=who"},
      {"{}", "The pattern names a value that is not given. table=t, entry=e, name="},
      {"{0:X4}", "The pattern has a number format it does not know. table=t, entry=e"},
      {"{0:D100}", "The pattern has a number format it does not know. table=t, entry=e"},
      {"{0:D-1}", "The pattern has a number format it does not know. table=t, entry=e"},
  };
  for (const Case& c : cases) {
    StringDatabase::SetEntry("t", "e", c.pattern);
    std::string out;
    // There is one argument, so {1} is already out of range.
    const VariableValue args[] = {std::int64_t{1}};
    try {
      StringDatabase::TryFormat(out, "t", "e", args, nullptr);
      // Reached only if no exception was thrown, so a pattern that formats by mistake fails the
      // test.
      ADD_FAILURE() << c.pattern << " formatted";
    } catch (const FormatException& e) {
      EXPECT_EQ(e.Message(), c.message) << c.pattern;
    }
  }
  // D is an integer format; the same pattern is refused once its argument is a float.
  StringDatabase::SetEntry("t", "e", "{0:D2}");
  const VariableValue float_arg[] = {1.5};
  EXPECT_THROW(
      StringDatabase::TryFormat(*std::make_unique<std::string>(), "t", "e", float_arg, nullptr),
      FormatException);
}

TEST_F(StringDatabaseTest, NestedStringsAreBoundedAndMustExist) {
  auto self = std::make_shared<LocalizedString>();
  self->SetReference("t", "loop");
  // The string now holds a shared pointer to itself and would never be freed, hence the Remove
  // further down.
  self->Add("me", self);  // a cycle the game built
  StringDatabase::SetEntry("t", "loop", "x{me}");
  LocalizedString top;
  top.Add("me", self);
  try {
    // The outer pattern is at depth 0 and "loop" is entered at depths 1 to 8. The next step fails
    // while "loop" is being formatted, so the message names that entry.
    Format("{me}", {}, &top);
    ADD_FAILURE() << "formatted a cycle";
  } catch (const FormatException& e) {
    EXPECT_EQ(e.Message(), "The pattern nests strings too deep. table=t, entry=loop");
  }
  self->Remove("me");  // break the cycle so the test frees it

  auto missing = std::make_shared<LocalizedString>();
  // Here the message names the nested reference that was not found, not the entry t/e that
  // contains it.
  missing->SetReference("t", "absent");
  LocalizedString holder;
  holder.Add("n", missing);
  try {
    Format("{n}", {}, &holder);
    ADD_FAILURE() << "formatted a missing nested entry";
  } catch (const FormatException& e) {
    EXPECT_EQ(e.Message(), "The nested string is not in its table. table=t, entry=absent");
  }
}

TEST_F(StringDatabaseTest, LocalesLoadPackagedTablesAndFallBackPerEntry) {
  // Only the "en" table has "only_en", so "fr" can find "hello" itself and still need the fallback
  // for the other entry.
  engine::Resources::SetForTest("Localization/en/common_text",
                                R"({"hello": "Hello, {0}!", "only_en": "English only"})");
  engine::Resources::SetForTest("Localization/fr/common_text", R"({"hello": "Bonjour, {0} !"})");
  const VariableValue ada[] = {std::string_view("Ada")};
  auto get = [&](std::string_view entry, std::string_view locale = {},
                 FallbackBehavior fallback = FallbackBehavior::UseProjectSettings) {
    return StringDatabase::GetLocalizedString("common_text", entry, ada, locale, fallback);
  };

  EXPECT_EQ(get("hello"), "Hello, Ada!");  // the project locale until one is selected
  LocalizationSettings::SetSelectedLocale("fr");
  EXPECT_EQ(get("hello"), "Bonjour, Ada !");
  EXPECT_EQ(get("only_en"), "English only");
  EXPECT_EQ(get("only_en", {}, FallbackBehavior::DontUseFallback), std::nullopt);
  EXPECT_EQ(get("hello", "en"), "Hello, Ada!");
  EXPECT_EQ(get("nowhere"), std::nullopt);
  // There is no "de" table, so the project locale answers.
  EXPECT_EQ(get("hello", "de"), "Hello, Ada!");
  LocalizationSettings::SetUseFallback(false);
  EXPECT_EQ(get("only_en"), std::nullopt);
  // The argument overrides the project setting that was just switched off.
  EXPECT_EQ(get("only_en", {}, FallbackBehavior::UseFallback), "English only");

  // Read once: later changes to the packaged text are not seen.
  engine::Resources::SetForTest("Localization/fr/common_text", R"({"hello": "Salut"})");
  EXPECT_EQ(get("hello"), "Bonjour, Ada !");
  StringDatabase::LoadTable("fr", "common_text", R"({"hello": "Salut, {0}"})");
  EXPECT_EQ(get("hello"), "Salut, Ada");
  // "[]" is valid JSON but not an object, so it is refused after parsing.
  EXPECT_THROW(StringDatabase::LoadTable("fr", "common_text", "[]"), InvalidDataException);
  EXPECT_EQ(get("hello"), "Salut, Ada") << "a refused table replaces nothing";
}

TEST_F(StringDatabaseTest, AnUnreadablePackagedTableIsLoggedOnceAndAbsent) {
  corvane::testing::LogCapture log;
  // One number among the entries refuses the whole table, and its valid entry is lost with it.
  engine::Resources::SetForTest("Localization/en/broken", "{\"a\": 1, \"secret\": \"x\"}");
  EXPECT_EQ(StringDatabase::GetLocalizedString("broken", "a"), std::nullopt);
  EXPECT_EQ(StringDatabase::GetLocalizedString("broken", "a"), std::nullopt);
  // The second lookup finds the stored absent record and neither reads nor logs again.
  ASSERT_EQ(log.Count("[Localization] Cannot read the string table. locale=en, table=broken"), 1u);
  EXPECT_FALSE(log.Contains("secret"));
}

}  // namespace
}  // namespace corvane::host::l10n
