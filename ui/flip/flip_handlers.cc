/*
 * Counter-flips labels and input fields inside a mirrored screen. A caller asks ShouldHandle and
 * then calls HandleFlip, which looks the component up again, negates the node's scale and, as the
 * constructor's switches allow, mirrors alignment, margins and pivot in that order. The alignment
 * functions are plain integer arithmetic on the enum values and hold no state, so flipping twice
 * by the same type gives the first value back. The input field takes a shorter path that changes
 * scales only.
 */
#include "ui/flip/flip_handlers.h"

#include <fmt/format.h>

#include "host/engine/game_object.h"
#include "host/log/log.h"
#include "host/ui/rich_input_field.h"

namespace corvane::ui::flip {

using host::engine::Transform;
using host::engine::Vector3;
using host::ui::RichTextLabel;
using host::ui::Text;

namespace {

void CorrectPivot(const host::engine::Component& label, FlipType flipType) {
  if (host::engine::RectTransform* rect = label.gameObject()->rectTransform())
    Utils::PivotCorrection(*rect, flipType);
}

// Works on the world position, so a mirrored parent does not turn the direction of the move
// around.
void Shift(RichTextLabel& label, float dx, float dy) {
  Transform* t = label.transform();
  t->SetPosition(t->position() + Vector3{dx, dy, 0});
}

}  // namespace

// ---- plain text ----

bool TextFlipHandler::ShouldHandle(Transform& node) {
  return node.gameObject()->GetComponent<Text>() != nullptr;
}

void TextFlipHandler::HandleFlip(Transform& node, FlipType flipType) {
  Text* label = node.gameObject()->GetComponent<Text>();
  // Leaves before the scale is touched, so a direct call does not mirror a node without a label.
  if (!label) return;
  NegateScale(node, flipType);
  if (adjust_alignment_) AdjustTextAlignment(*label, flipType);
  if (enable_pivot_correction_) CorrectPivot(*label, flipType);
}

void TextFlipHandler::AdjustTextAlignment(Text& label, FlipType flipType) {
  const auto a = static_cast<std::int32_t>(label.alignment);
  if (a < 0 || a > 8) return;
  std::int32_t flipped = a;
  switch (flipType) {
    case FlipType::Both:
      // Mirrors row and column at once: 0 becomes 8, 5 becomes 3.
      flipped = 8 - a;
      break;
    case FlipType::Horizontal:
      flipped = FlipHorizontalAlignment(a);
      break;
    case FlipType::Vertical:
      flipped = FlipVerticalAlignment(a);
      break;
    default:
      break;
  }
  label.alignment = static_cast<host::ui::TextAnchor>(flipped);
}

std::int32_t TextFlipHandler::FlipHorizontalAlignment(std::int32_t a) {
  if (a < 0 || a > 8) return a;
  // The value is row * 3 + column, and only the column turns: 5 is row 1, column 2, so 3 + 0 = 3.
  return a / 3 * 3 + (2 - a % 3);
}

std::int32_t TextFlipHandler::FlipVerticalAlignment(std::int32_t a) {
  if (a < 0 || a > 8) return a;
  // Only the row turns: 1 is row 0, column 1, so 2 * 3 + 1 = 7.
  return (2 - a / 3) * 3 + a % 3;
}

// ---- rich text ----

bool RichTextFlipHandler::ShouldHandle(Transform& node) {
  return node.gameObject()->GetComponent<RichTextLabel>() != nullptr;
}

void RichTextFlipHandler::HandleFlip(Transform& node, FlipType flipType) {
  RichTextLabel* label = node.gameObject()->GetComponent<RichTextLabel>();
  if (!label) return;
  NegateScale(node, flipType);
  if (adjust_alignment_) AdjustRichTextAlignment(*label, flipType);
  if (handle_rich_text_margins_) HandleRichTextMargins(*label, flipType);
  if (enable_pivot_correction_) CorrectPivot(*label, flipType);
}

void RichTextFlipHandler::AdjustRichTextAlignment(RichTextLabel& label, FlipType flipType) {
  const auto a = static_cast<std::int32_t>(label.alignment());
  std::int32_t flipped = a;
  switch (flipType) {
    case FlipType::Both:
      // The two swaps touch separate parts of the value, so their order does not matter: 257
      // becomes 260, then 1028.
      flipped = FlipRichTextVerticalAlignment(FlipRichTextHorizontalAlignment(a));
      break;
    case FlipType::Vertical:
      flipped = FlipRichTextVerticalAlignment(a);
      break;
    case FlipType::Horizontal:
      flipped = FlipRichTextHorizontalAlignment(a);
      break;
    default:
      break;
  }
  label.SetAlignment(static_cast<host::ui::TextAlignmentOptions>(flipped));
}

namespace {
// An alignment is one row value plus one column value, for example 256 + 4 = 260 for top right.
constexpr std::int32_t kRows[] = {256, 512, 1024, 2048, 4096, 8192};
constexpr std::int32_t kLeft = 1, kRight = 4, kTop = 256, kBottom = 1024;
}  // namespace

std::int32_t RichTextFlipHandler::FlipRichTextHorizontalAlignment(std::int32_t a) {
  for (const std::int32_t row : kRows) {
    if (a == row + kLeft) return row + kRight;
    if (a == row + kRight) return row + kLeft;
  }
  return a;
}

std::int32_t RichTextFlipHandler::FlipRichTextVerticalAlignment(std::int32_t a) {
  // Column 16 is not in the list, so 272 (256 + 16) stays in its row; rows other than 256 and 1024
  // match neither test.
  for (const std::int32_t column : {1, 2, 4, 8, 32}) {
    if (a == kTop + column) return kBottom + column;
    if (a == kBottom + column) return kTop + column;
  }
  return a;
}

void RichTextFlipHandler::HandleRichTextMargins(RichTextLabel& label, FlipType flipType) {
  switch (flipType) {
    case FlipType::None:
      return;
    case FlipType::Horizontal:
      HandleRichTextHorizontalMargins(label);
      return;
    case FlipType::Vertical:
      HandleRichTextVerticalMargins(label);
      return;
    case FlipType::Both:
      HandleRichTextBothMargins(label);
      return;
  }
  host::log::Error(fmt::format("[UIFlip] flipType {} is out of range; the margins of {} stay",
                               static_cast<std::int32_t>(flipType), label.name()));
}

void RichTextFlipHandler::HandleRichTextHorizontalMargins(RichTextLabel& label) {
  const auto m = label.margin();
  // Margins of 10 left and 30 right move the label by 20.
  Shift(label, m.z - m.x, 0);
}

void RichTextFlipHandler::HandleRichTextVerticalMargins(RichTextLabel& label) {
  const auto m = label.margin();
  Shift(label, 0, m.w - m.y);
}

void RichTextFlipHandler::HandleRichTextBothMargins(RichTextLabel& label) {
  const auto m = label.margin();
  Shift(label, m.z - m.x, m.w - m.y);
}

// ---- rich-text input field ----

bool RichInputFieldHandler::ShouldHandle(Transform& node) {
  return node.gameObject()->GetComponent<host::ui::RichInputField>() != nullptr;
}

void RichInputFieldHandler::HandleFlip(Transform& node, FlipType flipType) {
  if (!node.gameObject()->GetComponent<host::ui::RichInputField>()) return;
  ApplyFlip(node, flipType);
}

void RichInputFieldHandler::ApplyFlip(Transform& node, FlipType flipType) {
  NegateScale(node, flipType);
  for (int i = 0; i < node.childCount(); ++i) {
    Transform* child = node.GetChild(i);
    // Looks exactly two levels down; the children in between keep their scale. If the rich-text
    // handler also visits such a label, it negates the scale again, and the label ends with its
    // own scale under the field's negated one.
    for (int j = 0; j < child->childCount(); ++j) {
      Transform* grandchild = child->GetChild(j);
      if (grandchild->gameObject()->GetComponent<RichTextLabel>())
        NegateScale(*grandchild, flipType);
    }
  }
}

}  // namespace corvane::ui::flip
