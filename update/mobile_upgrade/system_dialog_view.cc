/*
 * Builds a modal dialog from UI nodes and runs one message at a time through it. ShowDialog makes
 * sure the nodes exist, then either fills them or appends the request to executeQueue. A button
 * click goes through OnClick or OnCancel to Close, which runs the action, hides RootPanel and
 * shows the next queued entry. RootPanel's active flag is what tells a showing dialog from a
 * closed one, so the order of steps in Close decides whether a request made inside an action waits
 * its turn.
 */
#include "update/mobile_upgrade/system_dialog_view.h"

#include "host/engine/transform.h"
#include "host/log/log.h"
#include "host/ui/canvas_scaler.h"
#include "host/ui/image.h"
#include "host/ui/rect_layout.h"

namespace corvane::update::mobile_upgrade {
namespace {

using host::engine::GameObject;
using host::engine::RectTransform;
using host::engine::Transform;
using host::engine::Vector2;
namespace ui = host::ui;

// A UI node under `parent` filling it, before its own settings.
GameObject* CreateNode(const char* name, Transform* parent) {
  GameObject* go = GameObject::CreateUI(name, parent);
  ui::StretchToParent(*go->rectTransform());
  return go;
}

ui::Text* AddText(GameObject* go, int size, ui::TextAnchor alignment, ui::Color color) {
  auto* text = go->AddComponent<ui::Text>();
  text->font = ui::Font::BuiltinRuntimeFont();
  text->fontSize = size;
  text->alignment = alignment;
  text->color = color;
  return text;
}

ui::Button* CreateBtnNode(const char* buttonName, const char* buttonDesc, Vector2 anchorMin,
                          Vector2 anchorMax, Vector2 pos, Transform* parent,
                          std::function<void()> onClick) {
  GameObject* go = CreateNode(buttonName, parent);
  auto* image = go->AddComponent<ui::Image>();
  auto* button = go->AddComponent<ui::Button>();
  button->targetGraphic = image;
  RectTransform* rect = go->rectTransform();
  rect->anchorMin = anchorMin;
  rect->anchorMax = anchorMax;
  // Both anchors of a button are the same corner, so sizeDelta is its actual size. Positions refer
  // to the button's centre: OK at x = -103 from the right corner has its right edge on the panel's
  // edge, because 103 is half of 206.
  rect->sizeDelta = {206, 85};
  rect->anchoredPosition = pos;
  GameObject* label = CreateNode("Text", go->transform());
  ui::Text* text = AddText(label, 35, ui::TextAnchor::MiddleCenter, {0.16f, 0.67f, 0.64f, 1});
  text->horizontalOverflow = ui::HorizontalWrapMode::Overflow;
  text->SetText(buttonDesc);
  button->onClick().Attach(std::move(onClick));
  return button;
}

}  // namespace

SystemDialogView& SystemDialogView::Instance() {
  static SystemDialogView& instance = *new SystemDialogView;
  return instance;
}

bool SystemDialogView::CreateView() {
  // A destroyed view fails this test, so the next dialog builds a fresh one under whichever scaler
  // is found then.
  if (mView.IsAlive()) return true;
  auto* scaler = host::engine::FindObjectOfType<ui::CanvasScaler>();
  if (!scaler) return false;

  GameObject* view = CreateNode("SystemDialogView", scaler->transform());
  GameObject* root = CreateNode("RootPanel", view->transform());
  root->AddComponent<ui::Image>()->color = {1, 1, 1, 0};  // catches input over the whole screen
  // Must start inactive: IsShowing() reads this flag, and an active root would make the very
  // ShowDialog call that built the view queue its message instead of showing it.
  root->SetActive(false);

  GameObject* panel = CreateNode("Panel", root->transform());
  panel->AddComponent<ui::Image>()->color = {1, 1, 1, 1};
  RectTransform* rect = panel->rectTransform();
  // The anchors fix the panel to the horizontal centre and stretch it vertically. The width is
  // therefore 1152 itself, while the height is the parent's minus 674, for example 1920 - 674 =
  // 1246.
  rect->anchorMin = {0.5f, 0};
  rect->anchorMax = {0.5f, 1};
  rect->sizeDelta = {1152, -674};  // 337 from the top and from the bottom
  rect->anchoredPosition = {0, 0};

  GameObject* content = CreateNode("LabContent", panel->transform());
  LabContent = AddText(content, 35, ui::TextAnchor::UpperLeft, {0, 0, 0, 0.8f});
  content->rectTransform()->SetOffsetMin({32, 42});
  content->rectTransform()->SetOffsetMax({-30, -24});

  // Capturing this is fine for the buttons' lifetime, as the single instance is never deleted.
  btnOK = CreateBtnNode("btnOK", "确 定", {1, 0}, {1, 0}, {-103, 43}, panel->transform(),
                        [this] { OnClick(); });
  btnCancel = CreateBtnNode("btnCancel", "取 消", {0, 0}, {0, 0}, {103, 43}, panel->transform(),
                            [this] { OnCancel(); });
  mView = view;
  RootPanel = root;
  Panel = panel;
  return true;
}

void SystemDialogView::ShowDialog(std::string message, std::function<void()> onOkClick,
                                  std::function<void()> onCancel) {
  if (!CreateView()) {
    host::log::Error("SystemDialogView CreateView error, canvas node does not exist!!! dialog: " +
                     message);
    return;
  }
  if (!IsShowing()) {
    InternalShowDialog(std::move(message), std::move(onOkClick), std::move(onCancel));
  } else {
    executeQueue.push_back({std::move(message), std::move(onOkClick), std::move(onCancel)});
  }
}

bool SystemDialogView::IsShowing() const { return RootPanel.IsAlive() && RootPanel->activeSelf(); }

void SystemDialogView::SetTopLayer() {
  if (mView.IsAlive()) mView->transform()->SetAsLastSibling();
}

void SystemDialogView::InternalShowDialog(std::string message, std::function<void()> onOkClick,
                                          std::function<void()> onCancel) {
  LabContent->SetText(message);
  // Set on each show because all dialogs share one Cancel node, and the previous dialog may have
  // left it hidden or visible.
  btnCancel->gameObject()->SetActive(static_cast<bool>(onCancel));
  RootPanel->SetActive(true);
  // Close clears just the event it invoked, so after OK the closed dialog's cancel action is still
  // held until it is replaced here.
  mOkEvent.Replace(std::move(onOkClick));
  mCancelEvent.Replace(std::move(onCancel));
}

void SystemDialogView::OnClick() { Close(mOkEvent); }
void SystemDialogView::OnCancel() { Close(mCancelEvent); }

void SystemDialogView::Close(ActionEvent& action) {
  // RootPanel stays active while the action runs, so a ShowDialog made inside it goes to
  // executeQueue and is taken out below. If the panel were hidden first, the nested dialog would
  // install its own actions at once, and the Clear and SetActive(false) that follow would wipe and
  // hide it.
  try {
    action.Invoke();
  } catch (...) {
    // The dialog still closes and the next one shows.
    host::log::Exception(std::current_exception());
  }
  action.Clear();
  if (RootPanel.IsAlive()) RootPanel->SetActive(false);
  // The action may have destroyed the view, and filling dead nodes has to be avoided; waiting
  // entries then stay in the queue.
  if (executeQueue.empty() || !mView.IsAlive()) return;
  ExecuteEntity next = std::move(executeQueue.front());
  executeQueue.pop_front();
  InternalShowDialog(std::move(next.Content), std::move(next.OkHandle),
                     std::move(next.CancelHandle));
}

// Drops the references without destroying the nodes and discards queued dialogs without calling
// their actions. The next ShowDialog builds a new view.
void SystemDialogView::ResetForTest() {
  SystemDialogView& v = Instance();
  v.mOkEvent.Clear();
  v.mCancelEvent.Clear();
  v.executeQueue.clear();
  v.mView = nullptr;
  v.RootPanel = nullptr;
  v.Panel = nullptr;
  v.btnOK = nullptr;
  v.btnCancel = nullptr;
  v.LabContent = nullptr;
}

}  // namespace corvane::update::mobile_upgrade
