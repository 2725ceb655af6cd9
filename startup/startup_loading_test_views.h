// Loading views for the loading tests, built in the scene with the parts each test asks for.
#pragma once

#include <string>

#include "host/engine/game_object.h"
#include "host/l10n/localized_string_binder.h"
#include "host/ui/rich_text_label.h"
#include "host/ui/slider.h"

namespace corvane::startup::testing {

struct LoadingViewParts {
  bool slider = true;
  bool progress_text = true;
  bool content_text = true;
  bool content_binder = true;
  bool panel_anchor = true;
  bool skin_root = true;
};

// A view root named `name` under `parent` with the nodes of the loading view; a node whose
// component is left out is still there, a missing anchor or skin root is not.
inline host::engine::GameObject* BuildLoadingView(std::string name = "LoadingView",
                                                  host::engine::Transform* parent = nullptr,
                                                  LoadingViewParts parts = {}) {
  using host::engine::GameObject;
  GameObject* root = GameObject::CreateUI(std::move(name), parent);
  GameObject* adapt = GameObject::CreateUI("AdaptRoot", root->transform());
  GameObject* slider = GameObject::CreateUI("progressSlider", adapt->transform());
  if (parts.slider) slider->AddComponent<host::ui::Slider>();
  GameObject* progress = GameObject::CreateUI("progressTxt", slider->transform());
  if (parts.progress_text) progress->AddComponent<host::ui::RichTextLabel>();
  GameObject* content = GameObject::CreateUI("contentTxt", slider->transform());
  if (parts.content_text) content->AddComponent<host::ui::RichTextLabel>();
  if (parts.content_binder) content->AddComponent<host::l10n::LocalizedStringBinder>();
  if (parts.panel_anchor) GameObject::CreateUI("PanelAnchor", adapt->transform());
  if (parts.skin_root) GameObject::CreateUI("SkinRoot", adapt->transform());
  return root;
}

inline host::ui::Slider* SliderOf(const host::engine::GameObject* view) {
  return view->transform()->Find("AdaptRoot/progressSlider")->GetComponent<host::ui::Slider>();
}

inline std::string PercentOf(const host::engine::GameObject* view) {
  return view->transform()
      ->Find("AdaptRoot/progressSlider/progressTxt")
      ->GetComponent<host::ui::RichTextLabel>()
      ->text();
}

inline host::ui::RichTextLabel* CaptionOf(const host::engine::GameObject* view) {
  return view->transform()
      ->Find("AdaptRoot/progressSlider/contentTxt")
      ->GetComponent<host::ui::RichTextLabel>();
}

}  // namespace corvane::startup::testing
