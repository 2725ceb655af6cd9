/*
 * Keeps a run of consecutive items that matches the part of the content in view. Each late update
 * turns the scroll offset into a first and last index, gives back the items outside that range and
 * takes those newly inside. The height measured on the first item places all the others and sizes
 * the content. Nothing is shown without a prefab source, while the data source is optional.
 */
#include "host/ui/loop_scroll_rect.h"

#include <algorithm>
#include <cmath>

#include "host/engine/component_registry.h"

namespace corvane::host::ui {

namespace {

[[maybe_unused]] const bool kRegistered =
    engine::ComponentRegistry::Register<LoopScrollRect>("LoopScrollRect");

}  // namespace

engine::Transform* LoopScrollRect::Take(int index) {
  if (!prefabSource) return nullptr;
  engine::GameObject* go = prefabSource->GetObject(index);
  if (!go || !go->IsAlive()) return nullptr;
  engine::Transform* item = go->transform();
  if (engine::RectTransform* rt = go->rectTransform()) {
    // Read before the anchors are rewritten, since closing them vertically would change the height
    // of a stretched item.
    if (item_height_ <= 0) item_height_ = rt->rect().height;
    // Stacked from the top of the content.
    rt->anchorMin = {0, 1};
    rt->anchorMax = {1, 1};
    rt->pivot = {0.5f, 1};
    // With a height of 40, index 3 has its top edge 120 below the content's top.
    rt->anchoredPosition = {0, -static_cast<float>(index) * item_height_};
  }
  if (dataSource) dataSource->ProvideData(item, index);
  return item;
}

void LoopScrollRect::Give(engine::Transform* item) {
  if (item && item->IsAlive() && prefabSource) prefabSource->ReturnObject(item);
}

void LoopScrollRect::ClearCells() {
  while (!cells_.empty()) {
    engine::Ref<engine::Transform> item = cells_.back();
    cells_.pop_back();
    Give(item.get());
  }
  first_ = 0;
}

void LoopScrollRect::RefillCells() {
  ClearCells();
  item_height_ = 0;
  if (content) content->anchoredPosition = {content->anchoredPosition.x, 0};
  UpdateCells();
}

void LoopScrollRect::UpdateCells() {
  if (!content || totalCount <= 0 || !prefabSource) {
    ClearCells();
    return;
  }
  if (item_height_ <= 0) {
    // The first item tells the height of all.
    ClearCells();
    engine::Transform* item = Take(0);
    if (!item) return;
    cells_.emplace_back(item);
    first_ = 0;
    // Without a height no index can be worked out; the next update gives this item back and
    // measures again.
    if (item_height_ <= 0) return;
  }
  content->SetSizeWithCurrentAnchors(1, item_height_ * static_cast<float>(totalCount));
  const float view = viewport ? viewport->rect().height : content->rect().height;
  const float top = std::max(0.0f, content->anchoredPosition.y);
  // Height 40, offset 100 and view 200 give first = floor(2.5) = 2 and last = ceil(7.5) - 1 = 7.
  const int first = std::clamp(static_cast<int>(std::floor(top / item_height_)), 0, totalCount - 1);
  const int last = std::clamp(static_cast<int>(std::ceil((top + view) / item_height_)) - 1, first,
                              totalCount - 1);
  // Give back what scrolled out at either end, then take what scrolled in.
  while (!cells_.empty() && first_ < first) {
    Give(cells_.front().get());
    cells_.pop_front();
    ++first_;
  }
  while (!cells_.empty() && first_ + shownCount() - 1 > last) {
    Give(cells_.back().get());
    cells_.pop_back();
  }
  // After a jump past the whole run no cell is left, so it restarts at the new first index.
  if (cells_.empty()) first_ = first;
  while (first_ > first) {
    engine::Transform* item = Take(first_ - 1);
    if (!item) return;
    cells_.emplace_front(item);
    --first_;
  }
  while (first_ + shownCount() - 1 < last) {
    engine::Transform* item = Take(first_ + shownCount());
    // The cells stay consecutive when an item is refused; the next update asks for the same index
    // again.
    if (!item) return;
    cells_.emplace_back(item);
  }
}

void LoopScrollRect::LateUpdate() {
  // Scroll listeners run in the base call, so a move they make already counts for this frame's
  // items.
  ScrollRect::LateUpdate();
  UpdateCells();
}

void LoopScrollRect::OnDestroy() { cells_.clear(); }

}  // namespace corvane::host::ui
