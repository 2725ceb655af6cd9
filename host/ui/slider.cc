#include "host/ui/slider.h"

#include <utility>

#include "host/engine/component_registry.h"

namespace corvane::host::ui {

namespace {
[[maybe_unused]] const bool kRegistered = engine::ComponentRegistry::Register<Slider>("Slider");
}

void Slider::SetRange(float min_value, float max_value) {
  if (max_value < min_value) std::swap(min_value, max_value);
  min_value_ = min_value;
  max_value_ = max_value;
  SetValue(value_);
}

void Slider::SetValue(float value) {
  value_ = value > min_value_ ? (value < max_value_ ? value : max_value_) : min_value_;
}

}  // namespace corvane::host::ui
