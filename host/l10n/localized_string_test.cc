/*
 * Tests the named variables of a LocalizedString and the value each variable type hands to the
 * formatter. Variables are compared by pointer, so the tests check which object is held, not just
 * an equal value.
 */
#include "host/l10n/localized_string.h"

#include <gtest/gtest.h>

#include "host/errors.h"

namespace corvane::host::l10n {
namespace {

std::shared_ptr<IntVariable> Int(int value) {
  auto v = std::make_shared<IntVariable>();
  v->SetValue(value);
  return v;
}

// Lists the names in stored order, which lets the test see that a replacement keeps its position.
std::vector<std::string> Names(const LocalizedString& s) {
  std::vector<std::string> names;
  for (const auto& v : s.Variables()) names.push_back(v.name);
  return names;
}

TEST(LocalizedStringTest, AddReplacesInPlaceAndHandsBackTheReplacedVariable) {
  LocalizedString s;
  auto a = Int(1), b = Int(2), c = Int(3);
  EXPECT_EQ(s.Add("x", a), nullptr);
  EXPECT_EQ(s.Add("y", b), nullptr);
  EXPECT_EQ(s.Add("x", c), a);
  EXPECT_EQ(Names(s), (std::vector<std::string>{"x", "y"}));
  // Find gives null for an unknown name, while Get throws.
  EXPECT_EQ(s.Find("x"), c.get());
  EXPECT_EQ(s.Get("y"), b);
  EXPECT_EQ(s.Find("z"), nullptr);
  EXPECT_THROW(s.Get("z"), ArgumentException);
  EXPECT_THROW(s.Add("z", nullptr), ArgumentNullException);

  EXPECT_EQ(s.Remove("x"), c);
  EXPECT_EQ(s.Remove("x"), nullptr);
  // "z" is not listed, so the refused null Add above left nothing behind.
  EXPECT_EQ(Names(s), (std::vector<std::string>{"y"}));
  s.Clear();
  EXPECT_EQ(s.Count(), 0u);
}

TEST(LocalizedStringTest, TypedVariablesGiveTheirValueWidened) {
  auto i8 = std::make_shared<SByteVariable>();
  i8->SetValue(-5);
  auto u16 = std::make_shared<UShortVariable>();
  u16->SetValue(65535);
  auto text = std::make_shared<StringVariable>();
  text->SetValue("x");
  auto f = std::make_shared<FloatVariable>();
  f->SetValue(0.5f);
  // std::get throws if the variant holds another type, so each line checks the widened type as
  // well as the value.
  EXPECT_EQ(std::get<std::int64_t>(i8->GetSourceValue()), -5);
  EXPECT_EQ(std::get<std::uint64_t>(u16->GetSourceValue()), 65535u);
  EXPECT_EQ(std::get<std::string_view>(text->GetSourceValue()), "x");
  EXPECT_EQ(std::get<float>(f->GetSourceValue()), 0.5f);
  LocalizedString nested;
  EXPECT_EQ(std::get<const LocalizedString*>(nested.GetSourceValue()), &nested);
}

}  // namespace
}  // namespace corvane::host::l10n
