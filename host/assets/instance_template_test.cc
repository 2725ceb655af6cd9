/*
 * Checks that templates are parsed, written and built as described, and that bad ones are refused
 * with exact messages. Two small components stand for the two kinds a template can name: Label
 * takes fields and Marker does not. Most cases run ParseTemplate and BuildTemplate together, so an
 * error may come from either; others hand BuildTemplate a tree made in code to reach the checks
 * that parsing would otherwise trigger first.
 */
#include "host/assets/instance_template.h"

#include <gtest/gtest.h>

#include "host/assets/test_support.h"
#include "host/engine/component_registry.h"
#include "host/engine/transform.h"

namespace corvane::host::assets {
namespace {

using test::ErrorOf;

class Label : public engine::ComponentOf<Label>, public ITemplateFields {
 public:
  void ApplyTemplateFields(const nlohmann::json& fields) override {
    // at throws when "text" is missing and get throws when it is not a string, which is how this
    // component refuses values.
    text = fields.at("text").get<std::string>();
  }
  std::string text;
};
// Does not implement ITemplateFields, so a template that gives it fields must be refused.
class Marker : public engine::ComponentOf<Marker> {};

// The initialiser runs the registrations before the tests start. Because of the &&, Marker is
// registered only if registering Label returned true.
const bool kRegistered = engine::ComponentRegistry::Register<Label>("TemplateTest.Label") &&
                         engine::ComponentRegistry::Register<Marker>("TemplateTest.Marker");

class InstanceTemplateTest : public test::AssetsTest {};

TEST_F(InstanceTemplateTest, BuildsATemplateTreeFromItsDescription) {
  const TemplateNode root = ParseTemplate(R"({
    "name": "View", "ui": true,
    "components": [{"type": "TemplateTest.Label", "fields": {"text": "hello"}}],
    "children": [
      {"name": "Bar", "active": false, "components": [{"type": "TemplateTest.Marker"}],
       "children": [{"name": "Fill", "ui": true}]},
      {"name": "Caption"}
    ]})");
  engine::GameObject* view = BuildTemplate(root);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->IsTemplate());
  EXPECT_NE(view->rectTransform(), nullptr);
  EXPECT_EQ(view->GetComponent<Label>()->text, "hello");
  engine::Transform* bar = view->transform()->Find("Bar");
  ASSERT_NE(bar, nullptr);
  // Bar is inactive, yet Find returns it and its child Fill was still built.
  EXPECT_FALSE(bar->gameObject()->activeSelf());
  EXPECT_NE(bar->gameObject()->GetComponent<Marker>(), nullptr);
  engine::Transform* fill = view->transform()->Find("Bar/Fill");
  ASSERT_NE(fill, nullptr);
  EXPECT_NE(fill->gameObject()->rectTransform(), nullptr);
  EXPECT_NE(view->transform()->Find("Caption"), nullptr);

  // The writer's text reads back as the same tree.
  const TemplateNode again = ParseTemplate(WriteTemplate(root));
  // TemplateNode has no equality operator, so the trees are compared through their text. nlohmann
  // keeps object members sorted by key, which makes equal trees give equal text.
  EXPECT_EQ(WriteTemplate(again), WriteTemplate(root));
}

TEST_F(InstanceTemplateTest, RefusesDescriptionsItCannotBuild) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"({"name": "A", "components": [{"type": "Nope"}]})",
       "InvalidDataException: The template names an unknown component type. type=Nope, object=A"},
      {R"({"name": "A", "components": [{"type": "TemplateTest.Marker", "fields": {"x": 1}}]})",
       "InvalidDataException: The component takes no template fields. "
       "type=TemplateTest.Marker, object=A"},
      {R"({"name": "  "})", "InvalidDataException: A template object has no name."},
      {R"({"name": "A", "children": {}})",
       "InvalidDataException: Template children must be a list."},
  };
  for (const Case& c : cases) {
    // The cases fail at different stages: the component errors while building, the blank name in
    // the check after parsing, and the children object during conversion. Running both calls in
    // one lambda covers them all.
    EXPECT_EQ(ErrorOf([&] { BuildTemplate(ParseTemplate(c.json)); }), c.error) << c.json;
  }
  EXPECT_EQ(test::ErrorTypeOf([] { ParseTemplate("{not json"); }), "InvalidDataException");

  // Nesting past the reader's bound is refused before anything recurses over it: deep children
  // and deep field values alike.
  std::string deep;
  // Each repeat is 24 bytes long and opens two levels, an object and a list. After 32 repeats, 768
  // bytes, 64 levels are open, so the object starting at byte 769 is the 65th and is refused. The
  // reader's bound is thus reached well before kMaxTemplateDepth.
  for (int i = 0; i <= kMaxTemplateDepth + 1; ++i) deep += R"({"name":"n","children":[)";
  deep += R"({"name": "leaf"})";
  for (int i = 0; i <= kMaxTemplateDepth + 1; ++i) deep += "]}";
  EXPECT_EQ(ErrorOf([&] { ParseTemplate(deep); }),
            "InvalidDataException: The template description is not valid: JSON parse error at "
            "byte 769.");
  // The text before the brackets is 58 bytes long and has four levels open. The 61st bracket, at
  // byte 119, opens level 65, the same bound as above.
  const std::string deep_fields = R"({"name":"A","components":[{"type":"UIGroup","fields":{"a":)" +
                                  std::string(10000, '[') + std::string(10000, ']') + "}}]}";
  EXPECT_EQ(ErrorOf([&] { ParseTemplate(deep_fields); }),
            "InvalidDataException: The template description is not valid: JSON parse error at "
            "byte 119.");
  // A programmatic tree is still bounded when it is built.
  TemplateNode tall{"n"};
  TemplateNode* at = &tall;
  // Runs 65 times, so the last node has depth 65, one over the limit. Each list gets a single
  // element and is not touched again, so the pointer to it stays valid.
  for (int i = 0; i <= kMaxTemplateDepth; ++i) at = &at->children.emplace_back(TemplateNode{"n"});
  EXPECT_EQ(ErrorOf([&] { BuildTemplate(tall); }),
            "InvalidDataException: The template is nested too deeply. limit=64");
}

TEST_F(InstanceTemplateTest, AFailedBuildLeavesNothingBehind) {
  class Throws : public engine::ComponentOf<Throws>, public ITemplateFields {
   public:
    // Throws a type that BuildTemplate does not use itself, which shows that a component's error
    // arrives unchanged.
    void ApplyTemplateFields(const nlohmann::json&) override { throw FormatException("bad"); }
  };
  engine::ComponentRegistry::Register<Throws>("TemplateTest.Throws");
  // The inner braces form the JSON object {"a": 1}; without a field ApplyTemplateFields would not
  // be called. The failing component sits on the child, so the root already exists when the error
  // occurs.
  TemplateNode root{
      "Root", true, false, {}, {{"Child", true, false, {{"TemplateTest.Throws", {{"a", 1}}}}, {}}}};
  engine::Ref<engine::GameObject> made;
  EXPECT_EQ(ErrorOf([&] { made = BuildTemplate(root); }), "FormatException: bad");
  EXPECT_FALSE(made.IsAlive());
}

}  // namespace
}  // namespace corvane::host::assets
