/*
 * Turns a JSON description into a tree of TemplateNode values, writes such a tree back, and builds
 * engine objects from it. ParseTemplate limits the JSON nesting before the from_json functions
 * recurse over it, then CheckDepth tests depth and names. BuildTemplate runs CheckDepth again
 * because a tree can also be put together in code, and then Fill adds components and children from
 * the root down. If anything throws on the way, the half-built root is destroyed.
 */
#include "host/assets/instance_template.h"

#include "host/engine/component_registry.h"
#include "host/errors.h"
#include "host/json/json.h"
#include "host/text.h"

namespace corvane::host::assets {

namespace {

// Null and {} both mean no fields. Any other value, even an empty list, counts as fields and needs
// a component that takes them.
bool HasFields(const nlohmann::json& fields) {
  return !fields.is_null() && !(fields.is_object() && fields.empty());
}

// The root has depth 0, so depth 64 still passes and 65 throws. The test comes before the
// recursion, which therefore stops at the first node that is too deep.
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
    // Taken before made is moved away. It points into the component, which the object owns from
    // AddComponent on, and fields are applied only after that, as ITemplateFields promises.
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
    // Each child is completed, with its own components, children and active state, before the next
    // one is created.
    Fill(*made, child);
  }
  // Inactive last, so children are made under an object whose state is final either way.
  go.SetActive(node.active);
}

}  // namespace

void to_json(nlohmann::json& j, const TemplateComponent& component) {
  j = nlohmann::json{{"type", component.type}};
  // Null and empty fields are both left out, so they produce the same text and read back as null.
  if (HasFields(component.fields)) j["fields"] = component.fields;
}

void from_json(const nlohmann::json& j, TemplateComponent& component) {
  if (!json::FindMember(j, "type")) json::ThrowInvalidValue("type");
  json::Read(j, "type", component.type);
  const nlohmann::json* fields = json::Find(j, "fields");
  component.fields = fields ? *fields : nlohmann::json();
}

void to_json(nlohmann::json& j, const TemplateNode& node) {
  // "active" is written even when true; the members below appear only when they differ from their
  // defaults.
  j = nlohmann::json{{"name", node.name}, {"active", node.active}};
  if (node.ui) j["ui"] = true;
  if (!node.components.empty()) j["components"] = node.components;
  if (!node.children.empty()) j["children"] = node.children;
}

void from_json(const nlohmann::json& j, TemplateNode& node) {
  if (!json::FindMember(j, "name")) json::ThrowInvalidValue("name");
  json::Read(j, "name", node.name);
  // The defaults are set before reading, and the lists are cleared below, so a node that held
  // other values starts afresh.
  node.active = true;
  json::Read(j, "active", node.active);
  node.ui = false;
  json::Read(j, "ui", node.ui);
  node.components.clear();
  if (const nlohmann::json* components = json::Find(j, "components")) {
    if (!components->is_array()) json::ThrowInvalidValue("components");
    node.components.reserve(components->size());
    for (const auto& component : *components)
      node.components.push_back(component.get<TemplateComponent>());
  }
  node.children.clear();
  if (const nlohmann::json* children = json::Find(j, "children")) {
    if (!children->is_array()) throw InvalidDataException("Template children must be a list.");
    node.children.reserve(children->size());
    // Converting a child calls this function again, so the recursion is as deep as the JSON, which
    // ParseTemplate has limited beforehand.
    for (const auto& child : *children) node.children.push_back(child.get<TemplateNode>());
  }
}

TemplateNode ParseTemplate(std::string_view text) {
  nlohmann::json j;
  try {
    // Bounded nesting: the conversion below and any copy of a component's fields recurse at
    // most json::kMaxDepth deep.
    j = json::Parse(text);
  } catch (const ArgumentException& e) {
    // Only the parse is inside the try block, so callers see InvalidDataException for bad JSON,
    // while errors of the conversion below pass through unchanged.
    throw InvalidDataException("The template description is not valid: " + e.Message());
  }
  TemplateNode root = j.get<TemplateNode>();
  CheckDepth(root, 0);
  return root;
}

// nlohmann's dump throws for strings that are not valid UTF-8, which a tree made in code could
// contain.
std::string WriteTemplate(const TemplateNode& root) { return nlohmann::json(root).dump(); }

engine::GameObject* BuildTemplate(const TemplateNode& root) {
  CheckDepth(root, 0);
  engine::GameObject* go = engine::GameObject::CreateTemplate(root.name, root.ui);
  try {
    Fill(*go, root);
  } catch (...) {
    // The children hang below the root, so destroying it removes what Fill has made so far. The
    // bare throw then passes on the original exception with its type.
    engine::Object::DestroyImmediate(go);
    throw;
  }
  return go;
}

}  // namespace corvane::host::assets
