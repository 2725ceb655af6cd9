// Click relays for the selection widgets: a component that passes the pointer clicks on its
// object to one handler. A handler is held by identity (a shared action), so a widget can clear
// the handler it set without clearing one that another has set since.
// Threading: main thread.
#pragma once

#include <functional>
#include <memory>

#include "host/engine/component.h"
#include "host/ui/pointer_click.h"

namespace corvane::ui::widgets {

using ClickHandler = std::shared_ptr<const std::function<void()>>;

inline ClickHandler MakeClickHandler(std::function<void()> on_click) {
  return std::make_shared<const std::function<void()>>(std::move(on_click));
}

class SimpleTabClickProxy : public host::engine::ComponentOf<SimpleTabClickProxy>,
                            public host::ui::IPointerClickHandler {
 public:
  SimpleTabClickProxy() = default;
  // The handler belongs to the widget that set it: a copy starts without one.
  SimpleTabClickProxy(const SimpleTabClickProxy& other) : ComponentOf(other) {}

  // Replaces the handler; null leaves none.
  void SetClickHandler(ClickHandler onClick) { on_click_ = std::move(onClick); }
  void OnPointerClick(const host::ui::PointerEventData& eventData) override;

 private:
  ClickHandler on_click_;
};

class SimpleDropdownClickProxy : public host::engine::ComponentOf<SimpleDropdownClickProxy>,
                                 public host::ui::IPointerClickHandler {
 public:
  SimpleDropdownClickProxy() = default;
  SimpleDropdownClickProxy(const SimpleDropdownClickProxy& other) : ComponentOf(other) {}

  void SetClickHandler(ClickHandler onClick) { on_click_ = std::move(onClick); }
  // Clears the handler only when it is `onClick`.
  void ClearClickHandler(const ClickHandler& onClick) {
    if (on_click_ == onClick) on_click_.reset();
  }
  const ClickHandler& clickHandler() const noexcept { return on_click_; }
  void OnPointerClick(const host::ui::PointerEventData& eventData) override;

 private:
  ClickHandler on_click_;
};

}  // namespace corvane::ui::widgets
