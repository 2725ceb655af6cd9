// A slider: a value kept inside its range, shown as the filled part of a bar.
// Threading: main thread.
#pragma once

#include "host/assets/instance_template.h"
#include "host/engine/component.h"

namespace corvane::host::ui {

class Slider : public engine::ComponentOf<Slider>, public assets::ITemplateFields {
 public:
  float minValue() const noexcept { return min_value_; }
  float maxValue() const noexcept { return max_value_; }
  float value() const noexcept { return value_; }
  // Keeps the value inside the range; a range given upside down is turned round.
  void SetRange(float min_value, float max_value);
  // Clamped to the range; NaN gives the minimum.
  void SetValue(float value);

  // Fields "minValue", "maxValue" and "value".
  void ApplyTemplateFields(const nlohmann::json& fields) override;

 private:
  float min_value_ = 0;
  float max_value_ = 1;
  float value_ = 0;
};

}  // namespace corvane::host::ui
