#include "host/l10n/localized_string_binder.h"

#include "host/engine/component_registry.h"
#include "host/l10n/string_database.h"
#include "host/ui/rich_text_label.h"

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

}  // namespace corvane::host::l10n
