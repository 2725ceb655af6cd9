/*
 * Checks template fields from both sides: values that reach the components of an instantiated
 * template, and fields that are refused with an exact message. The first test goes through
 * parsing, building and instantiating, while the second calls ApplyTemplateFields directly on
 * components that belong to no object.
 */
#include "host/ui/template_fields.h"

#include <gtest/gtest.h>

#include <string>

#include "host/assets/instance_template.h"
#include "host/errors.h"
#include "host/ui/animator.h"
#include "host/ui/rich_text_label.h"
#include "host/ui/slider.h"
#include "host/ui/ui_group.h"
#include "testing/engine_test.h"

namespace corvane::host::ui {
namespace {

using engine::GameObject;

class TemplateFieldsTest : public corvane::testing::EngineTest {};

TEST_F(TemplateFieldsTest, TemplatesSetTheFieldsOfUiComponents) {
  GameObject* root = assets::BuildTemplate(assets::ParseTemplate(R"({
    "name": "Panel", "ui": true,
    "components": [{"type": "UIGroup", "fields": {"alpha": 0.5}},
                   {"type": "Animator", "fields": {"speed": 2}}],
    "children": [{"name": "Bar", "ui": true,
                  "components": [{"type": "Slider",
                                  "fields": {"minValue": 1, "maxValue": 5, "value": 7}}],
                  "children": [{"name": "Text", "ui": true,
                                "components": [{"type": "RichTextLabel",
                                                "fields": {"text": "<b>45%</b>"}}]}]}]})"));
  // The checks read the copy and not the root, so they cover both applying the fields and carrying
  // them over to an instance.
  GameObject* copy = GameObject::Instantiate(root);
  EXPECT_EQ(copy->GetComponent<UIGroup>()->alpha(), 0.5f);
  EXPECT_EQ(copy->GetComponent<Animator>()->speed, 2);
  // Finds the child by name; the path "Bar/Text" below goes down two levels. The slider's 7 lies
  // above its maximum of 5 and is clamped.
  auto* slider = copy->transform()->Find("Bar")->GetComponent<Slider>();
  EXPECT_EQ(slider->minValue(), 1);
  EXPECT_EQ(slider->maxValue(), 5);
  EXPECT_EQ(slider->value(), 5) << "clamped into the template's range";
  EXPECT_EQ(copy->transform()->Find("Bar/Text")->GetComponent<RichTextLabel>()->text(),
            "<b>45%</b>");
}

TEST_F(TemplateFieldsTest, RefusesFieldsItCannotTake) {
  struct Case {
    const char* fields;
    const char* message;
  };
  // The cases are a wrong kind, a number too large for a float, a misspelled key, and an array in
  // place of the object, whose message has no field to name.
  const Case cases[] = {
      {R"({"value": "half"})", "The template field is not a number. type=Slider, field=value"},
      {R"({"value": 1e300})", "The template field is out of range. type=Slider, field=value"},
      {R"({"valu": 0.5})", "The template field is unknown. type=Slider, field=valu"},
      {R"([0.5])", "The template fields are not an object. type=Slider"},
  };
  for (const Case& c : cases) {
    auto fields = nlohmann::json::parse(c.fields);
    Slider slider;
    // Not the default of 0, so a reset would show up as well as a partly applied change.
    slider.SetValue(0.25f);
    try {
      slider.ApplyTemplateFields(fields);
      ADD_FAILURE() << c.fields << " accepted";
    } catch (const InvalidDataException& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(slider.value(), 0.25f) << "nothing taken from refused fields";
  }
  // The braces make an object with one field, "text", whose number 3 must be refused and not
  // turned into a string.
  RichTextLabel label;
  EXPECT_THROW(label.ApplyTemplateFields(nlohmann::json{{"text", 3}}), InvalidDataException);
}

}  // namespace
}  // namespace corvane::host::ui
