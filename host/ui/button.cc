/*
 * Raises the click event only when the button can take a click, and reports whether it did.
 */
#include "host/ui/button.h"

#include "host/engine/component_registry.h"

namespace corvane::host::ui {
namespace {

[[maybe_unused]] const bool kRegistered = engine::ComponentRegistry::Register<Button>("Button");

}  // namespace

bool Button::Click() {
  if (!interactable || !isActiveAndEnabled()) return false;
  on_click_.Invoke();
  return true;
}

}  // namespace corvane::host::ui
