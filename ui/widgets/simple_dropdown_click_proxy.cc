#include "ui/widgets/simple_dropdown_click_proxy.h"

#include "host/engine/component_registry.h"

namespace corvane::ui::widgets {

namespace {

[[maybe_unused]] const bool kRegistered =
    host::engine::ComponentRegistry::Register<SimpleDropdownClickProxy>(
        "SimpleDropdownClickProxy") &&
    host::engine::ComponentRegistry::Register<SimpleTabClickProxy>("SimpleTabClickProxy");

// The handler is held while it runs: it may replace itself.
void Call(ClickHandler handler) {
  if (handler && *handler) (*handler)();
}

}  // namespace

void SimpleTabClickProxy::OnPointerClick(const host::ui::PointerEventData&) { Call(on_click_); }

void SimpleDropdownClickProxy::OnPointerClick(const host::ui::PointerEventData&) {
  Call(on_click_);
}

}  // namespace corvane::ui::widgets
