// The component on the root of a loading-skin template: where the skin's content sits and the
// animation that starts over each time the skin is applied.
// Threading: main thread.
#pragma once

#include "host/engine/game_object.h"
#include "host/ui/animator.h"

namespace corvane::startup {

class StartupLoadingSkinBinding : public host::engine::ComponentOf<StartupLoadingSkinBinding> {
 public:
  // The content root set in the template, else this object's own rectangle transform (null for
  // an object without one).
  host::engine::RectTransform* ContentRoot() const;
  // Rebinds the animator and advances it by zero seconds, so the animation starts from its
  // first pose; nothing without an animator.
  void Restart();

  // Set in the template; either may be left absent.
  void SetContentRoot(host::engine::RectTransform* content_root) { content_root_ = content_root; }
  void SetAnimator(host::ui::Animator* animator) { animator_ = animator; }

 private:
  host::engine::Ref<host::engine::RectTransform> content_root_;
  host::engine::Ref<host::ui::Animator> animator_;
};

}  // namespace corvane::startup
