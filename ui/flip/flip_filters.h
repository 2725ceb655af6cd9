// The filter kinds: nodes picked by tag, by a part of their name, or from an explicit list get
// their filter's own flip. Each filter's settings come with it (a default FilterConfig unless
// the scene supplies other settings or none).
// Threading: main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/engine/object.h"
#include "ui/flip/ui_flip_types.h"

namespace corvane::ui::flip {

// Matches a node whose tag equals one of `tags`.
class TagBasedFilter : public FilterBase {
 public:
  std::vector<std::string> tags{"NoFlip"};
  std::optional<FilterConfig> filterConfig = FilterConfig{};

  bool ShouldFilter(host::engine::Transform& node) const override;
  const FilterConfig* Config() const override { return filterConfig ? &*filterConfig : nullptr; }
  std::shared_ptr<FilterBase> Clone() const override;
};

// Matches a node whose name contains one of `patterns` (case-sensitive); an empty pattern
// matches every node.
class NamePatternFilter : public FilterBase {
 public:
  std::vector<std::string> patterns;
  std::optional<FilterConfig> filterConfig = FilterConfig{};

  bool ShouldFilter(host::engine::Transform& node) const override;
  const FilterConfig* Config() const override { return filterConfig ? &*filterConfig : nullptr; }
  std::shared_ptr<FilterBase> Clone() const override;
};

// Matches the listed nodes themselves.
class ManualTransformFilter : public FilterBase {
 public:
  std::vector<host::engine::Ref<host::engine::Transform>> transforms;
  std::optional<FilterConfig> filterConfig = FilterConfig{};

  // No duplicate test.
  void AddTransform(host::engine::Transform* node) { transforms.emplace_back(node); }
  bool ShouldFilter(host::engine::Transform& node) const override;
  const FilterConfig* Config() const override { return filterConfig ? &*filterConfig : nullptr; }
  std::shared_ptr<FilterBase> Clone() const override;
};

}  // namespace corvane::ui::flip
