/*
 * Turns the node paths given in a skin template into component references when they are first
 * needed. ApplyTemplateFields only stores the paths; ContentRoot and Restart look them up from
 * this object.
 */
#include "startup/startup_loading_skin_binding.h"

#include "host/engine/component_registry.h"
#include "host/ui/template_fields.h"

namespace corvane::startup {

namespace {
// The variable exists for its initializer, which registers the component under its name during
// static initialization.
[[maybe_unused]] const bool kRegistered =
    host::engine::ComponentRegistry::Register<StartupLoadingSkinBinding>(
        "StartupLoadingSkinBinding");
}

namespace {

// The component T on the node at `path` below `self` ("" for `self`), once: the path is spent.
template <typename T>
void Resolve(const host::engine::Component& self, std::optional<std::string>& path,
             host::engine::Ref<T>& target) {
  // Each path is tried once, even if it finds nothing. A target that is already set is kept, so a
  // reference given through a setter wins over the path.
  if (!path) return;
  host::engine::Transform* node = path->empty() ? self.transform() : self.transform()->Find(*path);
  path.reset();
  if (node && !target) target = node->GetComponent<T>();
}

}  // namespace

void StartupLoadingSkinBinding::ApplyTemplateFields(const nlohmann::json& fields) {
  host::ui::TemplateFieldReader read(fields, "StartupLoadingSkinBinding");
  // An absent field must stay apart from an empty one, because "" names this object itself.
  if (fields.contains("contentRoot")) content_root_path_ = read.Text("contentRoot", "");
  if (fields.contains("animator")) animator_path_ = read.Text("animator", "");
  read.Finish();
}

host::engine::RectTransform* StartupLoadingSkinBinding::ContentRoot() {
  Resolve(*this, content_root_path_, content_root_);
  if (host::engine::RectTransform* root = content_root_.get()) return root;
  return gameObject()->rectTransform();
}

void StartupLoadingSkinBinding::Restart() {
  Resolve(*this, animator_path_, animator_);
  host::ui::Animator* animator = animator_.get();
  if (!animator) return;
  animator->Rebind();
  animator->Update(0);
}

}  // namespace corvane::startup
