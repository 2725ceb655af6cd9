// The dropdown widget: a selected view shows the current choice, and clicking it opens or closes a
// panel with a scrolling list of every choice. The list is virtualised: only as many item views
// exist as fit the viewport plus ExtraBufferCount, moved and rebound as the list scrolls, and
// rebound only when the first visible item changes. Item views are copies of `itemPrefab` whose
// object carries a component implementing IDropdownItem<T>. The data list is shared with the
// caller, not copied: after changing its length call SetData again, after changing its items
// RefreshItems. Nothing is raised: faults are logged.
// Threading: main thread.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host/code/type_name.h"
#include "host/engine/game_object.h"
#include "host/event.h"
#include "host/log/log.h"
#include "host/ui/button.h"
#include "host/ui/scroll_rect.h"
#include "ui/widgets/simple_dropdown_click_proxy.h"

namespace corvane::ui::widgets {

template <typename T>
class IDropdownItem {
 public:
  virtual void Bind(const T& data) = 0;
  virtual void SetSelected(bool selected) = 0;

 protected:
  ~IDropdownItem() = default;
};

template <typename T>
class SimpleDropdown : public host::engine::ComponentOf<SimpleDropdown<T>> {
  using Base = host::engine::ComponentOf<SimpleDropdown<T>>;

 public:
  using Data = std::shared_ptr<const std::vector<T>>;
  static constexpr int ExtraBufferCount = 2;
  static constexpr float DefaultItemHeight = 100;

  SimpleDropdown() = default;
  // Copies the settings, not the data, the views or the handlers.
  SimpleDropdown(const SimpleDropdown& other)
      : Base(other),
        selectedView(other.selectedView),
        panel(other.panel),
        content(other.content),
        scrollRect(other.scrollRect),
        itemPrefab(other.itemPrefab),
        itemHeight(other.itemHeight),
        selectFirstItemWhenSetData(other.selectFirstItemWhenSetData) {}

  // Core bindings.
  host::engine::Ref<host::engine::GameObject> selectedView;
  host::engine::Ref<host::engine::GameObject> panel;  // hidden at start
  // List bindings.
  host::engine::Ref<host::engine::RectTransform> content;
  host::engine::Ref<host::ui::ScrollRect> scrollRect;
  host::engine::Ref<host::engine::GameObject> itemPrefab;
  // Options. An item height below 1 counts as 1.
  float itemHeight = DefaultItemHeight;
  bool selectFirstItemWhenSetData = true;

  // Called with the chosen item, the handlers in the order they were attached.
  host::Event<const T&> OnSelect;

  // Keeps `data` (null: none), keeps the selection when it is still inside it (else item 0 with
  // selectFirstItemWhenSetData, or none) and rebuilds the list. Never calls OnSelect.
  void SetData(Data data) {
    PrepareBindings();
    RegisterSelectedViewClick();
    data_ = std::move(data);
    if (Count() == 0) {
      selected_index_ = -1;
    } else if (selected_index_ < 0 || selected_index_ >= Count()) {
      selected_index_ = selectFirstItemWhenSetData ? 0 : -1;
    }
    RefreshSelectedView();
    RebuildList();
  }

  // Selects `index` inside the data, calling OnSelect only when `notify`; any other index logs a
  // warning and changes nothing. Without data the selection is cleared.
  void SetSelectedIndex(int index, bool notify = false) {
    if (Count() > 0) {
      if (index >= 0 && index < Count()) {
        Select(index, notify);
      } else {
        host::log::Warning(fmt::format("SimpleDropdown selected index is out of range: {}", index));
      }
      return;
    }
    selected_index_ = -1;
    RefreshSelectedView();
    RefreshList(true);
  }
  int selectedIndex() const noexcept { return selected_index_; }

  void ShowPanel() {
    if (panel) panel->SetActive(true);
  }
  void HidePanel() {
    if (panel) panel->SetActive(false);
  }
  void Toggle() {
    if (panel) panel->SetActive(!panel->activeSelf());
  }
  bool IsPanelVisible() const { return panel && panel->activeSelf(); }

  // Rebinds the visible views to the current data; keeps their number and the content height.
  void RefreshItems() {
    PrepareBindings();
    RefreshList(true);
  }

  // The item views, in order; the data index the first one shows.
  const std::vector<host::engine::Ref<host::engine::GameObject>>& items() const noexcept {
    return items_;
  }
  int startIndex() const noexcept { return start_index_; }

 protected:
  // Called before the widget uses its settings.
  virtual void PrepareBindings() {}

  void Awake() override {
    PrepareBindings();
    RegisterSelectedViewClick();
    HidePanel();
    RefreshSelectedView();
    RefreshList(true);
  }

  void OnEnable() override {
    PrepareBindings();
    RegisterSelectedViewClick();
    HidePanel();
    RefreshSelectedView();
    RefreshList(true);
    if (Count() > 0 && BindingsComplete()) RegisterScrollListener();
  }

  void OnDisable() override {
    UnregisterSelectedViewClick();
    UnregisterScrollListener();
  }

 private:
  using GameObject = host::engine::GameObject;
  template <typename U>
  using Ref = host::engine::Ref<U>;

  int Count() const { return data_ ? static_cast<int>(data_->size()) : 0; }
  float Height() const { return itemHeight >= 1 ? itemHeight : 1; }  // NaN counts as 1 too

  void TakeScrollBindings() {
    if (!scrollRect && panel)
      scrollRect = panel->GetComponentInChildren<host::ui::ScrollRect>(true);
    if (!content && scrollRect) content = scrollRect->content;
  }
  bool BindingsComplete() {
    TakeScrollBindings();
    return content && scrollRect && scrollRect->viewport && itemPrefab;
  }
  bool CheckBindings() {
    if (BindingsComplete()) return true;
    host::log::Error("SimpleDropdown is not fully configured.");
    return false;
  }

  static IDropdownItem<T>* ItemOf(GameObject& view) {
    auto* item = view.GetComponent<IDropdownItem<T>>();
    if (!item)
      host::log::Error(view.name() + " is missing IDropdownItem<" +
                       std::string(host::code::ShortName(host::code::TypeName<T>())) + ">.");
    return item;
  }

  void DestroyItems() {
    for (auto& view : items_) host::engine::Object::Destroy(view.get());
    items_.clear();
  }

  void RebuildList() {
    const float h = Height();
    if (Count() > 0) {
      if (!CheckBindings()) return;
      const host::engine::RectTransform& viewport = *scrollRect->viewport;
      float height = viewport.rect().height;
      if (!(height > 0)) height = viewport.sizeDelta.y;
      if (!(height > 0)) height = h;
      const double fit = std::ceil(static_cast<double>(height) / h) + ExtraBufferCount;
      const int views = static_cast<int>(std::min<double>(Count(), std::max(1.0, fit)));
      if (static_cast<int>(items_.size()) != views) {
        DestroyItems();
        for (int k = 0; k < views; ++k) {
          GameObject* view = host::engine::Object::Instantiate(itemPrefab.get(), content.get());
          view->SetName(itemPrefab->name());
          items_.emplace_back(view);
        }
      }
      visible_count_ = views;
      content->SetSizeWithCurrentAnchors(1, h * static_cast<float>(Count()));
      RegisterScrollListener();
      RefreshList(true);
      return;
    }
    UnregisterScrollListener();
    visible_count_ = 0;
    if (content) content->SetSizeWithCurrentAnchors(1, 0);
    DestroyItems();
    RefreshList(true);
  }

  void RefreshList(bool force) {
    if (Count() == 0) {
      start_index_ = 0;
      for (auto& view : items_)
        if (view) view->SetActive(false);
      return;
    }
    if (!CheckBindings()) return;
    const float h = Height();
    const double last_first = std::max(0, Count() - static_cast<int>(items_.size()));
    double first = std::floor(static_cast<double>(content->anchoredPosition.y) / h);
    if (!(first >= 0)) first = 0;
    if (first > last_first) first = last_first;
    const int start = static_cast<int>(first);
    if (!force && start == start_index_) return;
    start_index_ = start;
    for (std::size_t k = 0; k < items_.size(); ++k) {
      GameObject* view = items_[k].get();
      if (!view) continue;
      const int index = start + static_cast<int>(k);
      if (index >= Count()) {
        view->SetActive(false);
        continue;
      }
      view->SetActive(true);
      if (host::engine::RectTransform* rt = view->rectTransform())
        rt->anchoredPosition = {0, -static_cast<float>(index) * h};
      BindView(*view, index);
    }
  }

  void BindView(GameObject& view, int index) {
    IDropdownItem<T>* item = ItemOf(view);
    if (!item) return;
    item->Bind((*data_)[index]);
    item->SetSelected(index == selected_index_);
    auto* proxy = view.GetComponent<SimpleDropdownClickProxy>();
    if (!proxy) proxy = view.AddComponent<SimpleDropdownClickProxy>();
    // A recycled view selects the item it shows now.
    proxy->SetClickHandler(MakeClickHandler([self = Ref<SimpleDropdown>(this), index] {
      if (self) self->Select(index, true);
    }));
  }

  // The view that shows `index`, when it is shown.
  GameObject* ViewShowing(int index) const {
    const int k = index - start_index_;
    if (index < 0 || k < 0 || k >= static_cast<int>(items_.size())) return nullptr;
    GameObject* view = items_[k].get();
    return view && view->activeSelf() ? view : nullptr;
  }

  void Select(int index, bool notify) {
    if (index < 0 || index >= Count()) return;
    const int old = selected_index_;
    selected_index_ = index;
    if (index != old) {
      if (GameObject* view = ViewShowing(old))
        if (auto* item = ItemOf(*view)) item->SetSelected(false);
      if (GameObject* view = ViewShowing(index))
        if (auto* item = ItemOf(*view)) item->SetSelected(true);
      RefreshSelectedView();
    }
    if (notify && !OnSelect.Empty()) {
      const Data data = data_;  // a handler may replace the data
      OnSelect.Invoke((*data)[index]);
    }
    HidePanel();
  }

  void RefreshSelectedView() {
    if (!selectedView) return;
    if (selected_index_ < 0 || selected_index_ >= Count()) {
      selectedView->SetActive(false);
      return;
    }
    selectedView->SetActive(true);
    if (IDropdownItem<T>* item = ItemOf(*selectedView)) {
      item->Bind((*data_)[selected_index_]);
      item->SetSelected(true);
    }
  }

  void RegisterSelectedViewClick() {
    UnregisterSelectedViewClick();
    if (!selectedView) return;
    if (auto* button = selectedView->GetComponent<host::ui::Button>()) {
      selected_view_button_ = button;
      button_token_ = button->onClick().Attach([self = Ref<SimpleDropdown>(this)] {
        if (self) self->Toggle();
      });
      return;
    }
    if (!toggle_handler_)
      toggle_handler_ = MakeClickHandler([self = Ref<SimpleDropdown>(this)] {
        if (self) self->Toggle();
      });
    auto* proxy = selectedView->GetComponent<SimpleDropdownClickProxy>();
    if (!proxy) proxy = selectedView->AddComponent<SimpleDropdownClickProxy>();
    proxy->SetClickHandler(toggle_handler_);
    selected_view_click_proxy_ = proxy;
  }

  void UnregisterSelectedViewClick() {
    if (selected_view_button_) selected_view_button_->onClick().Detach(button_token_);
    if (selected_view_click_proxy_) selected_view_click_proxy_->ClearClickHandler(toggle_handler_);
    selected_view_button_ = nullptr;
    selected_view_click_proxy_ = nullptr;
    button_token_ = 0;
  }

  void RegisterScrollListener() {
    if (scroll_token_ != 0 && registered_scroll_rect_ && registered_scroll_rect_ == scrollRect)
      return;
    UnregisterScrollListener();
    if (!scrollRect) return;
    registered_scroll_rect_ = scrollRect;
    scroll_token_ = scrollRect->onValueChanged().Attach(
        [self = Ref<SimpleDropdown>(this)](host::engine::Vector2) {
          if (self) self->RefreshList(false);
        });
  }

  void UnregisterScrollListener() {
    if (registered_scroll_rect_ && scroll_token_ != 0)
      registered_scroll_rect_->onValueChanged().Detach(scroll_token_);
    registered_scroll_rect_ = nullptr;
    scroll_token_ = 0;
  }

  Data data_;
  int selected_index_ = -1;
  std::vector<Ref<GameObject>> items_;
  int visible_count_ = 0;
  int start_index_ = 0;
  Ref<host::ui::Button> selected_view_button_;
  host::EventToken button_token_ = 0;
  Ref<SimpleDropdownClickProxy> selected_view_click_proxy_;
  ClickHandler toggle_handler_;
  Ref<host::ui::ScrollRect> registered_scroll_rect_;
  host::EventToken scroll_token_ = 0;
};

}  // namespace corvane::ui::widgets
