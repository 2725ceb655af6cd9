/*
 * Decides which nodes a filter picks, by tag, by part of the name or by identity; each test scans
 * its list and stops at the first hit, so an empty list picks nothing.
 */
#include "ui/flip/flip_filters.h"

#include "host/engine/game_object.h"

namespace corvane::ui::flip {

bool TagBasedFilter::ShouldFilter(host::engine::Transform& node) const {
  const std::string& tag = node.gameObject()->tag();
  for (const std::string& t : tags)
    if (t == tag) return true;
  return false;
}

std::shared_ptr<FilterBase> TagBasedFilter::Clone() const {
  return std::make_shared<TagBasedFilter>(*this);
}

bool NamePatternFilter::ShouldFilter(host::engine::Transform& node) const {
  const std::string& name = node.gameObject()->name();
  for (const std::string& p : patterns)
    if (name.find(p) != std::string::npos) return true;
  return false;
}

std::shared_ptr<FilterBase> NamePatternFilter::Clone() const {
  return std::make_shared<NamePatternFilter>(*this);
}

bool ManualTransformFilter::ShouldFilter(host::engine::Transform& node) const {
  // Compares addresses, so a reference that yields null matches no node.
  for (const auto& t : transforms)
    if (t.get() == &node) return true;
  return false;
}

std::shared_ptr<FilterBase> ManualTransformFilter::Clone() const {
  return std::make_shared<ManualTransformFilter>(*this);
}

}  // namespace corvane::ui::flip
