/*
 * Finds the loading view in the scene, looks up its parts by path and keeps references to them for
 * writing progress and hosting a skin. Calls that show, update or skin the view go through Bind()
 * first, so a destroyed root is searched for again while a live one costs no lookup. A part
 * missing at binding is skipped later on. The skin copy belongs to the bound root and is destroyed
 * when another root is bound or the view is reset.
 */
#include "startup/startup_loading_view.h"

#include <fmt/format.h>

#include <cmath>

#include "host/code/type_name.h"
#include "host/log/log.h"
#include "host/ui/rect_layout.h"
#include "startup/startup_loading_skin_binding.h"

namespace corvane::startup {

namespace {

namespace engine = host::engine;

constexpr std::string_view kLog = "[StartupLoading] ";

// The component at `path` under `root`, logging a missing node or component.
template <typename T>
T* FindPart(const engine::GameObject& root, std::string_view path) {
  // Null comes back both without the node and without the component. Bind looks up contentTxt once
  // per component, so a missing node there gives two error lines.
  engine::Transform* node = root.transform()->Find(path);
  if (!node) {
    host::log::Error(fmt::format("{}node not found. path={}", kLog, path));
    return nullptr;
  }
  T* part = node->GetComponent<T>();
  if (!part)
    host::log::Error(fmt::format("{}component not found. path={}, type={}", kLog, path,
                                 host::code::ShortName(host::code::TypeName<T>())));
  return part;
}

}  // namespace

bool StartupLoadingView::Bind() {
  if (IsValid()) return true;
  return Bind(engine::GameObject::Find(SceneLoadingViewName), true);
}

bool StartupLoadingView::TryBindExisting() {
  if (IsValid()) return true;
  return Bind(engine::GameObject::Find(SceneLoadingViewName), false);
}

bool StartupLoadingView::Bind(engine::GameObject* root, bool log_if_missing) {
  if (!root) {
    if (log_if_missing) host::log::Error(fmt::format("{}scene LoadingView not found.", kLog));
    return false;
  }
  // Going on with the same root would destroy its current skin and log its missing parts again.
  if (root_ == root) return true;
  // The skin hangs under the old root, which may live on, so it has to be destroyed before the
  // binding moves.
  DestroySkinInstance();

  root_ = root;
  root->SetName(std::string(SceneLoadingViewName));
  progress_slider_ = FindPart<host::ui::Slider>(*root, ProgressSliderPath);
  progress_text_ = FindPart<host::ui::RichTextLabel>(*root, ProgressTextPath);
  content_text_ = FindPart<host::ui::RichTextLabel>(*root, ContentTextPath);
  content_localize_ = FindPart<host::l10n::LocalizedStringBinder>(*root, ContentTextPath);
  panel_anchor_ = root->transform()->Find(PanelAnchorPath);
  if (!panel_anchor_)
    host::log::Error(fmt::format("{}node not found. path={}", kLog, PanelAnchorPath));
  if (content_text_ && content_localize_) content_localize_->RefreshString();
  // A missing skin root is no error: skins then go directly under the view's root.
  engine::Transform* skin_root = root->transform()->Find(SkinRootPath);
  skin_root_ = skin_root ? skin_root : root->transform();
  return true;
}

bool StartupLoadingView::TryGetPanelAnchor(engine::Transform*& anchor) {
  anchor = nullptr;
  if (!Bind()) return false;
  anchor = panel_anchor_.get();
  return anchor != nullptr;
}

void StartupLoadingView::Show(std::string_view, bool reset_progress) {
  if (!Bind()) return;
  if (reset_progress) UpdateProgress(0);
  // The progress update may have let go of a root destroyed meanwhile.
  if (engine::GameObject* root = root_.get()) root->SetActive(true);
}

void StartupLoadingView::UpdateProgress(float progress, std::string_view) {
  if (!Bind()) return;
  const float p = ClampProgress(progress);
  // In the default rounding mode halves go to the even neighbour: 0.125 gives 12.5 and shows 12%.
  const float percent = std::nearbyint(p * 100.0f);  // p is already within 0..1
  if (host::ui::Slider* slider = progress_slider_.get()) slider->SetValue(p);
  if (host::ui::RichTextLabel* label = progress_text_.get())
    label->SetText(fmt::format("{}%", static_cast<int>(percent)));
}

void StartupLoadingView::ApplySkin(const engine::GameObject* skin_template) {
  // A null template leaves the current skin in place. Once Bind succeeds root_ is alive, which the
  // fallback parent below relies on.
  if (!skin_template || !Bind()) return;
  host::log::Info("[StartupLoadingView] ApplySkin Called");
  DestroySkinInstance();
  // A skin root destroyed since binding counts as missing: the root holds the skin.
  engine::Transform* parent = skin_root_ ? skin_root_.get() : root_->transform();
  engine::GameObject* skin = engine::Object::Instantiate(skin_template, parent);
  skin_instance_ = skin;
  if (engine::RectTransform* rect = skin->rectTransform()) host::ui::StretchToParent(*rect);
  if (auto* binding = skin->GetComponent<StartupLoadingSkinBinding>()) binding->Restart();
}

void StartupLoadingView::Reset() {
  DestroySkinInstance();
  root_ = nullptr;
  progress_slider_ = nullptr;
  progress_text_ = nullptr;
  content_text_ = nullptr;
  content_localize_ = nullptr;
  panel_anchor_ = nullptr;
  skin_root_ = nullptr;
}

void StartupLoadingView::DestroySkinInstance() {
  engine::Object::Destroy(skin_instance_.get());
  skin_instance_ = nullptr;
}

}  // namespace corvane::startup
