// The string tables of the current locale: localized strings by table and entry key.
// Threading: main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::host::l10n {

class StringDatabase {
 public:
  // Adds the entry to the table (made on first use) or replaces its text.
  static void SetEntry(std::string_view table, std::string_view entry, std::string_view text);
  // The entry's text; none when the table or the entry is unknown.
  static std::optional<std::string> GetLocalizedString(std::string_view table,
                                                       std::string_view entry);
  // Forgets every table.
  static void ResetForTest();
};

}  // namespace corvane::host::l10n
