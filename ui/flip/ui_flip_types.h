// The mirroring contracts: what a screen flips (FlipType), the settings of a flip component and
// of a filter, the state cached per node to undo a flip, the handler and filter interfaces and
// the pivot mirror they share.
// Threading: main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/engine/math.h"
#include "host/engine/transform.h"

namespace corvane::ui::flip {

// Flags: bit 1 mirrors along x, bit 2 along y.
enum class FlipType : std::int32_t { None = 0, Horizontal = 1, Vertical = 2, Both = 3 };

constexpr bool HasFlag(FlipType value, FlipType flag) noexcept {
  return (static_cast<std::int32_t>(value) & static_cast<std::int32_t>(flag)) != 0;
}
// "None", "Horizontal", "Vertical", "Both"; any other value as its number.
std::string FlipTypeName(FlipType type);

struct FlipConfig {
  FlipType flipType = FlipType::Horizontal;
  bool handleTextElements = true;     // register the three built-in handlers
  bool handleRichTextMargins = true;  // the rich-text handler shifts labels by their margins
  bool adjustTextAlignment = true;    // the text handlers mirror text alignment
  bool enablePivotCorrection = true;  // the text handlers mirror the label's pivot
  bool enableBatchProcessing = false;
  std::int32_t batchSize = 50;  // nodes per batch; below 1 counts as 1
  float batchDelay = 0.01f;     // seconds of game time between batches
};

struct FilterConfig {
  FlipType customFlipType = FlipType::Horizontal;
  bool enablePivotCorrection = true;
};

struct TransformState {
  host::engine::Vector3 LocalScale;
  host::engine::Vector2 Pivot;         // (0, 0) for a plain transform
  std::int32_t TextAlignment = 0;      // the plain label's, 0 without one
  std::int32_t RichTextAlignment = 0;  // the rich-text label's, 0 without one
  bool IsText = false;
  bool IsRichText = false;
};

// Counter-transforms one kind of node so that it does not read mirrored.
class IFlipHandler {
 public:
  virtual ~IFlipHandler() = default;
  virtual bool ShouldHandle(host::engine::Transform& node) = 0;
  virtual void HandleFlip(host::engine::Transform& node, FlipType flipType) = 0;
  // Higher runs first.
  virtual int priority() const = 0;
};

// Picks nodes that get a flip of their own settings.
class IFilter {
 public:
  virtual ~IFilter() = default;
  virtual bool ShouldFilter(host::engine::Transform& node) const = 0;
  // Null when the filter has no settings: a matching node then gets no flip of its own.
  virtual const FilterConfig* Config() const = 0;
};

// Base of the filter kinds; a component copies its filters with Clone, so every copy of a screen
// has filters of its own.
class FilterBase : public IFilter {
 public:
  virtual std::shared_ptr<FilterBase> Clone() const = 0;
};

// Offered to editor tooling; nothing here implements or calls it.
class IAutoInitialize {
 public:
  virtual ~IAutoInitialize() = default;
  virtual void EditorInitialize() = 0;
};

struct Utils {
  // Mirrors the pivot: x to 1 - x with the Horizontal bit, y to 1 - y with the Vertical bit.
  static void PivotCorrection(host::engine::RectTransform& rect, FlipType flipType);
};

// Negates the local scale's x with the Horizontal bit and y with the Vertical bit.
void NegateScale(host::engine::Transform& node, FlipType flipType);

}  // namespace corvane::ui::flip
