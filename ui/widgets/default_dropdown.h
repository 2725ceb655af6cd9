// The ready-made dropdown over DropdownData. With usePresetPrefabs it completes missing bindings
// itself: the scroll view from the panel, the content from the scroll view, and a selected view
// copied from the item template.
// Threading: main thread.
#pragma once

#include <memory>
#include <string>

#include "host/ui/picture.h"
#include "ui/widgets/simple_dropdown.h"

namespace corvane::ui::widgets {

struct DropdownData {
  std::string Name;
  std::shared_ptr<const host::ui::Sprite> Icon;  // may be null
};

class DefaultDropdown
    : public host::engine::ComponentOf<DefaultDropdown, SimpleDropdown<DropdownData>> {
 public:
  DefaultDropdown() = default;
  DefaultDropdown(const DefaultDropdown& other)
      : ComponentOf(other),
        usePresetPrefabs(other.usePresetPrefabs),
        selectedViewRoot(other.selectedViewRoot) {}

  // Preset prefabs.
  bool usePresetPrefabs = false;
  // Parent of a selected view made from the template; the dropdown's own transform when unset.
  host::engine::Ref<host::engine::Transform> selectedViewRoot;

  // A copy of `prefab` under `parent` (local placement kept), named like it, shown or hidden;
  // null when either is missing.
  static host::engine::GameObject* CreateBindingInstance(host::engine::Transform* parent,
                                                         const host::engine::GameObject* prefab,
                                                         bool shown);

 protected:
  void PrepareBindings() override;
};

extern template class SimpleDropdown<DropdownData>;

}  // namespace corvane::ui::widgets
