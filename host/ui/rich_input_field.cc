/*
 * Registers the input field and sets its text, keeping its own copy and passing the same text to
 * the label while one is alive.
 */
#include "host/ui/rich_input_field.h"

#include "host/engine/component_registry.h"

namespace corvane::host::ui {

namespace {
[[maybe_unused]] const bool kRegistered =
    engine::ComponentRegistry::Register<RichInputField>("RichInputField");
}

void RichInputField::SetText(std::string_view text) {
  text_.assign(text);
  if (RichTextLabel* label = text_component_.get()) label->SetText(text);
}

}  // namespace corvane::host::ui
