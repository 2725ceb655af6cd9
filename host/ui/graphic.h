// The base of UI graphics (images, texts): a colour that tints what they draw and whether they
// catch pointer input.
// Threading: main thread.
#pragma once

#include "host/engine/component.h"

namespace corvane::host::ui {

// Red, green, blue and alpha, each 0..1.
struct Color {
  float r = 1, g = 1, b = 1, a = 1;
  friend constexpr bool operator==(const Color&, const Color&) = default;
};

class Graphic : public engine::Component {
 public:
  Color color;
  bool raycastTarget = true;

 protected:
  Graphic() = default;
  Graphic(const Graphic&) = default;
};

}  // namespace corvane::host::ui
