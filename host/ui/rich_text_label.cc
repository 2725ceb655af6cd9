/*
 * Registers the label and fills its text from template fields.
 */
#include "host/ui/rich_text_label.h"

#include "host/engine/component_registry.h"
#include "host/ui/template_fields.h"

namespace corvane::host::ui {

namespace {
[[maybe_unused]] const bool kRegistered =
    engine::ComponentRegistry::Register<RichTextLabel>("RichTextLabel");
}

void RichTextLabel::ApplyTemplateFields(const nlohmann::json& fields) {
  TemplateFieldReader read(fields, "RichTextLabel");
  std::string text = read.Text("text", text_);
  read.Finish();
  // Stored only after Finish has returned, so an exception from the reader leaves the old text in
  // place.
  text_ = std::move(text);
}

}  // namespace corvane::host::ui
