// Values with which the game passes a nested localized text or a list of texts as one argument
// of a localized text.
// Threading: main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/l10n/variable.h"

namespace corvane::ui::localization {

// A nested localized text: an entry of a table with its own variables.
class LocalizedStringType {
 public:
  using VariableMap = std::map<std::string, host::l10n::VariablePtr, std::less<>>;

  // The table is `table_key`, or LocalizationUtil::BaseTable() as it is now when that is empty.
  // The map and its variables stay the caller's: formatting shares them, it does not copy them.
  explicit LocalizedStringType(std::string_view element_key,
                               std::shared_ptr<const VariableMap> key_value_pairs = nullptr,
                               std::string_view table_key = {});

  // An entry of the base table showing one number, as variable "0" (a double variable).
  static LocalizedStringType CreateText(std::string_view unit_key, double value);

  const std::shared_ptr<const VariableMap>& KeyValuePairs() const noexcept {
    return key_value_pairs_;
  }

  std::string TableKey;
  std::string ElementKey;

 private:
  std::shared_ptr<const VariableMap> key_value_pairs_;
};

// A list of texts; the array is shared, so changing an element shows in every variable made
// from it.
class LocalizedListType {
 public:
  explicit LocalizedListType(std::shared_ptr<std::vector<std::string>> values)
      : values_(std::move(values)) {}
  // May be missing.
  const std::shared_ptr<std::vector<std::string>>& Values() const noexcept { return values_; }

 private:
  std::shared_ptr<std::vector<std::string>> values_;
};

}  // namespace corvane::ui::localization
