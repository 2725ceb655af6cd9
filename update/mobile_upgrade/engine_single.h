// The library's loop object: a component on a persistent object "MobileUpgrade-EngineSingle"
// that runs the library's per-frame actions and carries its step-wise routines (they stop when
// the component is destroyed). A destroyed component counts as absent: the next Instance()
// makes a fresh one without the actions registered on the old one.
// Threading: main thread.
#pragma once

#include <functional>

#include "host/engine/component.h"
#include "update/mobile_upgrade/action_event.h"

namespace corvane::update::mobile_upgrade {

class EngineSingle : public host::engine::ComponentOf<EngineSingle> {
 public:
  static constexpr const char* kObjectName = "MobileUpgrade-EngineSingle";

  // The live component, made (on a new object kept across scene loads) when there is none.
  static EngineSingle* Instance();
  // Destroys the component when it exists, at once; its object stays, empty.
  static void Clear();

  // Runs `loop` every frame from now on.
  void RegisterUpdate(std::function<void()> loop) { loop_event_.Add(std::move(loop)); }
  std::size_t UpdateCount() const { return loop_event_.Count(); }

 protected:
  void Update() override;

 private:
  ActionEvent loop_event_;
};

}  // namespace corvane::update::mobile_upgrade
