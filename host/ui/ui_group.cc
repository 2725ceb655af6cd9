/*
 * Registers the group by name and sets its alpha from template fields.
 */
#include "host/ui/ui_group.h"

#include "host/engine/component_registry.h"
#include "host/ui/template_fields.h"

namespace corvane::host::ui {

namespace {
[[maybe_unused]] const bool kRegistered = engine::ComponentRegistry::Register<UIGroup>("UIGroup");
}

void UIGroup::ApplyTemplateFields(const nlohmann::json& fields) {
  TemplateFieldReader read(fields, "UIGroup");
  const float alpha = read.Float("alpha", alpha_);
  // Throws on unknown fields before the alpha is touched.
  read.Finish();
  SetAlpha(alpha);
}

}  // namespace corvane::host::ui
