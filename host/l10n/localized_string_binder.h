// The text binder: a component on a label that shows one entry of a string table. It owns a
// string reference (table, entry and named variables) and shows the entry formatted with its
// variables in the rich-text label on the same object when refreshed.
// Threading: main thread.
#pragma once

#include <string>
#include <string_view>

#include "host/assets/instance_template.h"
#include "host/engine/component.h"
#include "host/l10n/localized_string.h"

namespace corvane::host::l10n {

class LocalizedStringBinder : public engine::ComponentOf<LocalizedStringBinder>,
                              public assets::ITemplateFields {
 public:
  LocalizedStringBinder() = default;
  // A copy binds the same table and entry; the variables stay with the original, since each
  // binder gives its own back.
  LocalizedStringBinder(const LocalizedStringBinder& other);

  const std::string& table() const noexcept { return reference_.TableReference(); }
  const std::string& entry() const noexcept { return reference_.TableEntryReference(); }
  void SetTable(std::string_view table) { reference_.SetTableReference(table); }
  void SetEntry(std::string_view entry) { reference_.SetTableEntryReference(entry); }
  LocalizedString& StringReference() noexcept { return reference_; }
  const LocalizedString& StringReference() const noexcept { return reference_; }

  // Formats the entry again with the current variables and writes it into the rich-text label
  // on this object. An entry that is unset or in no table leaves the label as it is, and so
  // does an error (FormatException), which is raised. Once the text has been as long before,
  // a refresh allocates nothing.
  void RefreshString();

  // Fields "table" and "entry".
  void ApplyTemplateFields(const nlohmann::json& fields) override;

 private:
  LocalizedString reference_;
  std::string text_;  // formatting buffer, kept for its capacity
};

}  // namespace corvane::host::l10n
