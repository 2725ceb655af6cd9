// A plain text label: its text, font, size, alignment, colour and how it overflows its rect.
// Threading: main thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/ui/graphic.h"

namespace corvane::host::ui {

enum class TextAnchor {
  UpperLeft,
  UpperCenter,
  UpperRight,
  MiddleLeft,
  MiddleCenter,
  MiddleRight,
  LowerLeft,
  LowerCenter,
  LowerRight,
};
enum class HorizontalWrapMode { Wrap, Overflow };
enum class VerticalWrapMode { Truncate, Overflow };

class Font {
 public:
  explicit Font(std::string name) : name_(std::move(name)) {}
  const std::string& name() const noexcept { return name_; }
  // The engine's built-in runtime font, one for the process.
  static std::shared_ptr<const Font> BuiltinRuntimeFont();

 private:
  std::string name_;
};

class Text : public engine::ComponentOf<Text, Graphic> {
 public:
  const std::string& text() const noexcept { return text_; }
  void SetText(std::string_view text) { text_.assign(text); }

  std::shared_ptr<const Font> font;
  int fontSize = 14;
  TextAnchor alignment = TextAnchor::UpperLeft;
  HorizontalWrapMode horizontalOverflow = HorizontalWrapMode::Wrap;
  VerticalWrapMode verticalOverflow = VerticalWrapMode::Truncate;

 private:
  std::string text_;
};

}  // namespace corvane::host::ui
