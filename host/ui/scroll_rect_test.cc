/*
 * Checks scroll events, click routing, curve evaluation, and the creation of render textures and
 * sprites. The scroll and click tests build their objects on the EngineTest fixture. The scroll
 * test also steps frames, because its events come from the late update and nothing is seen until
 * RunFrames is called; its handler adds each reported position to one list, so the list's size
 * tells how many frames raised an event. The curve, texture and sprite tests work on plain values
 * and need no fixture.
 */
#include "host/ui/scroll_rect.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/engine/game_object.h"
#include "host/ui/animation_curve.h"
#include "host/ui/button.h"
#include "host/ui/pointer_click.h"
#include "host/ui/render_texture.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"

namespace corvane::host::ui {
namespace {

using engine::GameObject;
using engine::Vector2;

class ScrollRectTest : public testing::EngineTest {};

TEST_F(ScrollRectTest, ValueChangesAreReportedOncePerFrameInTheLateUpdate) {
  auto* scroll = GameObject::CreateUI("Scroll")->AddComponent<ScrollRect>();
  auto* viewport = GameObject::CreateUI("Viewport", scroll->transform())->rectTransform();
  viewport->sizeDelta = {100, 100};
  auto* content = GameObject::CreateUI("Content", viewport)->rectTransform();
  content->sizeDelta = {100, 500};
  scroll->viewport = viewport;
  scroll->content = content;
  std::vector<Vector2> seen;
  scroll->onValueChanged().Attach([&](Vector2 at) { seen.push_back(at); });

  // The last offset and size start at zero, so the content's 100 x 500 size counts as a change
  // although its offset is still 0.
  testing::RunFrames(1);  // the content got its size
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (Vector2{0, 1}));  // at the top
  testing::RunFrames(3);
  EXPECT_EQ(seen.size(), 1u);  // nothing moved

  // Content of 500 in a viewport of 100 can scroll by 400, so offset 200 gives y = 1 - 200 / 400 =
  // 0.5. If the first assignment were reported too, a y of 0.75 would come before it.
  content->anchoredPosition = {0, 100};
  content->anchoredPosition = {0, 200};  // one report for the frame
  testing::RunFrames(1);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FLOAT_EQ(seen[1].y, 0.5f);
  // An offset of 400 uses up the whole scroll range, which is y 0.
  content->anchoredPosition = {0, 400};
  testing::RunFrames(1);
  EXPECT_FLOAT_EQ(seen.back().y, 0);

  // An inactive scroll view reports nothing.
  scroll->gameObject()->SetActive(false);
  // Going from 400 back to 0 would raise a fourth event in an active view; the count stays at
  // three (the first size, offset 200, offset 400).
  content->anchoredPosition = {0, 0};
  testing::RunFrames(1);
  EXPECT_EQ(seen.size(), 3u);
}

// A click receiver that counts.
class Counter : public engine::ComponentOf<Counter>, public IPointerClickHandler {
 public:
  void OnPointerClick(const PointerEventData&) override { ++clicks; }
  int clicks = 0;
};

TEST_F(ScrollRectTest, ClicksGoToTheNearestObjectWithAReceiver) {
  GameObject* root = GameObject::CreateUI("Root");
  // Two receivers on one object both hear a single click: the search picks an object, not one
  // component.
  auto* near = root->AddComponent<Counter>();
  auto* also = root->AddComponent<Counter>();
  GameObject* child = GameObject::CreateUI("Child", root->transform());
  GameObject* leaf = GameObject::CreateUI("Leaf", child->transform());
  EXPECT_EQ(ExecutePointerClick(leaf), root);  // up through the parents
  EXPECT_EQ(near->clicks, 1);
  EXPECT_EQ(also->clicks, 1);

  auto* own = leaf->AddComponent<Counter>();
  EXPECT_EQ(ExecutePointerClick(leaf), leaf);  // the clicked object first, and only it
  EXPECT_EQ(own->clicks, 1);
  EXPECT_EQ(near->clicks, 1);

  own->SetEnabled(false);  // a disabled receiver is skipped
  EXPECT_EQ(ExecutePointerClick(leaf), root);
  // The root still has enabled receivers, yet the result is null: an inactive target ends the
  // click and does not pass it to its parents.
  leaf->SetActive(false);  // an inactive object takes no clicks
  EXPECT_EQ(ExecutePointerClick(leaf), nullptr);
  EXPECT_EQ(ExecutePointerClick(nullptr), nullptr);

  // A button is a receiver: a click on it clicks it, unless it is not interactable.
  auto* button = GameObject::CreateUI("Button")->AddComponent<Button>();
  int pressed = 0;
  button->onClick().Attach([&] { ++pressed; });
  ExecutePointerClick(button->gameObject());
  // The second click must not reach the handler, so the count ends at 1.
  button->interactable = false;
  ExecutePointerClick(button->gameObject());
  EXPECT_EQ(pressed, 1);
}

TEST(AnimationCurveTest, EaseInOutIsSmoothAndFlatAtBothEnds) {
  // The curve falls from 1 at time 0 to 0 at time 1 as 1 - (3t^2 - 2t^3): at 0.25 that is 1 -
  // (0.1875 - 0.03125) = 0.84375. Times -1 and 3 lie outside the keys and take the value of the
  // nearer end.
  const AnimationCurve curve = AnimationCurve::EaseInOut(0, 1, 1, 0);
  struct Case {
    float time, value;
  } cases[] = {{-1, 1}, {0, 1}, {0.25f, 0.84375f}, {0.5f, 0.5f}, {0.75f, 0.15625f}, {1, 0}, {3, 0}};
  for (const Case& c : cases) EXPECT_NEAR(curve.Evaluate(c.time), c.value, 1e-6) << c.time;
  // Flat at the ends: the first step changes the value far less than the middle one.
  EXPECT_LT(1 - curve.Evaluate(0.01f), 0.001f);
  // The slope in the middle is -1.5, so this step of 0.02 lowers the value by about 0.03, against
  // about 0.0003 for the first 0.01.
  EXPECT_GT(curve.Evaluate(0.49f) - curve.Evaluate(0.51f), 0.02f);

  // Keys in any order; tangents shape the segment; no keys give 0.
  const AnimationCurve line({{2, 2, 1, 1}, {0, 0, 1, 1}});
  // The key at time 2 is given first. Tangents of 1 match the slope from (0, 0) to (2, 2), so the
  // segment is straight and the value equals the time.
  EXPECT_NEAR(line.Evaluate(0.5f), 0.5f, 1e-6);
  EXPECT_NEAR(line.Evaluate(1.5f), 1.5f, 1e-6);
  EXPECT_EQ(AnimationCurve().Evaluate(0.5f), 0);
  const AnimationCurve flat({{0, 1}, {1, 1}});
  EXPECT_EQ(flat.Evaluate(0.3f), 1);
}

TEST(RenderTextureTest, CreatesWhatTheDeviceHolds) {
  RenderTexture texture("rt", 1280, 720, 0, RenderTextureFormat::ARGB32);
  EXPECT_FALSE(texture.IsCreated());
  EXPECT_TRUE(texture.Create());
  EXPECT_TRUE(texture.IsCreated());
  texture.Release();
  EXPECT_FALSE(texture.IsCreated());
  // One past the limit on either axis alone is refused, and so is a width of 0.
  for (auto [w, h] : {std::pair{kMaxTextureSize + 1, 1}, {1, kMaxTextureSize + 1}, {0, 5}}) {
    RenderTexture too_big("big", w, h);
    EXPECT_FALSE(too_big.Create());
    EXPECT_FALSE(too_big.IsCreated());
  }
  // The limit itself is allowed, on both axes at once.
  RenderTexture edge("edge", kMaxTextureSize, kMaxTextureSize);
  EXPECT_TRUE(edge.Create());
}

TEST(SpriteTest, SpritesMadeFromTexturesKeepThem) {
  auto texture = std::make_shared<const Texture>("t", 64, 32);
  auto sprite =
      Sprite::Create(texture, {0, 0, 64, 32}, {0.5f, 0.5f}, 100, 0, SpriteMeshType::FullRect);
  ASSERT_NE(sprite, nullptr);
  // Compares pointers: the sprite must share the texture it was given, not copy it.
  EXPECT_EQ(sprite->texture(), texture);
  EXPECT_EQ(sprite->width(), 64);
  EXPECT_EQ(sprite->height(), 32);
  EXPECT_EQ(sprite->meshType(), SpriteMeshType::FullRect);
  EXPECT_EQ(Sprite::Create(nullptr, {}, {}), nullptr);
  // Without a texture the rect comes from the given size, placed at the origin.
  EXPECT_EQ(Sprite("named", 3, 4).rect(), (engine::Rect{0, 0, 3, 4}));
}

}  // namespace
}  // namespace corvane::host::ui
