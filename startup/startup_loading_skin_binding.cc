#include "startup/startup_loading_skin_binding.h"

#include "host/engine/component_registry.h"

namespace corvane::startup {

namespace {
[[maybe_unused]] const bool kRegistered =
    host::engine::ComponentRegistry::Register<StartupLoadingSkinBinding>(
        "StartupLoadingSkinBinding");
}

host::engine::RectTransform* StartupLoadingSkinBinding::ContentRoot() const {
  if (host::engine::RectTransform* root = content_root_.get()) return root;
  return gameObject()->rectTransform();
}

void StartupLoadingSkinBinding::Restart() {
  host::ui::Animator* animator = animator_.get();
  if (!animator) return;
  animator->Rebind();
  animator->Update(0);
}

}  // namespace corvane::startup
