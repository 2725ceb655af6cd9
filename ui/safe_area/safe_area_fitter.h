// Keeps a UI panel's chosen edges out of the screen's unsafe bands (notches, rounded corners,
// camera holes). It works in the space of the panel's parent, mirrored parents included: a panel
// of fixed size is shifted, a stretched one shrinks; anchors never change. Fits are computed
// from the layout captured before the first fit, so they never accumulate, and the captured
// offsets come back when the fitter is disabled.
//
// It refits on the manager's change event, when the parent's rect changes size, when the
// parent's axes turn on screen (checked after each frame's updates) and when its settings
// change. A fit caused by a fit is dropped.
// Threading: main thread.
#pragma once

#include <cstdint>

#include "host/engine/component.h"
#include "host/engine/math.h"
#include "host/engine/object.h"
#include "host/engine/transform.h"
#include "host/event.h"
#include "ui/safe_area/safe_area_manager.h"

namespace corvane::ui::safe_area {

enum class SafeAreaEdge : std::int32_t {
  None = 0,
  Left = 1,
  Right = 2,
  Top = 4,
  Bottom = 8,
  Horizontal = 3,
  Vertical = 12,
  All = 15,
};
constexpr SafeAreaEdge operator|(SafeAreaEdge a, SafeAreaEdge b) noexcept {
  return static_cast<SafeAreaEdge>(static_cast<std::int32_t>(a) | static_cast<std::int32_t>(b));
}
constexpr bool HasEdge(SafeAreaEdge set, SafeAreaEdge edge) noexcept {
  return (static_cast<std::int32_t>(set) & static_cast<std::int32_t>(edge)) != 0;
}

enum class SafeAreaFitMode : std::int32_t {
  SafeArea = 0,    // the whole safe area on the chosen edges
  CutoutOnly = 1,  // only chosen edges that a display cut-out touches
};

class SafeAreaFitter : public host::engine::ComponentOf<SafeAreaFitter>,
                       public host::engine::RectTransformDimensionsListener {
 public:
  explicit SafeAreaFitter(SafeAreaEdge fitEdges = SafeAreaEdge::None,
                          SafeAreaFitMode fitMode = SafeAreaFitMode::CutoutOnly)
      : fit_edges_(fitEdges), fit_mode_(fitMode) {}
  // Copies the settings, not the captured layout.
  SafeAreaFitter(const SafeAreaFitter& other)
      : ComponentOf(other), fit_edges_(other.fit_edges_), fit_mode_(other.fit_mode_) {}

  SafeAreaEdge FitEdges() const noexcept { return fit_edges_; }
  SafeAreaFitMode FitMode() const noexcept { return fit_mode_; }
  // Store the value and, once started and while active and enabled, fit to the current area.
  void SetFitEdges(SafeAreaEdge edges);
  void SetFitMode(SafeAreaFitMode mode);

  // Fits to `safeArea` (screen pixels) now; ignored while a fit is running.
  void ApplySafeArea(host::engine::Rect safeArea);

  // A cut-out of the screen touches `edge` (one of the four single edges).
  static bool HasCutoutOnEdge(SafeAreaEdge edge);

 protected:
  void Awake() override;
  void OnEnable() override;
  void Start() override;
  void LateUpdate() override;
  void OnDisable() override;
  void OnRectTransformDimensionsChange() override;

 private:
  void ApplySafeAreaInternal(host::engine::Rect safeArea);
  void CaptureOriginalLayout();
  void RestoreOriginalLayout();
  void Refit();
  bool Watching() const;
  void Unsubscribe();

  SafeAreaEdge fit_edges_;
  SafeAreaFitMode fit_mode_;
  host::engine::Ref<host::engine::RectTransform> rect_transform_;
  host::engine::Vector2 original_anchor_min_, original_anchor_max_;
  host::engine::Vector2 original_offset_min_, original_offset_max_;
  bool has_original_layout_ = false;
  bool has_started_ = false;
  bool is_applying_ = false;
  host::engine::Rect last_parent_rect_;
  bool has_last_parent_rect_ = false;
  host::engine::Vector2 last_parent_screen_axis_signs_{1, 1};
  bool has_last_parent_screen_axis_signs_ = false;
  host::engine::Ref<SafeAreaManager> safe_area_manager_;
  host::EventToken subscription_ = 0;
};

}  // namespace corvane::ui::safe_area
