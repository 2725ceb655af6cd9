/*
 * Checks when a click is raised, what a copied button keeps, and the defaults of a text graphic.
 */
#include "host/ui/button.h"

#include <gtest/gtest.h>

#include "host/engine/game_object.h"
#include "host/ui/image.h"
#include "host/ui/text.h"
#include "testing/engine_test.h"

namespace corvane::host::ui {
namespace {

using engine::GameObject;

class ButtonTest : public corvane::testing::EngineTest {};

TEST_F(ButtonTest, ClicksOnlyWhenActiveEnabledAndInteractable) {
  GameObject* go = GameObject::CreateUI("btn");
  auto* image = go->AddComponent<Image>();
  auto* button = go->AddComponent<Button>();
  button->targetGraphic = image;
  int clicks = 0;
  button->onClick().Attach([&] { ++clicks; });

  // Each refused click below changes one condition and restores it before the next, so every
  // refusal has a single cause.
  EXPECT_TRUE(button->Click());
  button->interactable = false;
  EXPECT_FALSE(button->Click());
  button->interactable = true;
  go->SetActive(false);
  EXPECT_FALSE(button->Click());
  go->SetActive(true);
  button->SetEnabled(false);
  EXPECT_FALSE(button->Click());
  EXPECT_EQ(clicks, 1);

  // A copy keeps the settings and its target inside the copy, not the handlers.
  button->SetEnabled(true);
  auto* copy = engine::Object::Instantiate(button);
  // Instantiating the button copies its whole object, and the target reference must point to the
  // copy's own image, not the original's.
  EXPECT_EQ(copy->targetGraphic.get(), copy->GetComponent<Image>());
  // True although nobody listens: the result tells that the event was raised, not that a handler
  // ran, so the count stays at 1.
  EXPECT_TRUE(copy->Click());
  EXPECT_EQ(clicks, 1);
}

TEST_F(ButtonTest, GraphicsCarryAColour) {
  GameObject* go = GameObject::CreateUI("label");
  auto* text = go->AddComponent<Text>();
  EXPECT_EQ(text->color, (Color{1, 1, 1, 1}));
  EXPECT_EQ(text->fontSize, 14);
  EXPECT_EQ(text->alignment, TextAnchor::UpperLeft);
  text->color = {0, 0, 0, 0.8f};
  // Read through the base to show that the colour is the one field shared by all graphics.
  Graphic* graphic = text;
  EXPECT_EQ(graphic->color.a, 0.8f);
  // Repeated calls must give the same font.
  EXPECT_EQ(Font::BuiltinRuntimeFont(), Font::BuiltinRuntimeFont());
}

}  // namespace
}  // namespace corvane::host::ui
