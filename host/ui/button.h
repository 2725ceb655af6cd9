// A button: a click event raised when the pointer clicks it, while it is interactable and its
// object active; the graphic it tints as its target.
// Threading: main thread.
#pragma once

#include "host/engine/component.h"
#include "host/event.h"
#include "host/ui/graphic.h"
#include "host/ui/pointer_click.h"

namespace corvane::host::ui {

class Button : public engine::ComponentOf<Button>, public IPointerClickHandler {
 public:
  Button() = default;
  // The settings are copied; the click's handlers are not.
  Button(const Button& other)
      : ComponentOf(other), targetGraphic(other.targetGraphic), interactable(other.interactable) {}

  engine::Ref<Graphic> targetGraphic;
  bool interactable = true;
  Event<>& onClick() noexcept { return on_click_; }

  // The pointer clicks the button: raises onClick when the button is active, enabled and
  // interactable; returns whether it did.
  bool Click();
  void OnPointerClick(const PointerEventData&) override { Click(); }

 private:
  Event<> on_click_;
};

}  // namespace corvane::host::ui
