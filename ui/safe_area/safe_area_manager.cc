/*
 * Keeps the process's one safe area manager and compares the screen with the last recorded state
 * each frame, announcing any difference.
 */
#include "ui/safe_area/safe_area_manager.h"

#include <fmt/format.h>

#include "host/engine/game_object.h"
#include "host/log/log.h"

namespace corvane::ui::safe_area {

using host::engine::Rect;
using host::engine::Screen;

namespace {

// The Ref is never deleted, so it stays usable while other statics are destroyed at exit.
host::engine::Ref<SafeAreaManager>& Live() {
  static host::engine::Ref<SafeAreaManager>& live = *new host::engine::Ref<SafeAreaManager>;
  return live;
}

}  // namespace

SafeAreaManager* SafeAreaManager::Instance() {
  if (SafeAreaManager* live = Live().get()) return live;
  auto* go = host::engine::GameObject::Create("SafeAreaManager");
  auto* manager = go->AddComponent<SafeAreaManager>();
  Live() = manager;
  host::engine::Object::DontDestroyOnLoad(go);
  return manager;
}

void SafeAreaManager::Awake() {
  // A dead Ref fails this test, so a manager made after the first has gone takes its place.
  if (Live().IsAlive() && Live().get() != this) {
    Destroy(gameObject());
    return;
  }
  Live() = this;
  DontDestroyOnLoad(gameObject());
  // Without this first record, the first Update would compare against the defaults and could
  // announce a change that never happened.
  Record();
}

void SafeAreaManager::Record() {
  last_safe_area_ = Screen::safeArea();
  last_orientation_ = Screen::orientation();
  last_width_ = Screen::width();
  last_height_ = Screen::height();
}

void SafeAreaManager::Update() {
  // A newcomer about to go away watches nothing.
  if (Live().get() != this) return;
  const Rect area = Screen::safeArea();
  if (area == last_safe_area_ && Screen::orientation() == last_orientation_ &&
      Screen::width() == last_width_ && Screen::height() == last_height_)
    return;
  // Recorded before the listeners run, so a change is not announced again next frame even if one
  // throws.
  Record();
  host::log::Info(
      fmt::format("[SafeAreaManager] SafeArea changed: (x:{:.2f}, y:{:.2f}, width:{:.2f}, "
                  "height:{:.2f})",
                  area.x, area.y, area.width, area.height));
  OnSafeAreaChanged.Invoke(area);
}

}  // namespace corvane::ui::safe_area
