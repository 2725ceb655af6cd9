// The string database: string tables per locale and the formatting of their entries.
//
// Tables are loaded on first use from the packaged resource "Localization/<locale>/<table>"
// (a JSON string table, see string_table.h), or given by LoadTable and SetEntry. A lookup
// searches the locale's table, then, with fallback, the project locale's.
//
// An entry's pattern is text with placeholders:
//   {name} or {name:format}  the value of the variable `name` of the string reference, else,
//                            when `name` is a number, the positional argument of that index;
//   {{ and }}                a literal brace.
// Values print as: booleans "True"/"False"; integers in decimal, "D<n>" zero-padded to n digits,
// "F<n>" with n decimals; floats in their shortest round-trip form ("E" for the exponent,
// "NaN", "Infinity"), "F<n>" with n decimals (n at most 99); texts as they are; a list of texts
// joined with the format text as separator (", " without one); a nested string as its own
// entry formatted with its own variables, in the same locale, at most 8 deep.
// A pattern that cannot be formatted raises FormatException naming the table and the entry.
//
// Threading: main thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/l10n/localized_string.h"
#include "host/l10n/variable.h"

namespace corvane::host::l10n {

enum class FallbackBehavior { UseProjectSettings, DontUseFallback, UseFallback };

class StringDatabase {
 public:
  // Adds the entry to the table of the selected locale (or of `locale`), or replaces its text.
  static void SetEntry(std::string_view table, std::string_view entry, std::string_view text);
  static void SetEntry(std::string_view locale, std::string_view table, std::string_view entry,
                       std::string_view text);
  // Replaces the locale's table with the entries of the JSON string table `json`;
  // InvalidDataException (nothing replaced) when it cannot be read.
  static void LoadTable(std::string_view locale, std::string_view table, std::string_view json);

  // Appends the entry formatted with `variables` (may be null) and the positional `args` to
  // `out` and returns true; false, `out` unchanged, when neither the locale (empty: the selected
  // one) nor the fallback has the entry. On an error `out` may hold part of the text.
  static bool TryFormat(std::string& out, std::string_view table, std::string_view entry,
                        std::span<const VariableValue> args, const LocalizedString* variables,
                        std::string_view locale = {},
                        FallbackBehavior fallback = FallbackBehavior::UseProjectSettings);
  // The formatted entry; none when no table has it.
  static std::optional<std::string> GetLocalizedString(
      std::string_view table, std::string_view entry, std::span<const VariableValue> args = {},
      std::string_view locale = {},
      FallbackBehavior fallback = FallbackBehavior::UseProjectSettings);

  // Forgets every table, loaded or given.
  static void ResetForTest();
};

}  // namespace corvane::host::l10n
