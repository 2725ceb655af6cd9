#include "host/assets/instance_template.h"

#include "host/engine/component_registry.h"
#include "host/errors.h"
#include "host/text.h"

namespace corvane::host::assets {

namespace {

bool HasFields(const nlohmann::json& fields) {
  return !fields.is_null() && !(fields.is_object() && fields.empty());
}

void CheckDepth(const TemplateNode& node, int depth) {
  if (depth > kMaxTemplateDepth)
    throw InvalidDataException("The template is nested too deeply. limit=" +
                               std::to_string(kMaxTemplateDepth));
  if (text::IsBlank(node.name)) throw InvalidDataException("A template object has no name.");
  for (const auto& child : node.children) CheckDepth(child, depth + 1);
}

void Fill(engine::GameObject& go, const TemplateNode& node) {
  for (const auto& component : node.components) {
    auto made = engine::ComponentRegistry::Create(component.type);
    if (!made)
      throw InvalidDataException("The template names an unknown component type. type=" +
                                 component.type + ", object=" + node.name);
    auto* receiver = dynamic_cast<ITemplateFields*>(made.get());
    if (HasFields(component.fields) && !receiver)
      throw InvalidDataException("The component takes no template fields. type=" + component.type +
                                 ", object=" + node.name);
    go.AddComponent(std::move(made));
    if (receiver && HasFields(component.fields)) receiver->ApplyTemplateFields(component.fields);
  }
  for (const auto& child : node.children) {
    engine::GameObject* made = child.ui ? engine::GameObject::CreateUI(child.name, go.transform())
                                        : engine::GameObject::Create(child.name, go.transform());
    Fill(*made, child);
  }
  // Inactive last, so children are made under an object whose state is final either way.
  go.SetActive(node.active);
}

}  // namespace

void to_json(nlohmann::json& j, const TemplateComponent& component) {
  j = nlohmann::json{{"type", component.type}};
  if (HasFields(component.fields)) j["fields"] = component.fields;
}

void from_json(const nlohmann::json& j, TemplateComponent& component) {
  component.type = j.at("type").get<std::string>();
  component.fields = j.contains("fields") ? j.at("fields") : nlohmann::json();
}

void to_json(nlohmann::json& j, const TemplateNode& node) {
  j = nlohmann::json{{"name", node.name}, {"active", node.active}};
  if (node.ui) j["ui"] = true;
  if (!node.components.empty()) j["components"] = node.components;
  if (!node.children.empty()) j["children"] = node.children;
}

void from_json(const nlohmann::json& j, TemplateNode& node) {
  node.name = j.at("name").get<std::string>();
  node.active = j.value("active", true);
  node.ui = j.value("ui", false);
  node.components = j.value("components", std::vector<TemplateComponent>{});
  node.children.clear();
  if (j.contains("children")) {
    const auto& children = j.at("children");
    if (!children.is_array()) throw InvalidDataException("Template children must be a list.");
    node.children.reserve(children.size());
    for (const auto& child : children) node.children.push_back(child.get<TemplateNode>());
  }
}

TemplateNode ParseTemplate(std::string_view json) {
  TemplateNode root;
  try {
    const auto j = nlohmann::json::parse(json);
    // The depth is checked on the JSON itself first, so the conversion cannot recurse without
    // bound on hostile input.
    std::vector<std::pair<const nlohmann::json*, int>> pending{{&j, 0}};
    while (!pending.empty()) {
      auto [node, depth] = pending.back();
      pending.pop_back();
      if (depth > kMaxTemplateDepth)
        throw InvalidDataException("The template is nested too deeply. limit=" +
                                   std::to_string(kMaxTemplateDepth));
      if (!node->is_object() || !node->contains("children")) continue;
      const auto& children = node->at("children");
      if (!children.is_array()) throw InvalidDataException("Template children must be a list.");
      for (const auto& child : children) pending.emplace_back(&child, depth + 1);
    }
    root = j.get<TemplateNode>();
  } catch (const nlohmann::json::exception& e) {
    throw InvalidDataException(std::string("The template description is not valid: ") + e.what());
  }
  CheckDepth(root, 0);
  return root;
}

std::string WriteTemplate(const TemplateNode& root) { return nlohmann::json(root).dump(); }

engine::GameObject* BuildTemplate(const TemplateNode& root) {
  CheckDepth(root, 0);
  engine::GameObject* go = engine::GameObject::CreateTemplate(root.name, root.ui);
  try {
    Fill(*go, root);
  } catch (...) {
    engine::Object::DestroyImmediate(go);
    throw;
  }
  return go;
}

}  // namespace corvane::host::assets
