/*
 * Holds the one shared instantiation of the dropdown template for DropdownData, registers the
 * component by name during static initialisation, and fills in missing bindings through
 * PrepareBindings, which the base class calls before it uses its settings.
 */
#include "ui/widgets/default_dropdown.h"

#include "host/engine/component_registry.h"

namespace corvane::ui::widgets {

template class SimpleDropdown<DropdownData>;

namespace {

[[maybe_unused]] const bool kRegistered =
    host::engine::ComponentRegistry::Register<DefaultDropdown>("DefaultDropdown");

}  // namespace

host::engine::GameObject* DefaultDropdown::CreateBindingInstance(
    host::engine::Transform* parent, const host::engine::GameObject* prefab, bool shown) {
  if (!parent || !parent->IsAlive() || !prefab || !prefab->IsAlive()) return nullptr;
  host::engine::GameObject* copy = host::engine::Object::Instantiate(prefab, parent);
  copy->SetName(prefab->name());
  copy->SetActive(shown);
  return copy;
}

void DefaultDropdown::PrepareBindings() {
  if (!usePresetPrefabs) return;
  // The scroll rect has to come first, because the next line reads the content from it.
  if (!scrollRect && panel) scrollRect = panel->GetComponentInChildren<host::ui::ScrollRect>(true);
  if (!content && scrollRect) content = scrollRect->content;
  // SetData, RefreshItems and enabling all lead here, so this check keeps later calls from making
  // another copy.
  if (!selectedView) {
    host::engine::Transform* parent = selectedViewRoot ? selectedViewRoot.get() : transform();
    if (host::engine::GameObject* view = CreateBindingInstance(parent, itemPrefab.get(), true)) {
      view->SetName("Selected");
      selectedView = view;
    }
  }
}

}  // namespace corvane::ui::widgets
