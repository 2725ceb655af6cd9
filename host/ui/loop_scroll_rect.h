// The loop scroll list: a vertical scroll view that shows a long list through a few item objects.
// It asks its item source for an object when an index scrolls into view and gives the object
// back when it scrolls out, and asks its data source to fill each object it shows. Items are
// stacked from the top of the content, each as high as the first item obtained; the content is
// sized to hold `totalCount` of them. Shown items are updated in the late update.
// Threading: main thread.
#pragma once

#include <deque>
#include <memory>

#include "host/engine/game_object.h"
#include "host/ui/scroll_rect.h"

namespace corvane::host::ui {

// Gives item objects for indices and takes them back.
class LoopScrollPrefabSource {
 public:
  virtual engine::GameObject* GetObject(int index) = 0;
  virtual void ReturnObject(engine::Transform* trans) = 0;

 protected:
  ~LoopScrollPrefabSource() = default;
};

// Fills an item object with the data of an index.
class LoopScrollDataSource {
 public:
  virtual void ProvideData(engine::Transform* transform, int idx) = 0;

 protected:
  ~LoopScrollDataSource() = default;
};

class LoopScrollRect : public engine::ComponentOf<LoopScrollRect, ScrollRect> {
 public:
  LoopScrollRect() = default;
  // The settings are copied; the sources and the shown items are not.
  LoopScrollRect(const LoopScrollRect& other) : ComponentOf(other), totalCount(other.totalCount) {}

  std::shared_ptr<LoopScrollPrefabSource> prefabSource;
  std::shared_ptr<LoopScrollDataSource> dataSource;
  int totalCount = 0;

  // Gives every shown item back, scrolls to the top and fills the viewport again.
  void RefillCells();
  // Gives every shown item back.
  void ClearCells();
  // The index of the first shown item (-1 when none) and how many are shown.
  int firstShownIndex() const noexcept { return cells_.empty() ? -1 : first_; }
  int shownCount() const noexcept { return static_cast<int>(cells_.size()); }

 protected:
  void LateUpdate() override;
  void OnDestroy() override;

 private:
  // Brings the shown items in line with the scroll offset.
  void UpdateCells();
  engine::Transform* Take(int index);
  void Give(engine::Transform* item);

  std::deque<engine::Ref<engine::Transform>> cells_;  // indices first_ .. first_ + size - 1
  int first_ = 0;
  float item_height_ = 0;
};

}  // namespace corvane::host::ui
