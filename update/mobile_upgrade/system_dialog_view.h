// The library's one dialog, built in code under the first canvas scaler of the loaded scenes
// (the game's interface does not exist yet): a modal message with an OK button and, when a
// cancel action is given, a Cancel button. Dialogs asked for while one is showing wait in a
// queue and are shown in turn as each is closed.
// Threading: main thread.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "host/engine/game_object.h"
#include "host/ui/button.h"
#include "host/ui/text.h"
#include "update/mobile_upgrade/action_event.h"

namespace corvane::update::mobile_upgrade {

struct ExecuteEntity {
  std::string Content;
  std::function<void()> OkHandle;
  std::function<void()> CancelHandle;
};

class SystemDialogView {
 public:
  static SystemDialogView& Instance();

  // Builds the view when needed, then shows `message` at once or, while a dialog is showing,
  // queues it. No `onCancel`: no Cancel button. Without a canvas scaler: an error line naming
  // the dialog, and nothing is shown or called.
  void ShowDialog(std::string message, std::function<void()> onOkClick,
                  std::function<void()> onCancel = {});
  // Moves the view last among its siblings (drawn above them); nothing before it exists.
  void SetTopLayer();

  // The showing dialog's actions.
  ActionEvent mOkEvent;
  ActionEvent mCancelEvent;

  // The view's root node; null before it is built.
  host::engine::GameObject* view() const { return mView.get(); }
  // A dialog shows while "RootPanel" is active.
  bool IsShowing() const;

  static void ResetForTest();

 private:
  SystemDialogView() = default;
  bool CreateView();
  void InternalShowDialog(std::string message, std::function<void()> onOkClick,
                          std::function<void()> onCancel);
  void OnClick();
  void OnCancel();
  void Close(ActionEvent& action);

  host::engine::Ref<host::engine::GameObject> mView;
  host::engine::Ref<host::engine::GameObject> RootPanel;
  host::engine::Ref<host::engine::GameObject> Panel;
  host::engine::Ref<host::ui::Button> btnOK;
  host::engine::Ref<host::ui::Button> btnCancel;
  host::engine::Ref<host::ui::Text> LabContent;
  std::deque<ExecuteEntity> executeQueue;
};

}  // namespace corvane::update::mobile_upgrade
