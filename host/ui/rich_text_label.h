// A rich-text label: the text it shows, markup included, as UTF-8.
// Threading: main thread.
#pragma once

#include <string>
#include <string_view>

#include "host/assets/instance_template.h"
#include "host/engine/component.h"

namespace corvane::host::ui {

class RichTextLabel : public engine::ComponentOf<RichTextLabel>, public assets::ITemplateFields {
 public:
  const std::string& text() const noexcept { return text_; }
  void SetText(std::string_view text) { text_.assign(text); }

  // Field "text".
  void ApplyTemplateFields(const nlohmann::json& fields) override;

 private:
  std::string text_;
};

}  // namespace corvane::host::ui
