// Animation curves: a value over time through keyframes, each segment a cubic Hermite spline
// between its keys' values and tangents. Before the first key and after the last the curve holds
// the end value.
// Threading: a curve is a plain value; no shared state.
#pragma once

#include <vector>

namespace corvane::host::ui {

struct Keyframe {
  float time = 0;
  float value = 0;
  float inTangent = 0;
  float outTangent = 0;
};

class AnimationCurve {
 public:
  AnimationCurve() = default;
  // Keys in any order; they are kept sorted by time.
  explicit AnimationCurve(std::vector<Keyframe> keys);

  // From `value_start` at `time_start` to `value_end` at `time_end`, flat at both ends.
  static AnimationCurve EaseInOut(float time_start, float value_start, float time_end,
                                  float value_end);

  // 0 for a curve without keys.
  float Evaluate(float time) const;
  const std::vector<Keyframe>& keys() const noexcept { return keys_; }

 private:
  std::vector<Keyframe> keys_;
};

}  // namespace corvane::host::ui
