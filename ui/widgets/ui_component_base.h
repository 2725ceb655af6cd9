// Bases of the game's UI components and of list items that report a click with their index, and
// the markers that the game's editor tooling reads on component fields and classes (nothing in
// the system reads them).
// Threading: main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "host/engine/component.h"
#include "host/event.h"

namespace corvane::ui::widgets {

class UiComponentBase : public host::engine::Component {
 protected:
  UiComponentBase() = default;
  UiComponentBase(const UiComponentBase&) = default;
};

using OnItemClickDelegate = std::function<void(int index)>;

class UiComponentBaseItem : public UiComponentBase {
 public:
  host::Event<int> OnItemClickEvent;
  // The item's position in its list, set by the list.
  int Index = 0;

  // Calls the click handlers with Index; nothing without any. For the item's click control.
  void OnItemClick() {
    if (!OnItemClickEvent.Empty()) OnItemClickEvent.Invoke(Index);
  }

 protected:
  UiComponentBaseItem() = default;
  // The list sets the index and the handlers of a copy.
  UiComponentBaseItem(const UiComponentBaseItem& other) : UiComponentBase(other) {}
};

// On a field: how the tooling may fill it.
struct AutoAssignableAttribute {
  static constexpr bool AllowMultiple = false;
  static constexpr bool Inherited = true;

  explicit AutoAssignableAttribute(std::optional<std::string> name = std::nullopt,
                                   bool allowAutoCreate = true)
      : Name(std::move(name)), allow_auto_create_(allowAutoCreate) {}

  std::optional<std::string> Name;
  bool AllowAutoCreate() const noexcept { return allow_auto_create_; }
  int MinCount = 0;

 private:
  bool allow_auto_create_;
};

// On a class (and its subclasses): its fields are auto-assignable UI objects.
struct AutoAssignableUIObjectAttribute {
  static constexpr bool AllowMultiple = false;
  static constexpr bool Inherited = true;
};

}  // namespace corvane::ui::widgets
