/*
 * Moves a UI panel's offsets so that it stays inside the screen's safe area on the chosen edges.
 * The panel's layout is captured before the first fit and again on later enablings, and fits are
 * worked out from that copy, so repeated fits do not add up. Refits come from Start, the setters,
 * the manager's event, a changed parent rect and, in LateUpdate, a parent axis that has turned
 * round on the screen. They go through ApplySafeArea, whose is_applying_ flag blocks nested fits.
 * Disabling puts the captured offsets back.
 */
#include "ui/safe_area/safe_area_fitter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/engine/application.h"
#include "host/engine/camera.h"
#include "host/engine/component_registry.h"
#include "host/engine/game_object.h"
#include "host/ui/canvas.h"
#include "host/ui/rect_layout.h"

namespace corvane::ui::safe_area {

using host::engine::Camera;
using host::engine::Rect;
using host::engine::RectTransform;
using host::engine::Screen;
using host::engine::Vector2;
using host::engine::Vector3;
using host::ui::RectTransformUtility;

namespace {

[[maybe_unused]] const bool kRegistered =
    host::engine::ComponentRegistry::Register<SafeAreaFitter>("SafeAreaFitter");

// The parent to fit in and the camera that maps it to the screen (none for a screen overlay);
// false when the panel has no such space: no rect parent, no canvas, a world-space canvas, or a
// camera canvas without its camera.
bool ConversionSpace(const RectTransform& panel, RectTransform*& parent, const Camera*& camera) {
  parent = dynamic_cast<RectTransform*>(panel.parent());
  const auto* canvas = panel.gameObject()->GetComponentInParent<host::ui::Canvas>(true);
  if (!parent || !canvas) return false;
  switch (canvas->renderMode()) {
    case host::ui::RenderMode::WorldSpace:
      return false;
    case host::ui::RenderMode::ScreenSpaceCamera:
      camera = canvas->worldCamera();
      return camera != nullptr;
    case host::ui::RenderMode::ScreenSpaceOverlay:
      camera = nullptr;
      return true;
  }
  return false;
}

// Which way the parent's x and y axes run on the screen, +1 or -1 each.
bool TryGetScreenAxisSigns(const RectTransform& parent, const Camera* camera, Vector2& signs) {
  // The origin and the points one unit along each axis are put on the screen and compared. Only
  // the x shift of the x axis and the y shift of the y axis count, so a parent turned by 90
  // degrees gives false.
  const Vector2 origin =
      RectTransformUtility::WorldToScreenPoint(camera, parent.TransformPoint({}));
  const Vector2 x =
      RectTransformUtility::WorldToScreenPoint(camera, parent.TransformPoint({1, 0, 0}));
  const Vector2 y =
      RectTransformUtility::WorldToScreenPoint(camera, parent.TransformPoint({0, 1, 0}));
  const float dx = x.x - origin.x;
  const float dy = y.y - origin.y;
  // Also false for NaN: a collapsed or degenerate projection has no direction.
  if (!(std::fabs(dx) > 0.0001f) || !(std::fabs(dy) > 0.0001f)) return false;
  signs = {dx > 0 ? 1.0f : -1.0f, dy > 0 ? 1.0f : -1.0f};
  return true;
}

bool Approximately(float a, float b) {
  // The tolerance is a millionth of the larger value, with a tiny floor so that 0 and 0 still
  // compare equal under the strict less-than.
  return std::fabs(b - a) < std::max(0.000001f * std::max(std::fabs(a), std::fabs(b)),
                                     std::numeric_limits<float>::denorm_min() * 8);
}

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

struct Span {
  float low, high;
};
Span Ordered(float a, float b) { return {std::min(a, b), std::max(a, b)}; }

}  // namespace

// Screen coordinates grow to the right and upwards, and one pixel of slack is allowed: on a screen
// 1080 wide, a cutout ending at 1079 touches the right edge. Expects a single edge; None gives
// false.
bool SafeAreaFitter::HasCutoutOnEdge(SafeAreaEdge edge) {
  const auto width = static_cast<float>(Screen::width());
  const auto height = static_cast<float>(Screen::height());
  for (const Rect& c : Screen::cutouts()) {
    switch (edge) {
      case SafeAreaEdge::Left:
        if (c.x <= 1) return true;
        break;
      case SafeAreaEdge::Right:
        if (c.x + c.width >= width - 1) return true;
        break;
      case SafeAreaEdge::Top:
        if (c.y + c.height >= height - 1) return true;
        break;
      case SafeAreaEdge::Bottom:
        if (c.y <= 1) return true;
        break;
      default:
        return false;
    }
  }
  return false;
}

// ---- settings and fitting ----

void SafeAreaFitter::SetFitEdges(SafeAreaEdge edges) {
  fit_edges_ = edges;
  if (has_started_ && isActiveAndEnabled()) Refit();
}

void SafeAreaFitter::SetFitMode(SafeAreaFitMode mode) {
  fit_mode_ = mode;
  if (has_started_ && isActiveAndEnabled()) Refit();
}

void SafeAreaFitter::Refit() { ApplySafeArea(Screen::safeArea()); }

void SafeAreaFitter::ApplySafeArea(Rect safeArea) {
  // A call made while a fit is running, for instance from a layout callback, returns at once.
  // Leave clears the flag on each way out, early returns included.
  if (is_applying_) return;
  is_applying_ = true;
  struct Leave {
    bool& flag;
    ~Leave() { flag = false; }
  } leave{is_applying_};
  ApplySafeAreaInternal(safeArea);
}

void SafeAreaFitter::ApplySafeAreaInternal(Rect s) {
  if (!rect_transform_) rect_transform_ = gameObject()->rectTransform();
  if (!has_original_layout_) CaptureOriginalLayout();
  RectTransform* panel = rect_transform_.get();
  if (!panel) return;
  if (fit_edges_ == SafeAreaEdge::None) {
    RestoreOriginalLayout();
    return;
  }
  RectTransform* parent = nullptr;
  const Camera* camera = nullptr;
  if (!ConversionSpace(*panel, parent, camera)) {
    RestoreOriginalLayout();
    return;
  }
  Vector2 low, high, signs;
  if (!RectTransformUtility::ScreenPointToLocalPointInRectangle(*parent, {s.x, s.y}, camera, low) ||
      !RectTransformUtility::ScreenPointToLocalPointInRectangle(
          *parent, {s.x + s.width, s.y + s.height}, camera, high) ||
      !TryGetScreenAxisSigns(*parent, camera, signs)) {
    RestoreOriginalLayout();
    return;
  }
  const Rect r = parent->rect();
  last_parent_screen_axis_signs_ = signs;
  has_last_parent_screen_axis_signs_ = true;
  last_parent_rect_ = r;
  has_last_parent_rect_ = true;

  // Per axis, in coordinates times the axis sign: low is towards the screen's left (bottom).
  auto insets = [&](float safe_a, float safe_b, float sign, float origin, float size, float a_min,
                    float a_max, float off_min, float off_max, SafeAreaEdge low_edge,
                    SafeAreaEdge high_edge) {
    const Span safe = Ordered(safe_a * sign, safe_b * sign);
    // A side of the panel lies at the parent's origin plus size times anchor plus offset. With a
    // parent from -540 to 540, anchors 0 and 1 and zero offsets, the box is -540 to 540; a safe
    // area from -440 to 540 then gives a low inset of 100.
    const Span box = Ordered((off_min + origin + size * Clamp01(a_min)) * sign,
                             (off_max + origin + size * Clamp01(a_max)) * sign);
    auto chosen = [&](SafeAreaEdge edge) {
      return HasEdge(fit_edges_, edge) &&
             (fit_mode_ == SafeAreaFitMode::SafeArea || HasCutoutOnEdge(edge));
    };
    // Clamped at zero: a panel that already lies inside the safe area is left there, not stretched
    // out to meet its edge.
    const float low_inset = chosen(low_edge) ? std::max(0.0f, safe.low - box.low) : 0;
    const float high_inset = chosen(high_edge) ? std::max(0.0f, box.high - safe.high) : 0;
    return Vector2{low_inset, high_inset};
  };
  // The offsets along one axis from the captured ones: a fixed-size panel shifts, a stretched
  // one gives up the insets on the sides they lie on in its parent's space.
  auto fit = [](Vector2 inset, float sign, float a_min, float a_max, float off_min, float off_max) {
    if (Approximately(a_min, a_max)) {
      // Equal insets cancel out, so 30 on both sides moves nothing, while 100 on the low side
      // alone, with a sign of +1, adds 100 to both offsets and keeps the size.
      const float d = (inset.x - inset.y) * sign;
      return Vector2{off_min + d, off_max + d};
    }
    if (sign > 0) return Vector2{off_min + inset.x, off_max - inset.y};
    // In a mirrored parent the screen's low side is the parent's high side, so the low inset comes
    // off the maximum offset.
    return Vector2{off_min + inset.y, off_max - inset.x};
  };
  const Vector2 h = insets(low.x, high.x, signs.x, r.x, r.width, original_anchor_min_.x,
                           original_anchor_max_.x, original_offset_min_.x, original_offset_max_.x,
                           SafeAreaEdge::Left, SafeAreaEdge::Right);
  const Vector2 v = insets(low.y, high.y, signs.y, r.y, r.height, original_anchor_min_.y,
                           original_anchor_max_.y, original_offset_min_.y, original_offset_max_.y,
                           SafeAreaEdge::Bottom, SafeAreaEdge::Top);
  const Vector2 x = fit(h, signs.x, original_anchor_min_.x, original_anchor_max_.x,
                        original_offset_min_.x, original_offset_max_.x);
  const Vector2 y = fit(v, signs.y, original_anchor_min_.y, original_anchor_max_.y,
                        original_offset_min_.y, original_offset_max_.y);
  // x and y each hold (min, max) for one axis, so the components are regrouped into a min corner
  // and a max corner.
  panel->SetOffsetMin({x.x, y.x});
  panel->SetOffsetMax({x.y, y.y});
}

// Must run while the panel has its unfitted offsets, or insets already applied would become part
// of the base. OnDisable restores them, so the capture in the next OnEnable keeps to this.
void SafeAreaFitter::CaptureOriginalLayout() {
  if (RectTransform* panel = rect_transform_.get()) {
    original_anchor_min_ = panel->anchorMin;
    original_anchor_max_ = panel->anchorMax;
    original_offset_min_ = panel->offsetMin();
    original_offset_max_ = panel->offsetMax();
  }
  has_original_layout_ = true;
  has_last_parent_rect_ = false;
  has_last_parent_screen_axis_signs_ = false;
}

void SafeAreaFitter::RestoreOriginalLayout() {
  RectTransform* panel = rect_transform_.get();
  if (!has_original_layout_ || !panel) return;
  panel->SetOffsetMin(original_offset_min_);
  panel->SetOffsetMax(original_offset_max_);
}

// ---- lifecycle ----

bool SafeAreaFitter::Watching() const {
  return has_started_ && isActiveAndEnabled() && !is_applying_;
}

void SafeAreaFitter::Awake() { rect_transform_ = gameObject()->rectTransform(); }

void SafeAreaFitter::OnEnable() {
  rect_transform_ = gameObject()->rectTransform();
  SafeAreaManager* manager = SafeAreaManager::Instance();
  subscription_ = manager->OnSafeAreaChanged.Attach(
      [self = host::engine::Ref<SafeAreaFitter>(this)](Rect area) {
        // The event can come between OnEnable and Start; it is passed over then, because Start
        // does the first fit.
        if (SafeAreaFitter* fitter = self.get(); fitter && fitter->has_started_)
          fitter->ApplySafeArea(area);
      });
  safe_area_manager_ = manager;
  // Start does not run again on later enablings, so those capture and refit here.
  if (has_started_) {
    CaptureOriginalLayout();
    Refit();
  }
}

void SafeAreaFitter::Start() {
  has_started_ = true;
  if (!has_original_layout_) CaptureOriginalLayout();
  Refit();
}

void SafeAreaFitter::OnRectTransformDimensionsChange() {
  if (!Watching()) return;
  RectTransform* panel = rect_transform_.get();
  auto* parent = panel ? dynamic_cast<RectTransform*>(panel->parent()) : nullptr;
  if (!parent) return;
  // A change that leaves the parent's rect as it was, such as the panel's own new offsets, needs
  // no refit.
  if (has_last_parent_rect_ && parent->rect() == last_parent_rect_) return;
  Refit();
}

// Polled because mirroring or turning the parent can swap its screen directions without altering
// its rect.
void SafeAreaFitter::LateUpdate() {
  if (!Watching()) return;
  RectTransform* panel = rect_transform_.get();
  RectTransform* parent = nullptr;
  const Camera* camera = nullptr;
  Vector2 signs;
  if (!panel || !ConversionSpace(*panel, parent, camera) ||
      !TryGetScreenAxisSigns(*parent, camera, signs))
    return;
  if (!has_last_parent_screen_axis_signs_) {
    last_parent_screen_axis_signs_ = signs;
    has_last_parent_screen_axis_signs_ = true;
    return;
  }
  const Vector2 d = signs - last_parent_screen_axis_signs_;
  // Signs are +1 or -1, so one flipped axis gives a squared distance of 4 and no flip gives 0.
  if (d.x * d.x + d.y * d.y >= 0.00001f * 0.00001f) Refit();
}

void SafeAreaFitter::Unsubscribe() {
  if (SafeAreaManager* manager = safe_area_manager_.get())
    manager->OnSafeAreaChanged.Detach(subscription_);
  safe_area_manager_ = nullptr;
  subscription_ = 0;
}

void SafeAreaFitter::OnDisable() {
  Unsubscribe();
  RestoreOriginalLayout();
  has_last_parent_rect_ = false;
  has_last_parent_screen_axis_signs_ = false;
}

}  // namespace corvane::ui::safe_area
