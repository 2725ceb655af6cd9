// A rich-text label: the text it shows, markup included, as UTF-8.
// Threading: main thread.
#pragma once

#include <string>
#include <string_view>

#include "host/engine/component.h"

namespace corvane::host::ui {

class RichTextLabel : public engine::ComponentOf<RichTextLabel> {
 public:
  const std::string& text() const noexcept { return text_; }
  void SetText(std::string_view text) { text_.assign(text); }

 private:
  std::string text_;
};

}  // namespace corvane::host::ui
