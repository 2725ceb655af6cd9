/*
 * Connects a string table entry to the label on the same object: the reference names the entry,
 * RefreshString formats it into a reused buffer, and the label changes only when formatting
 * succeeds.
 */
#include "host/l10n/localized_string_binder.h"

#include "host/engine/component_registry.h"
#include "host/l10n/string_database.h"
#include "host/ui/rich_text_label.h"
#include "host/ui/template_fields.h"

namespace corvane::host::l10n {

namespace {
[[maybe_unused]] const bool kRegistered =
    engine::ComponentRegistry::Register<LocalizedStringBinder>("LocalizedStringBinder");
}

LocalizedStringBinder::LocalizedStringBinder(const LocalizedStringBinder& other)
    : engine::ComponentOf<LocalizedStringBinder>(other), assets::ITemplateFields(other) {
  reference_.SetReference(other.table(), other.entry());
}

void LocalizedStringBinder::RefreshString() {
  if (entry().empty()) return;
  auto* label = GetComponent<ui::RichTextLabel>();
  if (!label) return;
  text_.clear();
  if (StringDatabase::TryFormat(text_, table(), entry(), {}, &reference_)) label->SetText(text_);
}

void LocalizedStringBinder::ApplyTemplateFields(const nlohmann::json& fields) {
  ui::TemplateFieldReader read(fields, "LocalizedStringBinder");
  std::string table = read.Text("table", this->table());
  std::string entry = read.Text("entry", this->entry());
  read.Finish();
  // Set only after both fields are read and Finish has returned, so an exception leaves the old
  // reference whole. The label is not refreshed here.
  reference_.SetReference(table, entry);
}

}  // namespace corvane::host::l10n
