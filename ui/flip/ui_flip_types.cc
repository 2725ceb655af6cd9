/*
 * Turns flip flags into text and mirrors pivots and scales, testing each axis bit on its own so
 * that Both flips x and y.
 */
#include "ui/flip/ui_flip_types.h"

namespace corvane::ui::flip {

std::string FlipTypeName(FlipType type) {
  switch (type) {
    case FlipType::None:
      return "None";
    case FlipType::Horizontal:
      return "Horizontal";
    case FlipType::Vertical:
      return "Vertical";
    case FlipType::Both:
      return "Both";
  }
  return std::to_string(static_cast<std::int32_t>(type));
}

// A pivot x of 0.25 becomes 0.75 and 0.5 stays put; a second identical flip undoes the first, up
// to rounding.
void Utils::PivotCorrection(host::engine::RectTransform& rect, FlipType flipType) {
  if (HasFlag(flipType, FlipType::Horizontal)) rect.pivot.x = 1 - rect.pivot.x;
  if (HasFlag(flipType, FlipType::Vertical)) rect.pivot.y = 1 - rect.pivot.y;
}

void NegateScale(host::engine::Transform& node, FlipType flipType) {
  if (HasFlag(flipType, FlipType::Horizontal)) node.localScale.x = -node.localScale.x;
  if (HasFlag(flipType, FlipType::Vertical)) node.localScale.y = -node.localScale.y;
}

}  // namespace corvane::ui::flip
