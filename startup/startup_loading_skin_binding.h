// The component on the root of a loading-skin template: where the skin's content sits and the
// animation that starts over each time the skin is applied.
// Threading: main thread.
#pragma once

#include <optional>
#include <string>

#include "host/assets/instance_template.h"
#include "host/engine/game_object.h"
#include "host/ui/animator.h"

namespace corvane::startup {

class StartupLoadingSkinBinding : public host::engine::ComponentOf<StartupLoadingSkinBinding>,
                                  public host::assets::ITemplateFields {
 public:
  // The content root set in the template, else this object's own rectangle transform (null for
  // an object without one).
  host::engine::RectTransform* ContentRoot();
  // Rebinds the animator and advances it by zero seconds, so the animation starts from its
  // first pose; nothing without an animator.
  void Restart();

  // Set in the template; either may be left absent.
  void SetContentRoot(host::engine::RectTransform* content_root) { content_root_ = content_root; }
  void SetAnimator(host::ui::Animator* animator) { animator_ = animator; }
  // Fields "contentRoot" and "animator": paths from this object to the nodes that hold them
  // ("" for this object), looked up when first needed, so every copy finds its own.
  void ApplyTemplateFields(const nlohmann::json& fields) override;

 private:
  host::engine::Ref<host::engine::RectTransform> content_root_;
  host::engine::Ref<host::ui::Animator> animator_;
  std::optional<std::string> content_root_path_;
  std::optional<std::string> animator_path_;
};

}  // namespace corvane::startup
