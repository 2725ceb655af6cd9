/*
 * Keeps the flip state, the shared filters and weak references to the components, and passes each
 * change of state on to them. The state is stored first, so a component that starts later can
 * still pick it up.
 */
#include "ui/flip/ui_flip_manager.h"

#include <algorithm>

#include "ui/flip/ui_flip_component.h"

namespace corvane::ui::flip {

UIFlipManager& UIFlipManager::Instance() {
  // Allocated and never freed, so components torn down late in shutdown can still reach it.
  static UIFlipManager& instance = *new UIFlipManager;
  return instance;
}

void UIFlipManager::AddGlobalFilter(std::shared_ptr<IFilter> filter) {
  global_filters_.push_back(std::move(filter));
}

void UIFlipManager::RemoveGlobalFilter(const std::shared_ptr<IFilter>& filter) {
  auto it = std::find(global_filters_.begin(), global_filters_.end(), filter);
  // Takes out one entry; a filter added twice stays once.
  if (it != global_filters_.end()) global_filters_.erase(it);
}

void UIFlipManager::AddUIFlipComponent(UIFlipComponent* component) {
  if (!component || !component->IsAlive()) return;
  // Components destroyed without leaving (the engine reset under tests) are dropped on the way.
  std::erase_if(all_ui_flip_components_, [](const auto& c) { return !c.IsAlive(); });
  all_ui_flip_components_.emplace_back(component);
}

void UIFlipManager::RemoveUIFlipComponent(UIFlipComponent* component) {
  if (!component || !component->IsAlive()) return;
  auto it = std::find(all_ui_flip_components_.begin(), all_ui_flip_components_.end(), component);
  if (it != all_ui_flip_components_.end()) all_ui_flip_components_.erase(it);
}

void UIFlipManager::UpdateFlipState(bool isFlip) {
  if (isFlip == is_flip_) return;
  is_flip_ = isFlip;
  if (all_ui_flip_components_.empty()) return;
  // Components that come or go meanwhile do not disturb the pass.
  const auto components = all_ui_flip_components_;
  for (const auto& ref : components) {
    if (UIFlipComponent* c = ref.get()) c->ResetFlip();
    if (!isFlip) continue;
    // Looked up again, since the reset may have destroyed the component. Resetting first matters:
    // a second flip would turn the root back.
    if (UIFlipComponent* c = ref.get()) c->ApplyFlip();
  }
}

void UIFlipManager::ResetForTest() {
  global_filters_.clear();
  all_ui_flip_components_.clear();
  is_flip_ = false;
}

}  // namespace corvane::ui::flip
