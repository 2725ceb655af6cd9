/*
 * Checks that supported value types each turn into one exact kind of localization variable, that
 * an update changes that same object, and that unsupported types and mismatched kinds throw with a
 * fixed message. CheckRow makes the round trip for plain values and CheckUnsupported the failing
 * one; both choose the code under test by template argument alone. Nested strings and lists have
 * tests of their own, because there the question is which data stays shared with the caller and
 * what an update replaces.
 */
#include "ui/localization/variable_formatter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "ui/localization/localization_util.h"

namespace corvane::ui::localization {
namespace {

using namespace host::l10n;

enum class Suit { Hearts, Spades };
struct Unknown {};

class VariableFormatterTest : public ::testing::Test {
 protected:
  // Reset on both sides, so a test neither sees variables made before it nor leaves its own in the
  // pool for the next one.
  void SetUp() override { StringReferenceObjectPool::Ins().ResetForTest(); }
  void TearDown() override { StringReferenceObjectPool::Ins().ResetForTest(); }
};

// Formats `value`, checks the exact kind and value, then updates it in place with `next`.
template <class T, class Kind>
void CheckRow(const T& value, const T& next) {
  // Puts the type's name into each failure message, as twelve types run through these same lines.
  SCOPED_TRACE(FullTypeName<T>());
  static_assert(std::is_same_v<VariableKindOf<T>, Kind>);
  VariablePtr variable = VariableFormatter<T>::Formatter(value);
  // The downcast below is valid only if the object really is a Kind, so a mismatch must leave the
  // helper here.
  ASSERT_EQ(typeid(*variable), typeid(Kind));
  auto* kind = static_cast<Kind*>(variable.get());
  EXPECT_EQ(kind->Value(), value);
  EXPECT_TRUE(StringReferenceObjectPool::Made(variable));
  VariableUpdater<T>::Update(*variable, next);
  EXPECT_EQ(kind->Value(), next);
}

TEST_F(VariableFormatterTest, EachSupportedTypeMakesAndUpdatesItsOwnKind) {
  // The values sit where a wrong width or sign would show: 18446744073709551615 would read as -1
  // in a signed 64-bit integer, 4000000000 does not fit a signed 32-bit one, and 1e300 is beyond
  // float. The fractions 0.25, -1.5 and 3.5 are exact in binary, so comparing with == is sound.
  CheckRow<std::int32_t, IntVariable>(-7, 2147483647);
  CheckRow<float, FloatVariable>(0.25f, -1.5f);
  CheckRow<double, DoubleVariable>(3.5, 1e300);
  CheckRow<std::int64_t, LongVariable>(-9000000000, 1);
  CheckRow<std::uint64_t, ULongVariable>(18446744073709551615u, 0);
  CheckRow<std::int16_t, ShortVariable>(-32768, 12);
  CheckRow<std::uint16_t, UShortVariable>(65535, 3);
  CheckRow<bool, BoolVariable>(true, false);
  CheckRow<std::uint8_t, ByteVariable>(255, 1);
  CheckRow<std::int8_t, SByteVariable>(-128, 127);
  CheckRow<std::uint32_t, UIntVariable>(4000000000u, 5);
  CheckRow<std::string, StringVariable>("gold", "");

  // The same number at two widths makes two kinds; two formats make two variables.
  VariablePtr a = VariableFormatter<std::int32_t>::Formatter(5);
  VariablePtr b = VariableFormatter<std::int32_t>::Formatter(5);
  VariablePtr s = VariableFormatter<std::int16_t>::Formatter(5);
  // Compares the pointers, not the numbers: both variables hold 5.
  EXPECT_NE(a, b);
  EXPECT_EQ(typeid(*s), typeid(ShortVariable));
}

TEST_F(VariableFormatterTest, NestedStringsShareTheCallersVariablesAndUpdateOnlyTheirReference) {
  auto pairs = std::make_shared<LocalizedStringType::VariableMap>();
  VariablePtr count = VariableFormatter<std::int32_t>::Formatter(3);
  pairs->emplace("count", count);
  // The entry comes first and the table last, the reverse of the order in which the checks below
  // read them.
  const LocalizedStringType first("apples", pairs, "fruit");
  VariablePtr variable = VariableFormatter<LocalizedStringType>::Formatter(first);
  ASSERT_EQ(typeid(*variable), typeid(LocalizedString));
  auto& nested = static_cast<LocalizedString&>(*variable);
  EXPECT_EQ(nested.TableReference(), "fruit");
  EXPECT_EQ(nested.TableEntryReference(), "apples");
  ASSERT_EQ(nested.Count(), 1u);
  EXPECT_EQ(nested.Get("count"), count) << "the caller's variable itself";

  auto other_pairs = std::make_shared<LocalizedStringType::VariableMap>();
  other_pairs->emplace("other", VariableFormatter<std::int32_t>::Formatter(9));
  VariableUpdater<LocalizedStringType>::Update(nested,
                                               LocalizedStringType("pears", other_pairs, "veg"));
  EXPECT_EQ(nested.TableReference(), "veg");
  EXPECT_EQ(nested.TableEntryReference(), "pears");
  // Still the variable from the first value: the update took the new table and entry but not
  // `other_pairs`, so "count" stays and "other" is not added.
  EXPECT_EQ(nested.Count(), 1u);
  EXPECT_TRUE(nested.Contains("count"));

  VariablePtr bare = VariableFormatter<LocalizedStringType>::Formatter(LocalizedStringType("x"));
  EXPECT_EQ(static_cast<LocalizedString&>(*bare).Count(), 0u);
}

TEST_F(VariableFormatterTest, ListsShareTheirArray) {
  auto values = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"a", "b"});
  VariablePtr variable = VariableFormatter<LocalizedListType>::Formatter(LocalizedListType(values));
  ASSERT_EQ(typeid(*variable), typeid(LocalizedListVariable));
  auto& list = static_cast<LocalizedListVariable&>(*variable);
  EXPECT_EQ(list.Value(), values);
  (*values)[1] = "c";
  // The write above went through the caller's pointer after formatting, so seeing "c" here rules
  // out a copy. std::get would also throw if the source value held anything but a string span.
  EXPECT_EQ(std::get<std::span<const std::string>>(list.GetSourceValue())[1], "c");
  // A null array is a valid value: it reads back as null and gives an empty span.
  VariableUpdater<LocalizedListType>::Update(list, LocalizedListType(nullptr));
  EXPECT_EQ(list.Value(), nullptr);
  EXPECT_TRUE(std::get<std::span<const std::string>>(list.GetSourceValue()).empty());
}

template <class T>
void CheckUnsupported(const T& value, std::string_view name) {
  for (int attempt = 0; attempt < 2; ++attempt) {  // every use fails the same way
    try {
      VariableFormatter<T>::Formatter(value);
      ADD_FAILURE() << name << " formatted";
    } catch (const host::NotSupportedException& e) {
      EXPECT_EQ(e.Message(), "not support type " + std::string(name));
    }
    // The variable is a perfectly good IntVariable, so the error must be about T and not about the
    // variable's kind.
    IntVariable variable;
    try {
      VariableUpdater<T>::Update(variable, value);
      ADD_FAILURE() << name << " updated";
    } catch (const host::NotSupportedException& e) {
      EXPECT_EQ(e.Message(), "Unsupported variable type: " + std::string(name));
    }
  }
}

TEST_F(VariableFormatterTest, EveryOtherTypeFailsWithItsFullName) {
  CheckUnsupported(Suit::Hearts, "corvane::ui::localization::(anonymous namespace)::Suit");
  CheckUnsupported(Unknown{}, "corvane::ui::localization::(anonymous namespace)::Unknown");
  // Types match exactly, not by size: char fails although int8_t and uint8_t have rows above, and
  // long long fails beside the supported std::int64_t.
  CheckUnsupported('c', "char");
  CheckUnsupported(char16_t{'c'}, "char16_t");
  CheckUnsupported(1LL, "long long");
  CheckUnsupported(1.0L, "long double");
  CheckUnsupported(std::string_view("x"), "std::string_view");
  CheckUnsupported(std::optional<int>(1), "std::optional<int>");
  CheckUnsupported(std::vector<std::string>{}, "std::vector<std::string>");
  const char* text = "x";
  CheckUnsupported(text, "const char*");
  // The parameter is a const T&, so the literal does not decay to a pointer: T is char[3], two
  // letters and the terminator.
  CheckUnsupported("ab", "char[3]");
  // Types built before stay usable.
  EXPECT_NE(VariableFormatter<std::int32_t>::Formatter(1), nullptr);
}

TEST_F(VariableFormatterTest, UpdatingAVariableOfAnotherKindIsAnInvalidCast) {
  VariablePtr text = VariableFormatter<std::string>::Formatter("keep");
  try {
    VariableUpdater<std::int32_t>::Update(*text, 5);
    ADD_FAILURE() << "updated";
  } catch (const host::InvalidCastException& e) {
    EXPECT_EQ(e.Message(),
              "Unable to cast object of type 'corvane::host::l10n::StringVariable' to type "
              "'corvane::host::l10n::IntVariable'.");
  }
  // The failed update left the old text untouched.
  EXPECT_EQ(static_cast<StringVariable&>(*text).Value(), "keep");
  IntVariable number;
  // A short would fit into an int, but there is no widening between kinds.
  EXPECT_THROW(VariableUpdater<std::int16_t>::Update(number, 1), host::InvalidCastException);
  EXPECT_THROW(VariableUpdater<LocalizedListType>::Update(number, LocalizedListType(nullptr)),
               host::InvalidCastException);
}

}  // namespace
}  // namespace corvane::ui::localization
