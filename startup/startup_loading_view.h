// The binding of one loading-view scene object: finds its parts by fixed node paths and writes
// the progress into them. Every part may be missing; the view stays usable without it.
// Threading: main thread.
#pragma once

#include <string_view>

#include "host/engine/game_object.h"
#include "host/l10n/localized_string_binder.h"
#include "host/ui/rich_text_label.h"
#include "host/ui/slider.h"

namespace corvane::startup {

class StartupLoadingView {
 public:
  static constexpr std::string_view SceneLoadingViewName = "LoadingView";
  static constexpr std::string_view ProgressSliderPath = "AdaptRoot/progressSlider";
  static constexpr std::string_view ProgressTextPath = "AdaptRoot/progressSlider/progressTxt";
  static constexpr std::string_view ContentTextPath = "AdaptRoot/progressSlider/contentTxt";
  static constexpr std::string_view PanelAnchorPath = "AdaptRoot/PanelAnchor";
  static constexpr std::string_view SkinRootPath = "AdaptRoot/SkinRoot";

  // `progress` limited to 0..1; NaN gives 0, so it can neither lower a bar nor fill it.
  static float ClampProgress(float progress) {
    return progress > 0 ? (progress < 1 ? progress : 1) : 0;
  }

  // The root exists.
  bool IsValid() const { return root_.IsAlive(); }
  host::engine::GameObject* root() const { return root_.get(); }
  host::engine::GameObject* skinInstance() const { return skin_instance_.get(); }

  // True when bound; otherwise binds the active scene object "LoadingView", with an error line
  // when there is none.
  bool Bind();
  // The same without the error line.
  bool TryBindExisting();
  // Binds `root` (renamed "LoadingView"), with an error line when it is absent. Binding the root
  // already bound changes nothing.
  bool Bind(host::engine::GameObject* root) { return Bind(root, true); }

  // The panel anchor node, binding the scene view first when needed; null and false without one.
  bool TryGetPanelAnchor(host::engine::Transform*& anchor);
  // Activates the root (and, with `reset_progress`, shows 0 first). The caption is not shown.
  void Show(std::string_view content, bool reset_progress);
  // Writes `progress` (clamped to 0..1) into the slider and the percent label. The caption is
  // not shown.
  void UpdateProgress(float progress, std::string_view content = {});
  // Replaces the skin instance with a copy of `skin_template` under the skin root, stretched
  // over it, its animation restarted.
  void ApplySkin(const host::engine::GameObject* skin_template);
  // Destroys the skin instance and forgets every binding.
  void Reset();

 private:
  bool Bind(host::engine::GameObject* root, bool log_if_missing);
  void DestroySkinInstance();

  host::engine::Ref<host::engine::GameObject> root_;
  host::engine::Ref<host::ui::Slider> progress_slider_;
  host::engine::Ref<host::ui::RichTextLabel> progress_text_;
  host::engine::Ref<host::ui::RichTextLabel> content_text_;
  host::engine::Ref<host::l10n::LocalizedStringBinder> content_localize_;
  host::engine::Ref<host::engine::Transform> panel_anchor_;
  host::engine::Ref<host::engine::Transform> skin_root_;
  host::engine::Ref<host::engine::GameObject> skin_instance_;
};

}  // namespace corvane::startup
