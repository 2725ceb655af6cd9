// A rich-text input field: the text typed into it and the rich-text label that shows it (kept,
// with the placeholder, in children of the field's text area, so the labels are the field's
// grandchildren).
// Threading: main thread.
#pragma once

#include <string>
#include <string_view>

#include "host/engine/component.h"
#include "host/engine/object.h"
#include "host/ui/rich_text_label.h"

namespace corvane::host::ui {

class RichInputField : public engine::ComponentOf<RichInputField> {
 public:
  const std::string& text() const noexcept { return text_; }
  // Shown on the text label too, when there is one.
  void SetText(std::string_view text);
  // Null when none is set or it is destroyed.
  RichTextLabel* textComponent() const { return text_component_.get(); }
  void SetTextComponent(RichTextLabel* label) { text_component_ = label; }

 private:
  std::string text_;
  engine::Ref<RichTextLabel> text_component_;
};

}  // namespace corvane::host::ui
