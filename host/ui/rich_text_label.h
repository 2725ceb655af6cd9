// A rich-text label: the text it shows, markup included, as UTF-8; where the text sits (a row
// and a column) and the margins between the text and the label's rect.
// Threading: main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/assets/instance_template.h"
#include "host/engine/component.h"
#include "host/engine/math.h"

namespace corvane::host::ui {

// A row plus a column: rows top 256, middle 512, bottom 1024, baseline 2048, midline 4096,
// capline 8192; columns left 1, center 2, right 4, justified 8, flush 16, geometry-centred 32.
enum class TextAlignmentOptions : std::int32_t {
  TopLeft = 257,
  Top = 258,
  TopRight = 260,
  TopJustified = 264,
  TopFlush = 272,
  TopGeoAligned = 288,
  Left = 513,
  Center = 514,
  Right = 516,
  Justified = 520,
  Flush = 528,
  CenterGeoAligned = 544,
  BottomLeft = 1025,
  Bottom = 1026,
  BottomRight = 1028,
  BottomJustified = 1032,
  BottomFlush = 1040,
  BottomGeoAligned = 1056,
  BaselineLeft = 2049,
  Baseline = 2050,
  BaselineRight = 2052,
  BaselineJustified = 2056,
  BaselineFlush = 2064,
  BaselineGeoAligned = 2080,
  MidlineLeft = 4097,
  Midline = 4098,
  MidlineRight = 4100,
  MidlineJustified = 4104,
  MidlineFlush = 4112,
  MidlineGeoAligned = 4128,
  CaplineLeft = 8193,
  Capline = 8194,
  CaplineRight = 8196,
  CaplineJustified = 8200,
  CaplineFlush = 8208,
  CaplineGeoAligned = 8224,
};

class RichTextLabel : public engine::ComponentOf<RichTextLabel>, public assets::ITemplateFields {
 public:
  const std::string& text() const noexcept { return text_; }
  void SetText(std::string_view text) { text_.assign(text); }
  TextAlignmentOptions alignment() const noexcept { return alignment_; }
  void SetAlignment(TextAlignmentOptions alignment) noexcept { alignment_ = alignment; }
  // x left, y top, z right, w bottom.
  engine::Vector4 margin() const noexcept { return margin_; }
  void SetMargin(engine::Vector4 margin) noexcept { margin_ = margin; }

  // Field "text".
  void ApplyTemplateFields(const nlohmann::json& fields) override;

 private:
  std::string text_;
  TextAlignmentOptions alignment_ = TextAlignmentOptions::TopLeft;
  engine::Vector4 margin_;
};

}  // namespace corvane::host::ui
