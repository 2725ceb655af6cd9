// Canvases: the root of a UI tree and how it is drawn: over the screen, through a camera, or as
// an object in the world. A canvas under another canvas draws as its root canvas does.
// Threading: main thread.
#pragma once

#include "host/engine/camera.h"
#include "host/engine/component.h"
#include "host/engine/object.h"

namespace corvane::host::ui {

enum class RenderMode { ScreenSpaceOverlay, ScreenSpaceCamera, WorldSpace };

class Canvas : public engine::ComponentOf<Canvas> {
 public:
  // The root canvas's settings for a nested canvas.
  RenderMode renderMode() const { return rootCanvas()->render_mode_; }
  void SetRenderMode(RenderMode mode) { render_mode_ = mode; }
  // Null when none is set or the camera is destroyed.
  engine::Camera* worldCamera() const { return rootCanvas()->world_camera_.get(); }
  void SetWorldCamera(engine::Camera* camera) { world_camera_ = camera; }

  // The outermost canvas on this object or its parents, inactive ones included.
  const Canvas* rootCanvas() const;
  bool isRootCanvas() const { return rootCanvas() == this; }

  // Brings the layout up to date now, as the engine does before drawing: sends the rect size
  // notices.
  static void ForceUpdateCanvases();

 private:
  RenderMode render_mode_ = RenderMode::ScreenSpaceOverlay;
  engine::Ref<engine::Camera> world_camera_;
};

}  // namespace corvane::host::ui
