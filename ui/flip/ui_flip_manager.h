// The process-wide flip state: on or off, the filters every new component takes, and every live
// flip component. Turning the state on or off resets and re-applies each component.
// Threading: main thread.
#pragma once

#include <memory>
#include <vector>

#include "host/engine/object.h"
#include "ui/flip/ui_flip_types.h"

namespace corvane::ui::flip {

class UIFlipComponent;

class UIFlipManager {
 public:
  // Created on first use, never replaced.
  static UIFlipManager& Instance();

  bool IsFlip() const noexcept { return is_flip_; }
  const std::vector<std::shared_ptr<IFilter>>& GlobalFilters() const noexcept {
    return global_filters_;
  }
  // In registration order; a component destroyed without leaving reads as absent.
  const std::vector<host::engine::Ref<UIFlipComponent>>& AllUIFlipComponents() const noexcept {
    return all_ui_flip_components_;
  }

  // No duplicate or null test; components created later take the list as it is then.
  void AddGlobalFilter(std::shared_ptr<IFilter> filter);
  void RemoveGlobalFilter(const std::shared_ptr<IFilter>& filter);
  // Components register themselves when created and leave when destroyed; null and destroyed
  // components are ignored.
  void AddUIFlipComponent(UIFlipComponent* component);
  void RemoveUIFlipComponent(UIFlipComponent* component);

  // Nothing when the state is already `isFlip`; otherwise resets every registered component and,
  // turning on, applies its flip, one component after the other.
  void UpdateFlipState(bool isFlip);

  // Off, no filters, no components.
  void ResetForTest();

 private:
  UIFlipManager() = default;
  std::vector<std::shared_ptr<IFilter>> global_filters_;
  std::vector<host::engine::Ref<UIFlipComponent>> all_ui_flip_components_;
  bool is_flip_ = false;
};

}  // namespace corvane::ui::flip
