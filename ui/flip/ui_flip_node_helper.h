// Marks an object that the game placed under a flipped screen: when it starts, the nearest flip
// component above it (inactive ones included) brings its subtree into the flipped state.
// Threading: main thread.
#pragma once

#include "host/engine/component.h"

namespace corvane::ui::flip {

class UIFlipNodeHelper : public host::engine::ComponentOf<UIFlipNodeHelper> {
 public:
  // Adds a helper to a live object that carries neither a flip component nor a helper.
  static void TrgAddUIFlipNodeHelper(host::engine::GameObject* object);

 protected:
  void Start() override;
};

}  // namespace corvane::ui::flip
