/*
 * Checks the slider's clamping, and that components added to a template by name survive
 * instantiation with their values.
 */
#include "host/ui/slider.h"

#include <gtest/gtest.h>

#include <cmath>

#include "host/engine/component_registry.h"
#include "testing/engine_test.h"

namespace corvane::host::ui {
namespace {

using engine::ComponentRegistry;
using engine::GameObject;

class SliderTest : public corvane::testing::EngineTest {};

TEST_F(SliderTest, KeepsTheValueInsideTheRange) {
  struct Case {
    float value, expected;
  };
  Slider* slider = GameObject::CreateUI("bar")->AddComponent<Slider>();
  // NAN must give the minimum, as it compares false with both bounds.
  for (const Case& c : {Case{0.45f, 0.45f}, Case{-0.2f, 0}, Case{1.7f, 1}, Case{NAN, 0}}) {
    slider->SetValue(c.value);
    EXPECT_EQ(slider->value(), c.expected) << c.value;
  }
  // 0.8 fits the default 0..1 but lies below the new minimum, so the range change alone must raise
  // it to 2.
  slider->SetValue(0.8f);
  slider->SetRange(10, 2);  // upside down: 2..10
  EXPECT_EQ(slider->minValue(), 2);
  EXPECT_EQ(slider->maxValue(), 10);
  EXPECT_EQ(slider->value(), 2);
}

TEST_F(SliderTest, TemplatesCarryUiComponentsByName) {
  GameObject* root = GameObject::CreateTemplate("view", true);
  for (const char* name : {"Slider", "RichTextLabel", "UIGroup", "Animator"})
    ASSERT_NE(ComponentRegistry::Add(*root, name), nullptr) << name;
  // Differs from the default of 0, so the check on the copy shows that the value was carried over.
  root->GetComponent<Slider>()->SetValue(0.25f);

  GameObject* copy = GameObject::Instantiate(root);
  ASSERT_NE(copy->GetComponent<Slider>(), nullptr);
  EXPECT_EQ(copy->GetComponent<Slider>()->value(), 0.25f);
}

}  // namespace
}  // namespace corvane::host::ui
