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

void LocalizedStringBinder::RefreshString() {
  if (entry_.empty()) return;
  auto* label = GetComponent<ui::RichTextLabel>();
  if (!label) return;
  if (auto text = StringDatabase::GetLocalizedString(table_, entry_)) label->SetText(*text);
}

void LocalizedStringBinder::ApplyTemplateFields(const nlohmann::json& fields) {
  ui::TemplateFieldReader read(fields, "LocalizedStringBinder");
  std::string table = read.Text("table", table_);
  std::string entry = read.Text("entry", entry_);
  read.Finish();
  table_ = std::move(table);
  entry_ = std::move(entry);
}

}  // namespace corvane::host::l10n
