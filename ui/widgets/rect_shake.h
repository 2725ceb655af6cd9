// Shakes a UI panel around its rest position (its anchored position when the component was
// created). Each shake jumps the panel in a random direction by its amplitude times its curve,
// and its amplitude decays to 0, which ends it; several shakes add up. Time is unscaled, so a
// paused game still shakes. After the last shake ends the panel is put back at rest.
// Threading: main thread.
#pragma once

#include <optional>
#include <random>
#include <vector>

#include "host/engine/component.h"
#include "host/engine/math.h"
#include "host/ui/animation_curve.h"

namespace corvane::ui::widgets {

class RectShake : public host::engine::ComponentOf<RectShake> {
 public:
  struct ShakeData {
    float intensity = 0;                            // current amplitude
    float decaySpeed = 0;                           // amplitude lost per second
    std::optional<host::ui::AnimationCurve> curve;  // factor over normalised time
    float time = 0;                                 // seconds since the shake began
    float frequency = 0;  // the curve's 0..1 is run through in 1 / frequency seconds
  };

  RectShake() = default;
  // A copy rests where the original's panel rested, and starts still.
  RectShake(const RectShake& other) : ComponentOf(other), originalPos(other.originalPos) {}

  // Starts a shake; without a curve, an ease-in-out from 1 to 0 over the curve's time.
  void Shake(float intensity, float decaySpeed = 1, float frequency = 20,
             std::optional<host::ui::AnimationCurve> curve = std::nullopt);
  // Ends every shake, puts the panel back at rest and destroys this component.
  void Clear();

  std::size_t activeShakes() const noexcept { return shakes_.size(); }
  std::size_t pooledShakes() const noexcept { return shake_pool_.size(); }

  // The rest position.
  host::engine::Vector2 originalPos;

 protected:
  void Awake() override;
  void Update() override;

 private:
  host::engine::Vector2 RandomInsideUnitCircle();

  host::engine::RectTransform* rt_ = nullptr;
  std::vector<ShakeData> shakes_;  // in the order started
  std::vector<ShakeData> shake_pool_;
  bool at_rest_ = true;
  std::mt19937 random_{std::random_device{}()};
};

}  // namespace corvane::ui::widgets
