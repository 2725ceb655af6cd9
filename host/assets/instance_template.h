// Instance assets: a template of scene objects described in a small JSON tree and built into an
// engine template (in no scene, no component callbacks) that InstantiateAsync copies.
//
//   {"name": "LoadingView", "active": true, "ui": true,
//    "components": [{"type": "ProgressBar", "fields": {"value": 0}}],
//    "children": [{"name": "Bar"}]}
//
// Component types are looked up by name in the engine's ComponentRegistry; a component takes
// field values when it implements ITemplateFields.
// Threading: main thread (parsing and writing: any thread).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "host/engine/game_object.h"

namespace corvane::host::assets {

struct TemplateComponent {
  std::string type;
  // An object of field values; null or empty for none.
  nlohmann::json fields;
};

struct TemplateNode {
  std::string name;
  bool active = true;
  // The object gets a RectTransform.
  bool ui = false;
  std::vector<TemplateComponent> components;
  std::vector<TemplateNode> children;
};

void to_json(nlohmann::json& j, const TemplateComponent& component);
void from_json(const nlohmann::json& j, TemplateComponent& component);
void to_json(nlohmann::json& j, const TemplateNode& node);
void from_json(const nlohmann::json& j, TemplateNode& node);

// Components that take the field values a template gives them.
class ITemplateFields {
 public:
  virtual ~ITemplateFields() = default;
  // Called once the component is on its object; raise for values it cannot take.
  virtual void ApplyTemplateFields(const nlohmann::json& fields) = 0;
};

inline constexpr int kMaxTemplateDepth = 64;

// InvalidDataException for text that is not a template description (bad JSON or JSON nested
// deeper than the JSON reader's bound, a missing or blank name, a value of the wrong kind).
TemplateNode ParseTemplate(std::string_view text);
std::string WriteTemplate(const TemplateNode& root);

// A new root template built from `root`. InvalidDataException for an unknown component type or
// fields for a component that takes none; errors of ApplyTemplateFields pass through. Nothing
// remains of a template that failed.
engine::GameObject* BuildTemplate(const TemplateNode& root);

}  // namespace corvane::host::assets
