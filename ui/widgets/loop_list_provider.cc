/*
 * Keeps a last-in, first-out pool of items between a scroll list and its template: GetObject pops
 * or instantiates, ReturnObject parks and pushes, and ProvideData forwards to a callback.
 * InitProvider puts one provider in both source slots of a list, so the slots share its ownership.
 */
#include "ui/widgets/loop_list_provider.h"

#include <memory>

namespace corvane::ui::widgets {

using host::engine::GameObject;
using host::engine::Transform;

LoopListProvider::LoopListProvider(GameObject* itemTemplate, Transform* recycleRoot,
                                   Transform* contentRoot, DataCallback onProvideData,
                                   RecycleCallback onRecycleObject)
    : on_provide_data_(std::move(onProvideData)),
      on_recycle_object_(std::move(onRecycleObject)),
      content_root_(contentRoot),
      recycle_root_(recycleRoot),
      template_(itemTemplate) {}

GameObject* LoopListProvider::GetObject(int) {
  Transform* item = nullptr;
  while (!item && !pool_.empty()) {  // an item destroyed while pooled is skipped
    item = pool_.back().get();
    pool_.pop_back();
  }
  GameObject* go = nullptr;
  if (item) {
    go = item->gameObject();
  } else {
    // Checked only once the pool has run dry, so pooled items are still handed out after the
    // template is gone.
    if (!template_) return nullptr;
    go = host::engine::Object::Instantiate(template_.get(), content_root_.get());
  }
  go->SetActive(true);
  // Matters for a pooled item, which still sits under the recycle root; a new copy was already
  // made under the content.
  go->transform()->SetParent(content_root_.get());
  return go;
}

void LoopListProvider::ReturnObject(Transform* trans) {
  if (!trans || !trans->IsAlive()) return;
  trans->SetParent(recycle_root_.get());
  trans->gameObject()->SetActive(false);
  pool_.emplace_back(trans);
  // Called last, so a GetObject made inside the callback can already take this item back.
  if (on_recycle_object_) on_recycle_object_(trans);
}

void LoopListProvider::ProvideData(Transform* transform, int idx) {
  if (on_provide_data_) on_provide_data_(transform, idx);
}

void LoopListProvider::Destroy() {
  on_provide_data_ = nullptr;
  on_recycle_object_ = nullptr;
  content_root_ = nullptr;
  recycle_root_ = nullptr;
  template_ = nullptr;
  // Drops references only; an item returned after this is pooled again, and GetObject can still
  // hand it out.
  pool_.clear();
}

void LoopListUtil::InitProvider(host::ui::LoopScrollRect* list, GameObject* itemTemplate,
                                LoopListProvider::DataCallback onProvideData,
                                LoopListProvider::RecycleCallback onRecycleObject) {
  if (!list) return;
  auto provider =
      std::make_shared<LoopListProvider>(itemTemplate, list->viewport.get(), list->content.get(),
                                         std::move(onProvideData), std::move(onRecycleObject));
  list->prefabSource = provider;
  list->dataSource = provider;
}

}  // namespace corvane::ui::widgets
