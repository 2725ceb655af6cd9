// The built-in flip handlers: plain text labels, rich-text labels and rich-text input fields are
// counter-flipped so they read the right way inside a mirrored screen, with their alignment,
// margins and pivot mirrored as configured. Each does nothing for a node without its component.
// Threading: main thread.
#pragma once

#include <cstdint>

#include "host/ui/rich_text_label.h"
#include "host/ui/text.h"
#include "ui/flip/ui_flip_types.h"

namespace corvane::ui::flip {

class TextFlipHandler : public IFlipHandler {
 public:
  explicit TextFlipHandler(bool adjustAlignment = true, bool enablePivotCorrection = true)
      : adjust_alignment_(adjustAlignment), enable_pivot_correction_(enablePivotCorrection) {}

  bool ShouldHandle(host::engine::Transform& node) override;
  void HandleFlip(host::engine::Transform& node, FlipType flipType) override;
  int priority() const override { return 10; }

  static void AdjustTextAlignment(host::ui::Text& label, FlipType flipType);
  // Alignments above 8 come back unchanged.
  static std::int32_t FlipHorizontalAlignment(std::int32_t alignment);
  static std::int32_t FlipVerticalAlignment(std::int32_t alignment);

 private:
  bool adjust_alignment_;
  bool enable_pivot_correction_;
};

class RichTextFlipHandler : public IFlipHandler {
 public:
  explicit RichTextFlipHandler(bool adjustAlignment = true, bool handleRichTextMargins = true,
                               bool enablePivotCorrection = true)
      : adjust_alignment_(adjustAlignment),
        handle_rich_text_margins_(handleRichTextMargins),
        enable_pivot_correction_(enablePivotCorrection) {}

  bool ShouldHandle(host::engine::Transform& node) override;
  void HandleFlip(host::engine::Transform& node, FlipType flipType) override;
  int priority() const override { return 10; }

  static void AdjustRichTextAlignment(host::ui::RichTextLabel& label, FlipType flipType);
  // Left and right swap within each row; anything else comes back unchanged.
  static std::int32_t FlipRichTextHorizontalAlignment(std::int32_t alignment);
  // Top and bottom swap for the left, center, right, justified and geometry-centred columns;
  // anything else (the flush column included) comes back unchanged.
  static std::int32_t FlipRichTextVerticalAlignment(std::int32_t alignment);
  // Moves the label in world space so its text keeps its place: x by right - left margin, y by
  // bottom - top margin, per the flip's bits. A flip type outside None..Both moves nothing (one
  // error line).
  static void HandleRichTextMargins(host::ui::RichTextLabel& label, FlipType flipType);
  static void HandleRichTextHorizontalMargins(host::ui::RichTextLabel& label);
  static void HandleRichTextVerticalMargins(host::ui::RichTextLabel& label);
  static void HandleRichTextBothMargins(host::ui::RichTextLabel& label);

 private:
  bool adjust_alignment_;
  bool handle_rich_text_margins_;
  bool enable_pivot_correction_;
};

class RichInputFieldHandler : public IFlipHandler {
 public:
  bool ShouldHandle(host::engine::Transform& node) override;
  void HandleFlip(host::engine::Transform& node, FlipType flipType) override;
  int priority() const override { return 10; }

  // Counter-flips the field's node and every grandchild that carries a rich-text label.
  static void ApplyFlip(host::engine::Transform& node, FlipType flipType);
};

}  // namespace corvane::ui::flip
