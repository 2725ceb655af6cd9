/*
 * Checks the formatting and JSON overrides of the language texts, then the dialog's layout,
 * queueing and failure handling. DialogTest adds a canvas with a scaler and one sibling node to
 * the shared fixture, and its helpers look up nodes by path under the dialog's view, so a dialog
 * has to be shown before they are used. The case without a canvas runs on the base fixture
 * directly, since DialogTest's SetUp would supply one. Both subjects are reached through
 * process-wide instances, so state carries over from one step to the next within a test.
 */
#include "update/mobile_upgrade/system_dialog_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/engine/application.h"
#include "host/ui/canvas_scaler.h"
#include "host/ui/image.h"
#include "host/ui/rect_layout.h"
#include "testing/log_capture.h"
#include "update/mobile_upgrade/language_config.h"
#include "update/mobile_upgrade/mobile_upgrade_test_fixture.h"

namespace corvane::update::mobile_upgrade {
namespace {

using host::engine::GameObject;
using host::engine::Rect;
using host::engine::Transform;
using host::engine::Vector2;
using ::testing::ElementsAre;
namespace ui = host::ui;

TEST(LanguageConfigTest, FormatLanguageTable) {
  EXPECT_EQ(FormatLanguage("资源$0$下载失败!!!", "SoLib_1_2.zip"), "资源SoLib_1_2.zip下载失败!!!");
  EXPECT_EQ(FormatLanguage("no slot", "x"), "no slot");
  // With one argument, index 1 has no value, so its slot stays in the text as written.
  EXPECT_EQ(FormatLanguage("$0$ and $1$", "a"), "a and $1$");
  // Slots may repeat and appear in any order, and a number is turned into text.
  EXPECT_EQ(FormatLanguage("$1$-$0$-$1$", "a", 2.5), "2.5-a-2.5");
  // An empty argument list leaves the slot alone, whereas the empty string on the next line is a
  // real argument and makes both slots vanish.
  EXPECT_EQ(FormatLanguage("$0$", std::vector<std::string>{}), "$0$");
  EXPECT_EQ(FormatLanguage("$0$$0$", ""), "");
}

class TextsTest : public MobileUpgradeTest {};

TEST_F(TextsTest, HostJsonReplacesFields) {
  const LanguageConfig built_in;
  // A field named in the JSON is replaced, and the fields it leaves out keep their built-in text.
  LanguageConfig one = LanguageConfig::ToJsonObject(R"({"MobileUpgradeDesc1001":"Bad patch"})");
  EXPECT_EQ(one.MobileUpgradeDesc1001, "Bad patch");
  EXPECT_EQ(one.MobileUpgradeDesc1002, built_in.MobileUpgradeDesc1002);
  EXPECT_EQ(one.MobileUpgradeDesc5004, "正在为您搭建渔场，马上就好，请稍后!");

  // Shows how values that are not strings are treated: the number 7 becomes "7", null and an
  // object leave the built-in text, and an unknown key does no harm.
  LanguageConfig loose = LanguageConfig::ToJsonObject(
      R"({"MobileUpgradeDesc2001":7,"MobileUpgradeDesc3001":null,"Unknown":"x","MobileUpgradeDesc3002":{}})");
  EXPECT_EQ(loose.MobileUpgradeDesc2001, "7");
  EXPECT_EQ(loose.MobileUpgradeDesc3001, built_in.MobileUpgradeDesc3001);
  EXPECT_EQ(loose.MobileUpgradeDesc3002, built_in.MobileUpgradeDesc3002);

  corvane::testing::LogCapture log;
  // Each of these texts falls back to the built-in fields, yet the four together log a single
  // parse error. The array and the quoted string are valid JSON, just not objects.
  for (const char* text : {"", "{\"MobileUpgradeDesc1001\":", "[1,2]", "\"text\""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(LanguageConfig::ToJsonObject(text).MobileUpgradeDesc1001,
              built_in.MobileUpgradeDesc1001);
  }
  EXPECT_EQ(log.Count("LanguageConfig: JSON parse error"), 1u);

  // The instance reads the host's text once, for the process.
  int asked = 0;
  MobileUpgradeHelper::Instance().LanguageConfig = [&] {
    ++asked;
    return std::string(R"({"MobileUpgradeDesc5003":"Unpacking..."})");
  };
  EXPECT_EQ(LanguageConfig::Instance().MobileUpgradeDesc5003, "Unpacking...");
  EXPECT_EQ(LanguageConfig::Instance().MobileUpgradeDesc5003, "Unpacking...");
  EXPECT_EQ(asked, 1);
  // Without this reset the cached instance would go on returning "Unpacking..." and the emptied
  // callback would make no difference.
  LanguageConfig::ResetForTest();
  // The lambda refers to the local counter, so it must not stay installed after the test ends.
  MobileUpgradeHelper::Instance().LanguageConfig = {};
  EXPECT_EQ(LanguageConfig::Instance().MobileUpgradeDesc5003, built_in.MobileUpgradeDesc5003);
}

class DialogTest : public MobileUpgradeTest {
 protected:
  void SetUp() override {
    MobileUpgradeTest::SetUp();
    canvas_ = GameObject::CreateUI("Canvas");
    ui::StretchToParent(*canvas_->rectTransform());  // a root canvas covers the screen
    canvas_->AddComponent<ui::CanvasScaler>();
    // Takes child index 0, so the view is expected at index 1 when it is built.
    GameObject::CreateUI("Sibling", canvas_->transform());
  }
  // view() is null until a dialog has been shown, so calling this earlier would dereference null.
  // Inactive nodes are found too, which the checks on a hidden Cancel button depend on.
  Transform* Node(std::string_view path) const {
    return SystemDialogView::Instance().view()->transform()->Find(path);
  }
  ui::Button* ButtonAt(std::string_view path) const {
    return Node(path)->gameObject()->GetComponent<ui::Button>();
  }
  std::string Label() const {
    return Node("RootPanel/Panel/LabContent")->gameObject()->GetComponent<ui::Text>()->text();
  }
  GameObject* canvas_ = nullptr;
};

TEST_F(DialogTest, BuildsItsNodesAndLayout) {
  auto& dialog = SystemDialogView::Instance();
  dialog.SetTopLayer();  // nothing yet
  EXPECT_EQ(dialog.view(), nullptr);
  dialog.ShowDialog("hello", [] {});
  ASSERT_NE(dialog.view(), nullptr);
  EXPECT_EQ(dialog.view()->transform()->parent(), canvas_->transform());
  EXPECT_EQ(dialog.view()->transform()->GetSiblingIndex(), 1);
  EXPECT_TRUE(dialog.IsShowing());

  auto* root = Node("RootPanel")->gameObject();
  EXPECT_EQ(root->GetComponent<ui::Image>()->color, (ui::Color{1, 1, 1, 0}));
  auto* panel = Node("RootPanel/Panel")->gameObject();
  EXPECT_EQ(panel->GetComponent<ui::Image>()->color, (ui::Color{1, 1, 1, 1}));
  // The screen is 1080 x 1920: 1152 wide, 337 in from the top and the bottom.
  EXPECT_EQ(panel->rectTransform()->rect(), (Rect{-576, -623, 1152, 1246}));
  auto* content = Node("RootPanel/Panel/LabContent")->gameObject();
  EXPECT_EQ(content->rectTransform()->offsetMin(), (Vector2{32, 42}));
  EXPECT_EQ(content->rectTransform()->offsetMax(), (Vector2{-30, -24}));
  auto* text = content->GetComponent<ui::Text>();
  EXPECT_EQ(text->text(), "hello");
  EXPECT_EQ(text->fontSize, 35);
  EXPECT_EQ(text->alignment, ui::TextAnchor::UpperLeft);
  EXPECT_EQ(text->color, (ui::Color{0, 0, 0, 0.8f}));
  EXPECT_EQ(text->font, ui::Font::BuiltinRuntimeFont());

  struct Row {
    const char* path;
    const char* label;
    Vector2 anchor, position;
  };
  for (const Row& r : {Row{"RootPanel/Panel/btnOK", "确 定", {1, 0}, {-103, 43}},
                       Row{"RootPanel/Panel/btnCancel", "取 消", {0, 0}, {103, 43}}}) {
    SCOPED_TRACE(r.path);
    auto* rect = Node(r.path)->gameObject()->rectTransform();
    // Both anchors are compared with one value because a button is pinned to a single corner,
    // which is also why its rectangle's size equals its sizeDelta.
    EXPECT_EQ(rect->anchorMin, r.anchor);
    EXPECT_EQ(rect->anchorMax, r.anchor);
    EXPECT_EQ(rect->anchoredPosition, r.position);
    EXPECT_EQ(rect->rect().size(), (Vector2{206, 85}));
    auto* button = ButtonAt(r.path);
    EXPECT_EQ(button->targetGraphic.get(), button->GetComponent<ui::Image>());
    auto* label = Node(r.path)->Find("Text")->gameObject()->GetComponent<ui::Text>();
    EXPECT_EQ(label->text(), r.label);
    EXPECT_EQ(label->alignment, ui::TextAnchor::MiddleCenter);
    EXPECT_EQ(label->horizontalOverflow, ui::HorizontalWrapMode::Overflow);
    EXPECT_EQ(label->color, (ui::Color{0.16f, 0.67f, 0.64f, 1}));
  }
  // Without a cancel action only OK shows.
  EXPECT_FALSE(Node("RootPanel/Panel/btnCancel")->gameObject()->activeSelf());

  GameObject::CreateUI("Later", canvas_->transform());
  dialog.SetTopLayer();
  // The children were Sibling 0, the view 1 and Later 2; moving the view last gives it index 2 and
  // shifts Later down to 1.
  EXPECT_EQ(dialog.view()->transform()->GetSiblingIndex(), 2);
}

TEST_F(DialogTest, QueuesDialogsAndShowsThemInTurn) {
  auto& dialog = SystemDialogView::Instance();
  std::vector<std::string> calls;
  dialog.ShowDialog(
      "first", [&] { calls.push_back("ok 1"); }, [&] { calls.push_back("cancel 1"); });
  EXPECT_TRUE(Node("RootPanel/Panel/btnCancel")->gameObject()->activeSelf());
  dialog.ShowDialog(
      "second", [&] { calls.push_back("ok 2"); }, [&] { calls.push_back("cancel 2"); });
  dialog.ShowDialog("third", [&] { calls.push_back("ok 3"); });
  // The second and third requests are waiting in the queue, so the label has not changed.
  EXPECT_EQ(Label(), "first");

  // One click both runs "ok 1" and brings up the second dialog, so no separate step is needed to
  // advance the queue.
  EXPECT_TRUE(ButtonAt("RootPanel/Panel/btnOK")->Click());
  EXPECT_EQ(Label(), "second");
  EXPECT_TRUE(ButtonAt("RootPanel/Panel/btnCancel")->Click());
  EXPECT_EQ(Label(), "third");
  EXPECT_FALSE(Node("RootPanel/Panel/btnCancel")->gameObject()->activeSelf());
  // The third dialog has no cancel action, so its Cancel node is inactive; the click is refused
  // and the dialog stays open.
  EXPECT_FALSE(ButtonAt("RootPanel/Panel/btnCancel")->Click());

  // A dialog asked for inside the action waits and shows right after.
  dialog.mOkEvent.Add([&] { dialog.ShowDialog("from ok", [&] { calls.push_back("ok 4"); }); });
  // The third dialog's OK event now holds two actions, the recorder and the one just added. The
  // added one runs while the panel is still active, so "from ok" is queued and then shown by the
  // same Close call.
  ButtonAt("RootPanel/Panel/btnOK")->Click();
  EXPECT_TRUE(dialog.IsShowing());
  EXPECT_EQ(Label(), "from ok");
  ButtonAt("RootPanel/Panel/btnOK")->Click();
  EXPECT_FALSE(dialog.IsShowing());
  // Each dialog contributes one entry, since pressing one button never runs the other's action:
  // "cancel 1" and "ok 2" are absent.
  EXPECT_THAT(calls, ElementsAre("ok 1", "cancel 2", "ok 3", "ok 4"));

  // A failing action is logged; the dialog still closes.
  corvane::testing::LogCapture log;
  dialog.ShowDialog("boom", [] { throw host::InvalidOperationException("bad ok"); });
  // Close catches the exception, so it does not escape through this click and fail the test.
  ButtonAt("RootPanel/Panel/btnOK")->Click();
  EXPECT_FALSE(dialog.IsShowing());
  EXPECT_TRUE(log.Contains("bad ok"));
}

TEST_F(MobileUpgradeTest, DialogWithoutCanvasSaysSo) {
  corvane::testing::LogCapture log;
  bool called = false;
  SystemDialogView::Instance().ShowDialog("更新出错", [&] { called = true; });
  EXPECT_EQ(SystemDialogView::Instance().view(), nullptr);
  // The logged line ends with the dialog's own message, so the text can still be read although
  // nothing was drawn.
  EXPECT_EQ(log.Count("SystemDialogView CreateView error, canvas node does not exist!!! dialog: "
                      "更新出错"),
            1u);
  // The request is dropped, not queued, so its action will not run later when a canvas appears.
  EXPECT_FALSE(called);

  // Once a canvas exists the next dialog builds the view.
  GameObject::CreateUI("Canvas")->AddComponent<ui::CanvasScaler>();
  SystemDialogView::Instance().ShowDialog("now", [] {});
  EXPECT_TRUE(SystemDialogView::Instance().IsShowing());
}

}  // namespace
}  // namespace corvane::update::mobile_upgrade
