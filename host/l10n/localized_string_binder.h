// The localized-text binder: a component on a label that shows one entry of a string table.
// Threading: main thread.
#pragma once

#include <string>
#include <string_view>

#include "host/assets/instance_template.h"
#include "host/engine/component.h"

namespace corvane::host::l10n {

class LocalizedStringBinder : public engine::ComponentOf<LocalizedStringBinder>,
                              public assets::ITemplateFields {
 public:
  const std::string& table() const noexcept { return table_; }
  const std::string& entry() const noexcept { return entry_; }
  void SetTable(std::string_view table) { table_.assign(table); }
  void SetEntry(std::string_view entry) { entry_.assign(entry); }

  // Resolves the entry again and writes its text into the rich-text label on this object. An
  // entry that is unset or not in the table leaves the label as it is.
  void RefreshString();

  // Fields "table" and "entry".
  void ApplyTemplateFields(const nlohmann::json& fields) override;

 private:
  std::string table_;
  std::string entry_;
};

}  // namespace corvane::host::l10n
