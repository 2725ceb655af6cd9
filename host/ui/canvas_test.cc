/*
 * Checks that a nested canvas takes its settings from the outermost one, and that an input field
 * passes its text on to its label.
 */
#include "host/ui/canvas.h"

#include <gtest/gtest.h>

#include "host/engine/game_object.h"
#include "host/ui/rich_input_field.h"
#include "testing/engine_test.h"

namespace corvane::host::ui {
namespace {

using engine::GameObject;

class CanvasTest : public corvane::testing::EngineTest {};

TEST_F(CanvasTest, NestedCanvasesDrawAsTheirRootCanvas) {
  auto* camera = GameObject::Create("camera")->AddComponent<engine::Camera>();
  GameObject* root_go = GameObject::CreateUI("Canvas");
  auto* root = root_go->AddComponent<Canvas>();
  root->SetRenderMode(RenderMode::ScreenSpaceCamera);
  root->SetWorldCamera(camera);
  GameObject* panel = GameObject::CreateUI("panel", root_go->transform());
  auto* nested = GameObject::CreateUI("popup", panel->transform())->AddComponent<Canvas>();
  // Differs from the root's mode on purpose, so reading the nested canvas's own setting would fail
  // the check below.
  nested->SetRenderMode(RenderMode::WorldSpace);
  panel->SetActive(false);  // inactive parents still count

  EXPECT_FALSE(nested->isRootCanvas());
  EXPECT_EQ(nested->rootCanvas(), root);
  EXPECT_EQ(nested->renderMode(), RenderMode::ScreenSpaceCamera);
  EXPECT_EQ(nested->worldCamera(), camera);

  // The canvas is not told of this; its reference has to read as null once the camera is gone.
  engine::Object::DestroyImmediate(camera->gameObject());
  EXPECT_EQ(root->worldCamera(), nullptr);
}

TEST_F(CanvasTest, AnInputFieldShowsItsTextOnItsLabel) {
  GameObject* field_go = GameObject::CreateUI("field");
  auto* field = field_go->AddComponent<RichInputField>();
  // Set while the field has no label yet, which must be accepted.
  field->SetText("before a label");
  GameObject* area = GameObject::CreateUI("Text Area", field_go->transform());
  auto* label = GameObject::CreateUI("Text", area->transform())->AddComponent<RichTextLabel>();
  field->SetTextComponent(label);
  // The label is checked only after this second change, so the test does not say what attaching
  // alone shows.
  field->SetText("hello");
  EXPECT_EQ(field->text(), "hello");
  EXPECT_EQ(label->text(), "hello");
}

}  // namespace
}  // namespace corvane::host::ui
