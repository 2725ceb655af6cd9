// For tests only: a built screen for the flip tests: plain and rich labels, pivots, margins, an
// input field, a "NoFlip" node, name patterns and an inactive node, with a snapshot of every node's
// values.
#pragma once

#include <string>
#include <vector>

#include "host/engine/game_object.h"
#include "host/engine/math.h"
#include "host/ui/rich_input_field.h"
#include "host/ui/rich_text_label.h"
#include "host/ui/text.h"

namespace corvane::ui::flip::testing {

struct NodeValues {
  std::string name;
  host::engine::Vector3 scale;
  host::engine::Vector2 pivot;
  host::engine::Vector2 anchored;
  host::engine::Vector3 local;
  host::engine::Vector3 world;
  int text_alignment = -1;
  int rich_alignment = -1;
  friend bool operator==(const NodeValues&, const NodeValues&) = default;
};

struct Screen {
  host::engine::GameObject* root;
  host::engine::Transform* title;       // plain label, upper left, pivot (0.2, 0.7)
  host::engine::Transform* body;        // rich label, top left, margins 10 / 5 / 30 / 15
  host::engine::Transform* field;       // rich input field
  host::engine::Transform* field_text;  // its inner label, grandchild of the field
  host::engine::Transform* logo;        // tagged "NoFlip", pivot (0.3, 0.4)
  host::engine::Transform* arrow;       // "Icon_Arrow"
  host::engine::Transform* hidden;      // inactive, with a plain label
  host::engine::Transform* caption;     // a plain label under a plain panel
};

using host::engine::GameObject;
using host::engine::Transform;

// Every node of the subtree, pre-order.
inline std::vector<NodeValues> Snapshot(Transform& root) {
  std::vector<NodeValues> out;
  auto walk = [&](auto& self, Transform& t) -> void {
    NodeValues v;
    v.name = t.gameObject()->name();
    v.scale = t.localScale;
    v.local = t.localPosition;
    v.world = t.position();
    if (auto* r = t.gameObject()->rectTransform()) {
      v.pivot = r->pivot;
      v.anchored = r->anchoredPosition;
    }
    if (auto* text = t.gameObject()->GetComponent<host::ui::Text>())
      v.text_alignment = static_cast<int>(text->alignment);
    if (auto* rich = t.gameObject()->GetComponent<host::ui::RichTextLabel>())
      v.rich_alignment = static_cast<int>(rich->alignment());
    out.push_back(v);
    for (int i = 0; i < t.childCount(); ++i) self(self, *t.GetChild(i));
  };
  walk(walk, root);
  return out;
}

// Builds the screen under a UI root named "Screen"; with `active` false the root starts inactive
// (so a component added to it is created only when the test activates it).
inline Screen BuildScreen(bool active = true) {
  Screen s{};
  s.root = GameObject::CreateUI("Screen");
  if (!active) s.root->SetActive(false);
  Transform* root = s.root->transform();
  s.root->rectTransform()->sizeDelta = {400, 300};

  GameObject* title = GameObject::CreateUI("Title", root);
  title->AddComponent<host::ui::Text>()->alignment = host::ui::TextAnchor::UpperLeft;
  title->rectTransform()->pivot = {0.2f, 0.7f};
  title->rectTransform()->anchoredPosition = {-120, 100};
  s.title = title->transform();

  GameObject* body = GameObject::CreateUI("Body", root);
  auto* rich = body->AddComponent<host::ui::RichTextLabel>();
  rich->SetAlignment(host::ui::TextAlignmentOptions::TopLeft);
  rich->SetMargin({10, 5, 30, 15});
  body->rectTransform()->anchoredPosition = {0, 40};
  s.body = body->transform();

  GameObject* field = GameObject::CreateUI("Input", root);
  auto* input = field->AddComponent<host::ui::RichInputField>();
  GameObject* area = GameObject::CreateUI("Text Area", field->transform());
  GameObject::CreateUI("Placeholder", area->transform())
      ->AddComponent<host::ui::RichTextLabel>()
      ->SetAlignment(host::ui::TextAlignmentOptions::Left);
  GameObject* text = GameObject::CreateUI("Text", area->transform());
  auto* inner = text->AddComponent<host::ui::RichTextLabel>();
  inner->SetAlignment(host::ui::TextAlignmentOptions::BottomRight);
  text->rectTransform()->pivot = {0, 0.5f};
  input->SetTextComponent(inner);
  s.field = field->transform();
  s.field_text = text->transform();

  GameObject* logo = GameObject::CreateUI("Logo", root);
  logo->SetTag("NoFlip");
  logo->rectTransform()->pivot = {0.3f, 0.4f};
  s.logo = logo->transform();

  GameObject* arrow = GameObject::CreateUI("Icon_Arrow", root);
  arrow->transform()->localScale = {1, 2, 1};
  s.arrow = arrow->transform();

  GameObject* hidden = GameObject::CreateUI("Hidden", root);
  hidden->AddComponent<host::ui::Text>()->alignment = host::ui::TextAnchor::LowerCenter;
  hidden->SetActive(false);
  s.hidden = hidden->transform();

  GameObject* panel = GameObject::Create("Panel", root);
  panel->transform()->localPosition = {5, 5, 0};
  GameObject* caption = GameObject::CreateUI("Caption", panel->transform());
  caption->AddComponent<host::ui::Text>()->alignment = host::ui::TextAnchor::MiddleRight;
  s.caption = caption->transform();
  return s;
}

}  // namespace corvane::ui::flip::testing
