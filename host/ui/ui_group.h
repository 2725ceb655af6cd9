// A UI group: the transparency of an object and everything under it.
// Threading: main thread.
#pragma once

#include "host/assets/instance_template.h"
#include "host/engine/component.h"

namespace corvane::host::ui {

class UIGroup : public engine::ComponentOf<UIGroup>, public assets::ITemplateFields {
 public:
  // 0 is fully transparent, 1 fully opaque.
  float alpha() const noexcept { return alpha_; }
  // Clamped to 0..1; NaN gives 0.
  void SetAlpha(float alpha) { alpha_ = alpha > 0 ? (alpha < 1 ? alpha : 1) : 0; }

  // Field "alpha".
  void ApplyTemplateFields(const nlohmann::json& fields) override;

 private:
  float alpha_ = 1;
};

}  // namespace corvane::host::ui
