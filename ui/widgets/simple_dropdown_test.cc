/*
 * Drives a DefaultDropdown the way a player and calling code would: data goes in, the content
 * moves or a pointer click is sent, and then the item views, the selection and the panel are read
 * back. The fixture builds a new object tree for each test, wires it to the widget and records the
 * names that OnSelect reports. The test item views store what was bound to them, so a check only
 * reads plain fields. A scroll takes effect only with the panel shown, the widget enabled and a
 * frame run afterwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/engine/game_object.h"
#include "host/ui/button.h"
#include "host/ui/pointer_click.h"
#include "host/ui/scroll_rect.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"
#include "ui/widgets/default_dropdown.h"

namespace corvane::ui::widgets {
namespace {

using host::engine::GameObject;
using host::engine::RectTransform;
using host::ui::ExecutePointerClick;
using host::ui::ScrollRect;

// An item view that remembers what it shows.
class TestItem : public host::engine::ComponentOf<TestItem>, public IDropdownItem<DropdownData> {
 public:
  // Counts the calls as well as keeping the name, so a test can tell a view that was left alone
  // from one that was bound again to the same item.
  void Bind(const DropdownData& data) override {
    name = data.Name;
    ++binds;
  }
  void SetSelected(bool value) override { selected = value; }
  std::string name;
  int binds = 0;
  bool selected = false;
};

// Makes a list named item0, item1 and so on, so a view's name gives its index away. The list is
// returned non-const so that a test can change an entry after handing it over.
std::shared_ptr<std::vector<DropdownData>> Items(int count) {
  auto data = std::make_shared<std::vector<DropdownData>>();
  for (int i = 0; i < count; ++i) data->push_back({"item" + std::to_string(i), nullptr});
  return data;
}

class DropdownTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    root = GameObject::CreateUI("Dropdown");
    selected = GameObject::CreateUI("SelectedView", root->transform());
    // The selected view implements the same item interface as the list views, which lets a test
    // read the chosen item's name from it.
    selected->AddComponent<TestItem>();
    panel = GameObject::CreateUI("Panel", root->transform());
    scroll = panel->AddComponent<ScrollRect>();
    viewport = GameObject::CreateUI("Viewport", panel->transform())->rectTransform();
    // The height of 450 matters: the tests leave the item height at 100 unless they set it, which
    // gives 7 views for a long list.
    viewport->sizeDelta = {300, 450};
    content = GameObject::CreateUI("Content", viewport)->rectTransform();
    scroll->viewport = viewport;
    scroll->content = content;
    prefab = GameObject::CreateTemplate("Item", true);
    prefab->AddComponent<TestItem>();

    // As a scene loads: the settings are in place before the widget wakes.
    root->SetActive(false);
    dropdown = root->AddComponent<DefaultDropdown>();
    dropdown->selectedView = selected;
    dropdown->panel = panel;
    dropdown->scrollRect = scroll;
    dropdown->content = content;
    dropdown->itemPrefab = prefab;
    root->SetActive(true);
    // Each notification adds a name, so the size of `chosen` shows how often OnSelect ran and an
    // empty list proves silence.
    dropdown->OnSelect.Attach([this](const DropdownData& d) { chosen.push_back(d.Name); });
  }

  // The views in order; only the shown ones.
  std::vector<TestItem*> Shown() const {
    // Asks for each view's own active flag, not whether its parents are active, so the views still
    // count while the panel is hidden.
    std::vector<TestItem*> out;
    for (const auto& view : dropdown->items())
      if (view && view->activeSelf()) out.push_back(view->GetComponent<TestItem>());
    return out;
  }
  // Returns null when the item is scrolled out. The result names a view, not an item: after a
  // later scroll the same pointer may show something else.
  TestItem* ViewShowing(const std::string& name) const {
    for (TestItem* item : Shown())
      if (item->name == name) return item;
    return nullptr;
  }
  void ScrollTo(float y) {
    // A larger y moves further down the list. The frame has to run before the checks, since the
    // widget learns of the move through the scroll rectangle's change event.
    content->anchoredPosition = {0, y};
    testing::RunFrames(1);
  }

  // Plain pointers to objects made in SetUp; the fixture does not delete them.
  GameObject* root = nullptr;
  GameObject* selected = nullptr;
  GameObject* panel = nullptr;
  ScrollRect* scroll = nullptr;
  RectTransform* viewport = nullptr;
  RectTransform* content = nullptr;
  GameObject* prefab = nullptr;
  DefaultDropdown* dropdown = nullptr;
  std::vector<std::string> chosen;
};

// A long list must cost only as many views as fit the viewport, with the same views bound to other
// items as the content moves.
TEST_F(DropdownTest, TenThousandItemsUseAViewportOfViews) {
  EXPECT_FALSE(dropdown->IsPanelVisible());  // hidden when created
  dropdown->SetData(Items(10000));
  ASSERT_EQ(dropdown->items().size(), 7u);  // ceil(450 / 100) + 2
  // The content is as tall as the whole list, 10000 items of 100 each, although only seven views
  // exist.
  EXPECT_FLOAT_EQ(content->rect().height, 1000000);
  EXPECT_EQ(dropdown->selectedIndex(), 0);
  EXPECT_EQ(selected->GetComponent<TestItem>()->name, "item0");
  EXPECT_TRUE(selected->activeSelf());
  auto shown = Shown();
  ASSERT_EQ(shown.size(), 7u);
  EXPECT_EQ(shown[0]->name, "item0");
  EXPECT_TRUE(shown[0]->selected);
  EXPECT_FALSE(shown[1]->selected);
  EXPECT_TRUE(chosen.empty());  // SetData never notifies

  dropdown->ShowPanel();
  ScrollTo(250);
  // 250 / 100 rounds down to 2, so the seven views show items 2 to 8 and the first one sits at -2
  // * 100.
  EXPECT_EQ(dropdown->startIndex(), 2);
  shown = Shown();
  EXPECT_EQ(shown[0]->name, "item2");
  EXPECT_EQ(dropdown->items()[0]->rectTransform()->anchoredPosition,
            (host::engine::Vector2{0, -200}));
  EXPECT_EQ(shown[6]->name, "item8");
  // The selection is still item 0, which is now out of view, so the view that showed it must have
  // dropped its mark.
  EXPECT_FALSE(shown[0]->selected);

  // Within the same first item nothing is bound again.
  int binds = 0;
  for (TestItem* item : shown) binds += item->binds;
  // 299 / 100 still rounds down to 2, so the sum of the bind counts must not move.
  ScrollTo(299);
  int binds_after = 0;
  for (TestItem* item : Shown()) binds_after += item->binds;
  EXPECT_EQ(binds_after, binds);

  // Past the end the first item stops at count - views.
  ScrollTo(5e6f);
  // 10000 - 7 = 9993, which keeps all seven views on real items, the last one on item9999.
  EXPECT_EQ(dropdown->startIndex(), 9993);
  EXPECT_EQ(Shown().back()->name, "item9999");
  ScrollTo(-500);
  // A negative offset is held at the first item.
  EXPECT_EQ(dropdown->startIndex(), 0);
}

// The view count is the smaller of the item count and what the viewport needs, and heights below 1
// count as 1. For a viewport of 450 and an item height of 0.5 that is 450 / 1 + 2 = 452 views for
// 1000 items, but 10 for 10 items. A viewport without height still gets 3 views.
TEST_F(DropdownTest, ViewCountFollowsDataAndViewport) {
  struct Case {
    float viewport_height;
    float item_height;
    int count;
    std::size_t views;
  } cases[] = {
      {450, 100, 1000, 7}, {450, 100, 3, 3},       {0, 100, 3, 3},  {0, 100, 10, 3},
      {450, 0.5f, 10, 10}, {450, 0.5f, 1000, 452}, {99, 100, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.viewport_height << " " << c.item_height << " " << c.count);
    // The sizes change before SetData because that call is what works out the views and the
    // content height again.
    viewport->sizeDelta = {300, c.viewport_height};
    dropdown->itemHeight = c.item_height;
    dropdown->SetData(Items(c.count));
    EXPECT_EQ(dropdown->items().size(), c.views);
    EXPECT_FLOAT_EQ(content->rect().height,
                    std::max(c.item_height, 1.0f) * static_cast<float>(c.count));
  }
  // Three items never scroll past the first.
  dropdown->itemHeight = 100;
  viewport->sizeDelta = {300, 450};
  dropdown->SetData(Items(3));
  ScrollTo(250);
  // With three items and three views the last allowed first item is 3 - 3 = 0, although 250 / 100
  // would give 2.
  EXPECT_EQ(dropdown->startIndex(), 0);
  EXPECT_EQ(Shown().size(), 3u);
}

// An index still inside the new list is kept whatever the option says. Index 7 in a list of 5
// falls to 0 or to -1 depending on selectFirstItemWhenSetData, and an empty list gives -1 even
// with the option on.
TEST_F(DropdownTest, SelectionSurvivesSetDataWhileInside) {
  struct Case {
    int before;
    bool select_first;
    int count;
    int after;
  } cases[] = {
      {7, true, 5, 0}, {7, false, 5, -1}, {2, true, 5, 2}, {2, false, 5, 2}, {2, true, 0, -1}};
  for (const Case& c : cases) {
    // Puts the option back on and loads ten items, so each case starts from a list in which its
    // `before` index is valid.
    dropdown->selectFirstItemWhenSetData = true;
    dropdown->SetData(Items(10));
    dropdown->SetSelectedIndex(c.before);
    dropdown->selectFirstItemWhenSetData = c.select_first;
    dropdown->SetData(Items(c.count));
    EXPECT_EQ(dropdown->selectedIndex(), c.after) << c.before << " " << c.select_first;
    EXPECT_EQ(selected->activeSelf(), c.after >= 0);
  }
  EXPECT_TRUE(chosen.empty());
}

TEST_F(DropdownTest, ClickingAnItemSelectsNotifiesAndHidesThePanel) {
  dropdown->SetData(Items(10000));
  dropdown->ShowPanel();  // a hidden list does not scroll
  ScrollTo(1000);         // items 10..16
  TestItem* view = ViewShowing("item12");
  ASSERT_NE(view, nullptr);
  // The click goes to the view, not to an index, so the widget must work out item 12 from what
  // that view shows.
  ExecutePointerClick(view->gameObject());
  EXPECT_EQ(chosen, std::vector<std::string>{"item12"});
  EXPECT_EQ(dropdown->selectedIndex(), 12);
  EXPECT_TRUE(view->selected);
  EXPECT_EQ(selected->GetComponent<TestItem>()->name, "item12");
  EXPECT_FALSE(dropdown->IsPanelVisible());

  // The already selected item notifies again.
  dropdown->ShowPanel();
  // The view can be reused here because the content has not moved, so it still shows item12.
  ExecutePointerClick(view->gameObject());
  EXPECT_EQ(chosen, (std::vector<std::string>{"item12", "item12"}));
  EXPECT_FALSE(dropdown->IsPanelVisible());

  // A recycled view selects what it shows now.
  dropdown->ShowPanel();
  ScrollTo(3000);
  GameObject* same_view = view->gameObject();
  // At 3000 the first item is 30, so the view has been given another item. The name is saved
  // before the click to compare with what OnSelect reports.
  const std::string now = view->name;
  EXPECT_NE(now, "item12");
  EXPECT_FALSE(view->selected);
  ExecutePointerClick(same_view);
  EXPECT_EQ(chosen.back(), now);

  // Scrolling back shows item 12 unselected.
  dropdown->ShowPanel();
  ScrollTo(1000);
  // The click above moved the selection elsewhere, so binding item 12 again must set its mark from
  // the current selection and not from an earlier state.
  EXPECT_FALSE(ViewShowing("item12")->selected);
}

// SetSelectedIndex is silent by default but still updates the marks and hides the panel; only the
// second argument makes it call OnSelect.
TEST_F(DropdownTest, SelectionByCodeNotifiesOnlyWhenAsked) {
  dropdown->SetData(Items(20));
  dropdown->ShowPanel();
  dropdown->SetSelectedIndex(3);
  EXPECT_EQ(dropdown->selectedIndex(), 3);
  EXPECT_TRUE(chosen.empty());
  EXPECT_TRUE(ViewShowing("item3")->selected);
  EXPECT_FALSE(ViewShowing("item0")->selected);
  EXPECT_FALSE(dropdown->IsPanelVisible());  // selecting hides the panel
  dropdown->SetSelectedIndex(4, true);
  EXPECT_EQ(chosen, std::vector<std::string>{"item4"});

  testing::LogCapture log;
  // The valid range is 0 to 19, so 20 is the first index past the end. With data present -1 is
  // refused too and does not clear the selection, and asking for a notice brings none.
  for (int bad : {-1, 20, 100}) dropdown->SetSelectedIndex(bad, true);
  EXPECT_EQ(dropdown->selectedIndex(), 4);
  EXPECT_TRUE(log.Contains("SimpleDropdown selected index is out of range: -1"));
  EXPECT_TRUE(log.Contains("SimpleDropdown selected index is out of range: 20"));
  EXPECT_EQ(chosen.size(), 1u);

  // Without data the selection is cleared and the selected view hidden.
  dropdown->SetData(nullptr);
  dropdown->SetSelectedIndex(-1);
  EXPECT_EQ(dropdown->selectedIndex(), -1);
  EXPECT_FALSE(selected->activeSelf());
  EXPECT_TRUE(dropdown->items().empty());
  EXPECT_FLOAT_EQ(content->rect().height, 0);
}

TEST_F(DropdownTest, SelectedViewTogglesThePanelThroughItsRelayOrItsButton) {
  dropdown->SetData(Items(5));
  ExecutePointerClick(selected);
  EXPECT_TRUE(dropdown->IsPanelVisible());
  ExecutePointerClick(selected);
  EXPECT_FALSE(dropdown->IsPanelVisible());

  // Registering again never subscribes twice.
  dropdown->SetData(Items(5));
  ExecutePointerClick(selected);
  // One click must show the panel. With two subscriptions it would toggle twice and leave the
  // panel hidden.
  EXPECT_TRUE(dropdown->IsPanelVisible());

  // A selected view with a button toggles through the button.
  GameObject* with_button = GameObject::CreateUI("ButtonView", root->transform());
  with_button->AddComponent<TestItem>();
  auto* button = with_button->AddComponent<host::ui::Button>();
  dropdown->selectedView = with_button;
  dropdown->SetData(Items(5));
  // A view with a button needs no relay, so none is added to it; two routes would toggle twice for
  // one click.
  EXPECT_FALSE(with_button->GetComponent<SimpleDropdownClickProxy>());
  button->Click();
  // The panel was still shown from the relay click above, so the first button click hides it and
  // the second shows it.
  EXPECT_FALSE(dropdown->IsPanelVisible());
  button->Click();
  EXPECT_TRUE(dropdown->IsPanelVisible());
  // The old view's relay no longer toggles.
  EXPECT_EQ(selected->GetComponent<SimpleDropdownClickProxy>()->clickHandler(), nullptr);
  // A single listener on the button, the toggle itself.
  EXPECT_EQ(button->onClick().Count(), 1u);
}

// Covers a change inside the shared list, which shows after RefreshItems, and new lists whose
// length changes the number of views.
TEST_F(DropdownTest, DataChangesRebindOrRebuild) {
  auto data = Items(100);
  dropdown->SetData(data);
  (*data)[1].Name = "renamed";
  dropdown->RefreshItems();
  EXPECT_EQ(Shown()[1]->name, "renamed");

  // Goes from 7 views down to 2 and back up to 7, so views are both destroyed and created before
  // the next frame.
  dropdown->SetData(Items(2));
  EXPECT_EQ(dropdown->items().size(), 2u);
  dropdown->SetData(Items(10000));
  EXPECT_EQ(dropdown->items().size(), 7u);
  testing::RunFrames(1);  // the destroyed views go at the end of the frame
  EXPECT_EQ(content->transform()->childCount(), 7);
}

TEST_F(DropdownTest, DisableAndEnableKeepScrolling) {
  dropdown->SetData(Items(1000));
  dropdown->ShowPanel();
  dropdown->SetEnabled(false);
  // Disabling takes the widget's listener off the scroll rectangle, and enabling must add exactly
  // one back, or later scrolls would be handled twice or not at all.
  EXPECT_EQ(scroll->onValueChanged().Count(), 0u);
  ScrollTo(500);
  EXPECT_EQ(dropdown->startIndex(), 0);  // not listening
  dropdown->SetEnabled(true);
  EXPECT_EQ(scroll->onValueChanged().Count(), 1u);
  // The content was moved to 500 while nothing listened; enabling reads that position, and 500 /
  // 100 = 5.
  EXPECT_EQ(dropdown->startIndex(), 5);      // enabling refreshes
  EXPECT_FALSE(dropdown->IsPanelVisible());  // and hides the panel
  dropdown->ShowPanel();
  ScrollTo(900);
  EXPECT_EQ(dropdown->startIndex(), 9);
}

TEST_F(DropdownTest, MissingBindingsAndInterfacesAreLogged) {
  testing::LogCapture log;
  dropdown->itemPrefab = nullptr;
  // Without a prefab there is nothing to copy, so the call logs the fault and leaves the widget
  // without views.
  dropdown->SetData(Items(5));
  EXPECT_TRUE(log.Contains("SimpleDropdown is not fully configured."));
  EXPECT_TRUE(dropdown->items().empty());

  GameObject* bare = GameObject::CreateTemplate("Bare", true);
  dropdown->itemPrefab = bare;
  // Drops the earlier messages, so the count below covers this SetData alone.
  log.Clear();
  dropdown->SetData(Items(5));
  EXPECT_EQ(dropdown->items().size(), 5u);
  // One message for each of the five views. They are created all the same, but without the item
  // interface they get no click relay.
  EXPECT_EQ(log.Count("Bare is missing IDropdownItem<DropdownData>."), 5u);
  EXPECT_FALSE(dropdown->items()[0]->GetComponent<SimpleDropdownClickProxy>());
}

// With usePresetPrefabs only the panel and the item prefab are given. The scroll rectangle and the
// content are found through the panel, and the selected view is created under the widget's own
// object.
TEST_F(DropdownTest, PresetPrefabsCompleteTheBindings) {
  GameObject* other = GameObject::CreateUI("Other");
  auto* preset = other->AddComponent<DefaultDropdown>();
  preset->usePresetPrefabs = true;
  preset->panel = panel;
  preset->itemPrefab = prefab;
  preset->SetData(Items(3));
  EXPECT_EQ(preset->scrollRect.get(), scroll);
  EXPECT_EQ(preset->content.get(), content);
  ASSERT_TRUE(preset->selectedView);
  EXPECT_EQ(preset->selectedView->name(), "Selected");
  EXPECT_EQ(preset->selectedView->transform()->parent(), other->transform());
  EXPECT_EQ(preset->selectedView->GetComponent<TestItem>()->name, "item0");

  // Without a parent no instance is made. The last argument decides whether the new object is
  // active, and the copy keeps the prefab's name.
  EXPECT_EQ(DefaultDropdown::CreateBindingInstance(nullptr, prefab, true), nullptr);
  GameObject* hidden = DefaultDropdown::CreateBindingInstance(root->transform(), prefab, false);
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(hidden->name(), "Item");
  EXPECT_FALSE(hidden->activeSelf());
}

TEST_F(DropdownTest, ClickProxyClearsOnlyItsOwnHandler) {
  auto* proxy = GameObject::CreateUI("x")->AddComponent<SimpleDropdownClickProxy>();
  int a = 0, b = 0;
  ClickHandler first = MakeClickHandler([&] { ++a; });
  ClickHandler second = MakeClickHandler([&] { ++b; });
  proxy->SetClickHandler(first);
  proxy->SetClickHandler(second);
  // `first` has already been replaced, so the identities differ and `second` stays in place.
  proxy->ClearClickHandler(first);
  ExecutePointerClick(proxy->gameObject());
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  proxy->ClearClickHandler(second);
  // The proxy holds no handler now, so the click is ignored and `b` stays at 1.
  ExecutePointerClick(proxy->gameObject());
  EXPECT_EQ(b, 1);
}

}  // namespace
}  // namespace corvane::ui::widgets
