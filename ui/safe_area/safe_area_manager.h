// Watches the screen's safe area, orientation and size each frame, before ordinary components,
// and announces a change. One per process, on its own object kept across scene loads.
// Threading: main thread.
#pragma once

#include "host/engine/application.h"
#include "host/engine/component.h"
#include "host/engine/math.h"
#include "host/engine/object.h"
#include "host/event.h"

namespace corvane::ui::safe_area {

class SafeAreaManager : public host::engine::ComponentOf<SafeAreaManager> {
 public:
  // The live manager; creates one (object "SafeAreaManager") when there is none.
  static SafeAreaManager* Instance();

  // Raised with the new safe area (screen pixels, origin at the lower left).
  host::Event<host::engine::Rect> OnSafeAreaChanged;

  // Read live from the screen.
  static host::engine::Rect SafeArea() { return host::engine::Screen::safeArea(); }
  static host::engine::ScreenOrientation Orientation() {
    return host::engine::Screen::orientation();
  }

  int ExecutionOrder() const override { return -1000; }

 protected:
  // A second manager destroys its own object.
  void Awake() override;
  void Update() override;

 private:
  void Record();

  host::engine::Rect last_safe_area_;
  host::engine::ScreenOrientation last_orientation_ = host::engine::ScreenOrientation::Portrait;
  int last_width_ = 0;
  int last_height_ = 0;
};

}  // namespace corvane::ui::safe_area
