/*
 * Keeps a playback clock that the per-frame update feeds with the engine's delta time through the
 * same step used for advancing by hand.
 */
#include "host/ui/animator.h"

#include "host/engine/component_registry.h"
#include "host/engine/time.h"
#include "host/ui/template_fields.h"

namespace corvane::host::ui {

namespace {
[[maybe_unused]] const bool kRegistered = engine::ComponentRegistry::Register<Animator>("Animator");
}

void Animator::Rebind() {
  playback_time_ = 0;
  ++rebind_count_;
}

void Animator::Update(double delta_time) {
  if (delta_time > 0) playback_time_ += delta_time * speed;
}

void Animator::Update() { Update(engine::Time::deltaTime()); }

void Animator::ApplyTemplateFields(const nlohmann::json& fields) {
  TemplateFieldReader read(fields, "Animator");
  const float new_speed = read.Float("speed", speed);
  read.Finish();
  // Assigned last, so an exception while reading leaves the old speed in place.
  speed = new_speed;
}

}  // namespace corvane::host::ui
