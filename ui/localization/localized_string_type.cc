/*
 * Makes the value that describes a nested text, either from a table entry with its own variables
 * or, as a shortcut, from one number.
 */
#include "ui/localization/localized_string_type.h"

#include "ui/localization/localization_util.h"
#include "ui/localization/variable_formatter.h"

namespace corvane::ui::localization {

// The table name is copied into the object, so changing the base table later does not affect a
// value already made.
LocalizedStringType::LocalizedStringType(std::string_view element_key,
                                         std::shared_ptr<const VariableMap> key_value_pairs,
                                         std::string_view table_key)
    : TableKey(table_key.empty() ? std::string_view(LocalizationUtil::BaseTable()) : table_key),
      ElementKey(element_key),
      key_value_pairs_(std::move(key_value_pairs)) {}

LocalizedStringType LocalizedStringType::CreateText(std::string_view unit_key, double value) {
  auto pairs = std::make_shared<VariableMap>();
  pairs->emplace("0", VariableFormatter<double>::Formatter(value));
  return LocalizedStringType(unit_key, std::move(pairs), LocalizationUtil::BaseTable());
}

}  // namespace corvane::ui::localization
