#include "host/ui/rect_layout.h"

namespace corvane::host::ui {

void StretchToParent(engine::RectTransform& rect) {
  rect.anchorMin = {0, 0};
  rect.anchorMax = {1, 1};
  // Both offsets zero, exactly, whatever the pivot.
  rect.anchoredPosition = {0, 0};
  rect.sizeDelta = {0, 0};
  rect.localScale = engine::Vector3::one();
  rect.localPosition = {};
}

}  // namespace corvane::host::ui
