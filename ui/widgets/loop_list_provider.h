// A pooled item source and data source for the loop scroll list: items scrolled out wait,
// inactive, under the recycle root and are reused before any new copy of the template is made;
// the data callback fills an item for an index.
// Threading: main thread.
#pragma once

#include <functional>
#include <vector>

#include "host/engine/game_object.h"
#include "host/ui/loop_scroll_rect.h"

namespace corvane::ui::widgets {

class LoopListProvider final : public host::ui::LoopScrollPrefabSource,
                               public host::ui::LoopScrollDataSource {
 public:
  using DataCallback = std::function<void(host::engine::Transform* item, int index)>;
  using RecycleCallback = std::function<void(host::engine::Transform* item)>;

  LoopListProvider(host::engine::GameObject* itemTemplate, host::engine::Transform* recycleRoot,
                   host::engine::Transform* contentRoot, DataCallback onProvideData = {},
                   RecycleCallback onRecycleObject = {});

  // A pooled item, else a new copy of the template, active under the content root; null once
  // destroyed with an empty pool. The index is not used.
  host::engine::GameObject* GetObject(int index) override;
  // Pools the item, inactive under the recycle root, then tells the recycle callback.
  void ReturnObject(host::engine::Transform* trans) override;
  void ProvideData(host::engine::Transform* transform, int idx) override;
  // Forgets the callbacks, the roots and the template and empties the pool; pooled items stay.
  void Destroy();

  std::size_t pooledCount() const noexcept { return pool_.size(); }

 private:
  DataCallback on_provide_data_;
  RecycleCallback on_recycle_object_;
  host::engine::Ref<host::engine::Transform> content_root_;
  host::engine::Ref<host::engine::Transform> recycle_root_;
  host::engine::Ref<host::engine::GameObject> template_;
  std::vector<host::engine::Ref<host::engine::Transform>> pool_;  // a stack
};

class LoopListUtil {
 public:
  // Installs a new provider as both sources of `list`: pooled items under the list's viewport,
  // shown ones under its content. Nothing for a null list.
  static void InitProvider(host::ui::LoopScrollRect* list, host::engine::GameObject* itemTemplate,
                           LoopListProvider::DataCallback onProvideData = {},
                           LoopListProvider::RecycleCallback onRecycleObject = {});
};

}  // namespace corvane::ui::widgets
