/*
 * Checks that the native-size calls write the picture's size into the rectangle, and that they
 * change nothing when the sprite or the rectangle is absent.
 */
#include "host/ui/image.h"

#include <gtest/gtest.h>

#include "host/engine/component_registry.h"
#include "testing/engine_test.h"

namespace corvane::host::ui {
namespace {

using engine::GameObject;
using engine::Vector2;

class ImageTest : public corvane::testing::EngineTest {};

TEST_F(ImageTest, NativeSizeIsThePictureSize) {
  GameObject* go = GameObject::CreateUI("flag");
  engine::RectTransform* rect = go->rectTransform();
  // Spread anchors and a size unlike either picture's, so both the early return and the later
  // change show in the checks.
  rect->anchorMin = {0.25f, 0.5f};
  rect->anchorMax = {0.75f, 1};
  rect->sizeDelta = {3, 4};
  auto* image = go->AddComponent<Image>();

  image->SetNativeSize();  // no sprite yet
  EXPECT_EQ(rect->sizeDelta, (Vector2{3, 4}));
  EXPECT_EQ(rect->anchorMax, (Vector2{0.75f, 1}));

  image->SetSprite(std::make_shared<Sprite>("flag_en", 120, 48));
  image->SetNativeSize();
  EXPECT_EQ(rect->anchorMax, (Vector2{0.25f, 0.5f}));
  EXPECT_EQ(rect->sizeDelta, (Vector2{120, 48}));
  // The rectangle equals the size delta only because the anchors now coincide and add no share of
  // the parent.
  EXPECT_EQ(rect->rect().size(), (Vector2{120, 48}));

  auto* raw = GameObject::CreateUI("banner")->AddComponent<RawImage>();
  raw->SetTexture(std::make_shared<Texture>("banner_en", 512, 128));
  raw->SetNativeSize();
  EXPECT_EQ(raw->gameObject()->rectTransform()->sizeDelta, (Vector2{512, 128}));
}

TEST_F(ImageTest, WithoutARectangleNothingIsSized) {
  auto* image = GameObject::Create("plain")->AddComponent<Image>();
  image->SetSprite(std::make_shared<Sprite>("s", 10, 10));
  image->SetNativeSize();
  EXPECT_EQ(image->gameObject()->rectTransform(), nullptr);
  // Static initialisers in the components' source register these names, so the check also needs
  // that code to be linked in.
  for (const char* name : {"Image", "RawImage"})
    EXPECT_TRUE(engine::ComponentRegistry::Contains(name)) << name;
}

}  // namespace
}  // namespace corvane::host::ui
