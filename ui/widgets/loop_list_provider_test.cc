#include "ui/widgets/loop_list_provider.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/engine/game_object.h"
#include "host/ui/loop_scroll_rect.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"

namespace corvane::ui::widgets {
namespace {

using host::engine::GameObject;
using host::engine::Transform;

class LoopListTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    item = GameObject::CreateTemplate("Row", true);
    item->rectTransform()->sizeDelta = {300, 50};
    content = GameObject::CreateUI("Content")->transform();
    recycle = GameObject::CreateUI("Recycle")->transform();
  }
  GameObject* item = nullptr;
  Transform* content = nullptr;
  Transform* recycle = nullptr;
  std::vector<std::string> events;
};

TEST_F(LoopListTest, ReturnedItemsAreReusedBeforeNewCopies) {
  LoopListProvider provider(
      item, recycle, content,
      [&](Transform*, int i) { events.push_back("data" + std::to_string(i)); },
      [&](Transform* t) {
        // Called after the item is pooled: it already waits under the recycle root.
        events.push_back(t->parent() == recycle && !t->gameObject()->activeSelf() ? "recycled"
                                                                                  : "early");
      });
  GameObject* first = provider.GetObject(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->transform()->parent(), content);
  EXPECT_TRUE(first->activeSelf());
  provider.ReturnObject(first->transform());
  EXPECT_EQ(provider.pooledCount(), 1u);
  GameObject* again = provider.GetObject(5);
  EXPECT_EQ(again, first);
  EXPECT_TRUE(again->activeSelf());
  EXPECT_EQ(again->transform()->parent(), content);
  EXPECT_NE(provider.GetObject(1), first);  // the pool is empty: a new copy
  provider.ProvideData(again->transform(), 3);
  EXPECT_EQ(events, (std::vector<std::string>{"recycled", "data3"}));

  // Without callbacks, and once destroyed, nothing is called and nothing made.
  LoopListProvider bare(item, recycle, content);
  bare.ProvideData(again->transform(), 1);
  bare.ReturnObject(again->transform());
  bare.Destroy();
  EXPECT_EQ(bare.pooledCount(), 0u);
  EXPECT_TRUE(again->IsAlive());  // pooled items are not destroyed
  EXPECT_EQ(bare.GetObject(0), nullptr);
  provider.Destroy();
  provider.ProvideData(again->transform(), 4);
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(LoopListTest, AScrollListOverAThousandRowsShowsOnlyWhatFits) {
  auto* list = GameObject::CreateUI("List")->AddComponent<host::ui::LoopScrollRect>();
  auto* viewport = GameObject::CreateUI("Viewport", list->transform())->rectTransform();
  viewport->sizeDelta = {300, 200};
  auto* list_content = GameObject::CreateUI("Content", viewport)->rectTransform();
  list->viewport = viewport;
  list->content = list_content;
  std::vector<int> filled;
  int recycled = 0;
  LoopListUtil::InitProvider(
      list, item, [&](Transform*, int i) { filled.push_back(i); }, [&](Transform*) { ++recycled; });
  ASSERT_NE(list->prefabSource, nullptr);
  EXPECT_EQ(static_cast<void*>(dynamic_cast<LoopListProvider*>(list->prefabSource.get())),
            static_cast<void*>(dynamic_cast<LoopListProvider*>(list->dataSource.get())));

  list->totalCount = 1000;
  list->RefillCells();
  EXPECT_EQ(list->shownCount(), 4);  // 200 / 50
  EXPECT_EQ(filled, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_FLOAT_EQ(list_content->rect().height, 50000);

  filled.clear();
  list_content->anchoredPosition = {0, 120};  // rows 2..6 in view
  testing::RunFrames(1);
  EXPECT_EQ(list->firstShownIndex(), 2);
  EXPECT_EQ(list->shownCount(), 5);
  EXPECT_EQ(recycled, 2);
  EXPECT_EQ(filled, (std::vector<int>{4, 5, 6}));
  // The two rows scrolled out were taken again before a fifth copy was made.
  EXPECT_EQ(viewport->transform()->childCount(), 1);  // the content only
  EXPECT_EQ(list_content->transform()->childCount(), 5);

  // Rows scrolled out are reused: a far jump makes no new copies beyond what fits.
  list_content->anchoredPosition = {0, 40000};
  testing::RunFrames(1);
  EXPECT_EQ(list->firstShownIndex(), 800);
  EXPECT_EQ(list_content->transform()->childCount(), 4);
  EXPECT_EQ(viewport->transform()->childCount(), 2);  // one row waits in the pool
  EXPECT_EQ(filled.back(), 803);
}

}  // namespace
}  // namespace corvane::ui::widgets
