/*
 * Checks the tab widget through its public calls and through real pointer clicks on its views.
 * Each test starts with an active strip whose tab has a prefab and two recording handlers but no
 * data, so SetData comes first. The views store their last name and mark, while `chosen` collects
 * what the handlers received, in order; together they show whether a change was visible, announced
 * or both.
 */
#include "ui/widgets/simple_tab.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/engine/game_object.h"
#include "host/ui/pointer_click.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"

namespace corvane::ui::widgets {
namespace {

using host::engine::GameObject;
using host::ui::ExecutePointerClick;

class TestTab : public host::engine::ComponentOf<TestTab>, public ITabItem<TabData> {
 public:
  void Bind(const TabData& data) override { name = data.Name; }
  void SetSelected(bool value) override { selected = value; }
  std::string name;
  bool selected = false;
};

std::shared_ptr<std::vector<TabData>> Tabs(int count) {
  auto data = std::make_shared<std::vector<TabData>>();
  for (int i = 0; i < count; ++i) data->push_back({"tab" + std::to_string(i), nullptr});
  return data;
}

class TabTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    prefab = GameObject::CreateTemplate("Tab", true);
    prefab->AddComponent<TestTab>();
    strip = GameObject::CreateUI("Strip");
    tab = strip->AddComponent<DefaultTab>();  // the content is its own rectangle
    tab->itemPrefab = prefab;
    // The prefixes a and b make the order of the two handlers visible in `chosen`.
    tab->RegisterClickHandler([this](const TabData& d) { chosen.push_back("a:" + d.Name); });
    tab->RegisterClickHandler([this](const TabData& d) { chosen.push_back("b:" + d.Name); });
  }
  // `k` must be below the current view count, and the pointer is good only until a SetData call
  // drops that view.
  TestTab* View(int k) const { return tab->items()[k]->GetComponent<TestTab>(); }

  GameObject* prefab = nullptr;
  GameObject* strip = nullptr;
  DefaultTab* tab = nullptr;
  std::vector<std::string> chosen;
};

TEST_F(TabTest, ViewsMatchTheItems) {
  struct Case {
    int count;
    std::size_t views;
  } cases[] = {{8, 8}, {5, 5}, {10, 10}, {0, 0}, {3, 3}};
  // Holds the addresses from the first case, to show that shrinking from 8 to 5 keeps the same
  // objects.
  std::vector<GameObject*> first_views;
  for (const Case& c : cases) {
    tab->SetData(Tabs(c.count));
    ASSERT_EQ(tab->items().size(), c.views) << c.count;
    for (std::size_t k = 0; k < c.views; ++k) {
      EXPECT_EQ(View(static_cast<int>(k))->name, "tab" + std::to_string(k));
      EXPECT_EQ(tab->items()[k]->transform()->parent(), strip->transform());
      EXPECT_EQ(tab->items()[k]->name(), "Tab");
    }
    if (c.count == 8) {
      for (int k = 0; k < 5; ++k) first_views.push_back(tab->items()[k].get());
    } else if (c.count == 5) {  // the surviving views are kept, in order
      // Surplus views are taken from the back of the list, so the first five are untouched.
      for (int k = 0; k < 5; ++k) EXPECT_EQ(tab->items()[k].get(), first_views[k]);
    }
    // Destroyed views leave the parent at the end of the frame, so the children are counted only
    // after one has run.
    testing::RunFrames(1);
    EXPECT_EQ(strip->transform()->childCount(), static_cast<int>(c.views));
  }
  EXPECT_TRUE(chosen.empty());
}

TEST_F(TabTest, SelectionRules) {
  tab->SetData(Tabs(5));
  EXPECT_EQ(tab->GetSelectedIndex(), 0);
  TabData data;
  ASSERT_TRUE(tab->TryGetSelectedData(data));
  EXPECT_EQ(data.Name, "tab0");
  EXPECT_TRUE(View(0)->selected);

  tab->SetSelectedIndex(3);
  EXPECT_TRUE(chosen.empty());
  // The old view loses its mark and the new one gains it even though no handler is called.
  EXPECT_FALSE(View(0)->selected);
  EXPECT_TRUE(View(3)->selected);
  tab->SetSelectedIndex(2, true);
  EXPECT_EQ(chosen, (std::vector<std::string>{"a:tab2", "b:tab2"}));

  // -1 clears silently; out of range warns and changes nothing.
  tab->SetSelectedIndex(-1, true);
  EXPECT_EQ(tab->GetSelectedIndex(), -1);
  EXPECT_FALSE(View(2)->selected);
  EXPECT_FALSE(tab->TryGetSelectedData(data));
  // On failure the output is reset to an empty item, so the earlier tab0 does not linger.
  EXPECT_EQ(data.Name, "");
  testing::LogCapture log;
  tab->SetSelectedIndex(1);
  tab->SetSelectedIndex(5, true);
  EXPECT_TRUE(log.Contains("SimpleTab selected index is out of range: 5"));
  EXPECT_EQ(tab->GetSelectedIndex(), 1);
  EXPECT_EQ(chosen.size(), 2u);

  // A selection past the new end falls to 0, or to none.
  tab->SetSelectedIndex(4);
  tab->SetData(Tabs(3));
  // Index 4 does not exist among three items, so the option picks 0. Below, index 2 is just past a
  // list of two and the option is off, which gives -1.
  EXPECT_EQ(tab->GetSelectedIndex(), 0);
  tab->SetSelectedIndex(2);
  tab->selectFirstItemWhenSetData = false;
  tab->SetData(Tabs(2));
  EXPECT_EQ(tab->GetSelectedIndex(), -1);
  tab->SetData(nullptr);
  // Without data any index just leaves the selection at -1, with no range warning.
  tab->SetSelectedIndex(1);
  EXPECT_EQ(tab->GetSelectedIndex(), -1);
}

TEST_F(TabTest, ClicksNotifyEveryHandlerEvenForTheSelectedTab) {
  tab->SetData(Tabs(4));
  ExecutePointerClick(tab->items()[2].get());
  EXPECT_EQ(tab->GetSelectedIndex(), 2);
  // The second click changes no marks, as tab 2 is already selected, but the handlers still run.
  ExecutePointerClick(tab->items()[2].get());
  EXPECT_EQ(chosen, (std::vector<std::string>{"a:tab2", "b:tab2", "a:tab2", "b:tab2"}));

  // Unregistering removes that registration only; setting the field replaces them all.
  chosen.clear();
  const auto token = tab->RegisterClickHandler([this](const TabData&) { chosen.push_back("c"); });
  tab->UnregisterClickHandler(token);
  tab->UnregisterClickHandler(token);  // no longer registered: nothing
  // No "c" may appear: its registration is gone, and the second removal did not touch the others.
  ExecutePointerClick(tab->items()[1].get());
  EXPECT_EQ(chosen, (std::vector<std::string>{"a:tab1", "b:tab1"}));
  chosen.clear();
  tab->OnSelect.Clear();
  tab->OnSelect.Attach([this](const TabData& d) { chosen.push_back("only:" + d.Name); });
  ExecutePointerClick(tab->items()[3].get());
  EXPECT_EQ(chosen, std::vector<std::string>{"only:tab3"});
}

TEST_F(TabTest, MissingBindingsAndInterfaces) {
  testing::LogCapture log;
  tab->itemPrefab = nullptr;
  tab->SetData(Tabs(0));  // no data: destroys without a check
  // An empty list returns before the bindings are checked, so even a tab without a prefab logs
  // nothing.
  EXPECT_FALSE(log.Contains("SimpleTab is not fully configured."));
  tab->SetData(Tabs(3));
  EXPECT_TRUE(log.Contains("SimpleTab is not fully configured."));
  EXPECT_TRUE(tab->items().empty());

  // A plain (non-UI) object has no rectangle to hold the views.
  auto* plain = GameObject::Create("Plain")->AddComponent<DefaultTab>();
  plain->itemPrefab = prefab;
  log.Clear();
  plain->SetData(Tabs(2));
  EXPECT_TRUE(log.Contains("SimpleTab is not fully configured."));

  GameObject* bare = GameObject::CreateTemplate("Bare", true);
  tab->itemPrefab = bare;
  log.Clear();
  tab->SetData(Tabs(2));
  // Each view is created and then fails the interface lookup while binding, which gives one
  // message per view. Binding skips such a view before it adds the click proxy.
  EXPECT_EQ(log.Count("Bare is missing ITabItem<TabData>."), 2u);
  EXPECT_FALSE(tab->items()[0]->GetComponent<SimpleTabClickProxy>());
}

}  // namespace
}  // namespace corvane::ui::widgets
