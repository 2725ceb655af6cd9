/*
 * Sums the running shakes each frame into one offset and writes it relative to originalPos, so
 * offsets do not build up from frame to frame. Shake queues a record, reusing a pooled one if it
 * can; Update ages it and pools it again once its intensity reaches 0. While at_rest_ is set and
 * no shake runs, Update leaves the position alone.
 */
#include "ui/widgets/rect_shake.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "host/engine/component_registry.h"
#include "host/engine/game_object.h"
#include "host/engine/time.h"

namespace corvane::ui::widgets {

namespace {

[[maybe_unused]] const bool kRegistered =
    host::engine::ComponentRegistry::Register<RectShake>("RectShake");

// Moves `current` towards `target` by at most `max_delta`, never past it.
float MoveTowards(float current, float target, float max_delta) {
  if (std::fabs(target - current) <= max_delta) return target;
  return current + (target > current ? max_delta : -max_delta);
}

}  // namespace

void RectShake::Awake() {
  rt_ = gameObject()->rectTransform();
  if (rt_) originalPos = rt_->anchoredPosition;
}

void RectShake::Shake(float intensity, float decaySpeed, float frequency,
                      std::optional<host::ui::AnimationCurve> curve) {
  if (!curve) curve = host::ui::AnimationCurve::EaseInOut(0, 1, 1, 0);
  ShakeData data;
  if (!shake_pool_.empty()) {
    data = std::move(shake_pool_.back());
    shake_pool_.pop_back();
  }
  // Every field is set here, so nothing of a pooled record's last use carries over.
  data.intensity = intensity;
  data.decaySpeed = decaySpeed;
  data.frequency = frequency;
  data.curve = std::move(curve);
  data.time = 0;
  shakes_.push_back(std::move(data));
}

void RectShake::Clear() {
  shakes_.clear();
  if (rt_ && rt_->IsAlive()) rt_->anchoredPosition = originalPos;
  at_rest_ = true;
  Destroy(this);
}

host::engine::Vector2 RectShake::RandomInsideUnitCircle() {
  // Uniform over the disc: the radius goes with the square root of a uniform draw.
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const float radius = std::sqrt(unit(random_));
  const float angle = 2 * std::numbers::pi_v<float> * unit(random_);
  return {radius * std::cos(angle), radius * std::sin(angle)};
}

void RectShake::Update() {
  if (!rt_) return;
  if (shakes_.empty()) {
    // The frame that ends the last shake still writes an offset, so the return to rest happens
    // here, one Update later.
    if (!at_rest_) rt_->anchoredPosition = originalPos;
    at_rest_ = true;
    return;
  }
  host::engine::Vector2 offset;
  const float dt = static_cast<float>(host::engine::Time::unscaledDeltaTime());
  // Walking backwards keeps the erase below harmless: it shifts only records already handled this
  // frame.
  for (std::size_t i = shakes_.size(); i-- > 0;) {
    ShakeData& shake = shakes_[i];
    shake.time += dt;
    // At frequency 20, 0.03 s reads the curve at 0.6; from 0.05 s on the clamp holds it at its end
    // value, however long the intensity still lasts.
    const float factor =
        shake.curve ? shake.curve->Evaluate(std::clamp(shake.time * shake.frequency, 0.0f, 1.0f))
                    : 1.0f;
    const host::engine::Vector2 direction = RandomInsideUnitCircle();
    // Copied because the erase below invalidates the reference, and so that the last frame still
    // moves the panel: with intensity 0.05, decaySpeed 10 and dt 0.01 the step of 0.1 reaches 0,
    // yet the offset uses 0.05.
    const float before = shake.intensity;
    shake.intensity = MoveTowards(shake.intensity, 0, shake.decaySpeed * dt);
    if (shake.intensity <= 0) {
      ShakeData spent = std::move(shake);
      shakes_.erase(shakes_.begin() + static_cast<std::ptrdiff_t>(i));
      spent = ShakeData{};
      shake_pool_.push_back(std::move(spent));
    }
    offset = offset + direction * (before * factor);
  }
  rt_->anchoredPosition = originalPos + offset;
  at_rest_ = false;
}

}  // namespace corvane::ui::widgets
