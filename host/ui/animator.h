// An animation controller: plays its animation from the first pose, advancing with the scaled
// frame time while enabled and active, or when advanced by hand.
// Threading: main thread.
#pragma once

#include <cstdint>

#include "host/assets/instance_template.h"
#include "host/engine/component.h"

namespace corvane::host::ui {

class Animator : public engine::ComponentOf<Animator>, public assets::ITemplateFields {
 public:
  // Seconds of animation played since the last rebind.
  double playbackTime() const noexcept { return playback_time_; }
  // Rebinds since creation.
  std::int64_t rebindCount() const noexcept { return rebind_count_; }
  // Playback rate; 0 holds the pose.
  float speed = 1;

  // Back to the first pose.
  void Rebind();
  // Advances the animation by `delta_time` seconds times the speed; negative steps are ignored.
  void Update(double delta_time);

  // Field "speed".
  void ApplyTemplateFields(const nlohmann::json& fields) override;

 protected:
  void Update() override;

 private:
  double playback_time_ = 0;
  std::int64_t rebind_count_ = 0;
};

}  // namespace corvane::host::ui
