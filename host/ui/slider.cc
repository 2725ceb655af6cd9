/*
 * Clamps the slider's value on each change of value or range, and fills both from template fields.
 */
#include "host/ui/slider.h"

#include <utility>

#include "host/engine/component_registry.h"
#include "host/ui/template_fields.h"

namespace corvane::host::ui {

namespace {
[[maybe_unused]] const bool kRegistered = engine::ComponentRegistry::Register<Slider>("Slider");
}

void Slider::SetRange(float min_value, float max_value) {
  if (max_value < min_value) std::swap(min_value, max_value);
  min_value_ = min_value;
  max_value_ = max_value;
  // Clamps against the members, so both bounds must be stored first.
  SetValue(value_);
}

void Slider::SetValue(float value) {
  // NaN fails the first comparison and so lands on the minimum.
  value_ = value > min_value_ ? (value < max_value_ ? value : max_value_) : min_value_;
}

void Slider::ApplyTemplateFields(const nlohmann::json& fields) {
  TemplateFieldReader read(fields, "Slider");
  const float min_value = read.Float("minValue", min_value_);
  const float max_value = read.Float("maxValue", max_value_);
  const float value = read.Float("value", value_);
  read.Finish();
  // Nothing is set until Finish has passed, so refused fields change nothing. The range goes
  // first: 7 with 1..5 gives 5, but clamped to the old 0..1 it would end as 1.
  SetRange(min_value, max_value);
  SetValue(value);
}

}  // namespace corvane::host::ui
