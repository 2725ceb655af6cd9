// The tab widget: one tab view per data item, all present at once, one of them selected. Tab
// views are copies of `itemPrefab` whose object carries a component implementing ITabItem<T>;
// clicks reach them through SimpleTabClickProxy. The data list is shared with the caller, not
// copied. Nothing is raised: faults are logged.
// Threading: main thread.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/code/type_name.h"
#include "host/engine/game_object.h"
#include "host/event.h"
#include "host/log/log.h"
#include "host/ui/picture.h"
#include "ui/widgets/simple_dropdown_click_proxy.h"

namespace corvane::ui::widgets {

template <typename T>
class ITabItem {
 public:
  virtual void Bind(const T& data) = 0;
  virtual void SetSelected(bool selected) = 0;

 protected:
  ~ITabItem() = default;
};

template <typename T>
class SimpleTab : public host::engine::ComponentOf<SimpleTab<T>> {
  using Base = host::engine::ComponentOf<SimpleTab<T>>;

 public:
  using Data = std::shared_ptr<const std::vector<T>>;

  SimpleTab() = default;
  // Copies the settings, not the data, the views or the handlers.
  SimpleTab(const SimpleTab& other)
      : Base(other),
        content(other.content),
        itemPrefab(other.itemPrefab),
        selectFirstItemWhenSetData(other.selectFirstItemWhenSetData) {}

  // Core bindings: the parent of the views (the widget's own rectangle when unset) and the
  // template copied once per item.
  host::engine::Ref<host::engine::RectTransform> content;
  host::engine::Ref<host::engine::GameObject> itemPrefab;
  // Options.
  bool selectFirstItemWhenSetData = true;

  // Called with the chosen item, the handlers in the order they were attached.
  host::Event<const T&> OnSelect;

  // Keeps `data` (null: none). With items: keeps the selection when still inside (else item 0
  // with selectFirstItemWhenSetData, or none), makes one view per item and binds them all.
  // Without: clears the selection and destroys every view. Never calls OnSelect.
  void SetData(Data data) {
    PrepareBindings();
    data_ = std::move(data);
    if (Count() == 0) {
      selected_index_ = -1;
      MatchViews(0);
      return;
    }
    if (selected_index_ < 0 || selected_index_ >= Count())
      selected_index_ = selectFirstItemWhenSetData ? 0 : -1;
    if (!CheckBindings()) return;
    MatchViews(Count());
    BindAll();
  }

  // -1 clears the selection without notice; an index inside the data selects it (OnSelect only
  // when `notify`); any other index logs a warning and changes nothing.
  void SetSelectedIndex(int index, bool notify = false) {
    if (Count() == 0) {
      selected_index_ = -1;
      return;
    }
    if (index == -1) {
      const int old = selected_index_;
      selected_index_ = -1;
      SetViewSelected(old, false);
    } else if (index >= 0 && index < Count()) {
      Select(index, notify);
    } else {
      host::log::Warning(fmt::format("SimpleTab selected index is out of range: {}", index));
    }
  }

  int GetSelectedIndex() const noexcept { return selected_index_; }

  bool TryGetSelectedData(T& data) const {
    if (selected_index_ >= 0 && selected_index_ < Count()) {
      data = (*data_)[selected_index_];
      return true;
    }
    data = T{};
    return false;
  }

  // With data and complete bindings: one view per item, each bound again.
  void RefreshItems() {
    if (Count() == 0 || !CheckBindings()) return;
    MatchViews(Count());
    BindAll();
  }

  // Adds a handler to OnSelect; the token removes that registration.
  host::EventToken RegisterClickHandler(std::function<void(const T&)> onClick) {
    return OnSelect.Attach(std::move(onClick));
  }
  void UnregisterClickHandler(host::EventToken token) { OnSelect.Detach(token); }

  const std::vector<host::engine::Ref<host::engine::GameObject>>& items() const noexcept {
    return items_;
  }

 protected:
  virtual void PrepareBindings() {
    if (!content) content = this->gameObject()->rectTransform();
  }
  void Awake() override { PrepareBindings(); }
  void OnEnable() override { PrepareBindings(); }

 private:
  using GameObject = host::engine::GameObject;
  template <typename U>
  using Ref = host::engine::Ref<U>;

  int Count() const { return data_ ? static_cast<int>(data_->size()) : 0; }

  bool CheckBindings() const {
    if (content && itemPrefab) return true;
    host::log::Error("SimpleTab is not fully configured.");
    return false;
  }

  static ITabItem<T>* ItemOf(GameObject& view) {
    auto* item = view.GetComponent<ITabItem<T>>();
    if (!item)
      host::log::Error(view.name() + " is missing ITabItem<" +
                       std::string(host::code::ShortName(host::code::TypeName<T>())) + ">.");
    return item;
  }

  void MatchViews(int n) {
    while (static_cast<int>(items_.size()) > n) {
      host::engine::Object::Destroy(items_.back().get());
      items_.pop_back();
    }
    while (static_cast<int>(items_.size()) < n && content && itemPrefab) {
      GameObject* view = host::engine::Object::Instantiate(itemPrefab.get(), content.get());
      view->SetName(itemPrefab->name());
      items_.emplace_back(view);
    }
  }

  void BindAll() {
    for (std::size_t k = 0; k < items_.size() && static_cast<int>(k) < Count(); ++k) {
      GameObject* view = items_[k].get();
      if (!view) continue;
      ITabItem<T>* item = ItemOf(*view);
      if (!item) continue;
      const int index = static_cast<int>(k);
      item->Bind((*data_)[index]);
      item->SetSelected(index == selected_index_);
      auto* proxy = view->GetComponent<SimpleTabClickProxy>();
      if (!proxy) proxy = view->AddComponent<SimpleTabClickProxy>();
      proxy->SetClickHandler(MakeClickHandler([self = Ref<SimpleTab>(this), index] {
        if (self) self->Select(index, true);
      }));
    }
  }

  void SetViewSelected(int index, bool selected) {
    if (index < 0 || index >= static_cast<int>(items_.size())) return;
    if (GameObject* view = items_[index].get())
      if (ITabItem<T>* item = ItemOf(*view)) item->SetSelected(selected);
  }

  void Select(int index, bool notify) {
    if (index < 0 || index >= Count()) return;
    if (index != selected_index_) {
      const int old = selected_index_;
      selected_index_ = index;
      SetViewSelected(old, false);
      SetViewSelected(index, true);
    }
    if (notify && !OnSelect.Empty()) {
      const Data data = data_;  // a handler may replace the data
      OnSelect.Invoke((*data)[index]);
    }
  }

  Data data_;
  int selected_index_ = -1;
  std::vector<Ref<GameObject>> items_;
};

struct TabData {
  std::string Name;
  std::shared_ptr<const host::ui::Sprite> Icon;  // may be null
};

class DefaultTab : public host::engine::ComponentOf<DefaultTab, SimpleTab<TabData>> {
 public:
  DefaultTab() = default;
  DefaultTab(const DefaultTab& other) : ComponentOf(other) {}
};

extern template class SimpleTab<TabData>;

}  // namespace corvane::ui::widgets
