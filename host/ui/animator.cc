#include "host/ui/animator.h"

#include "host/engine/component_registry.h"
#include "host/engine/time.h"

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

}  // namespace corvane::host::ui
