/*
 * Checks the pool's order, limit and ownership rules, then how a nested text picks its table. The
 * pool and the base table are shared by the whole process, so the fixture clears the one around
 * each test and puts the other back to a fixed name afterwards. The tests keep their own pointers
 * to the variables they give back, which lets them compare identity later.
 */
#include "ui/localization/string_reference_object_pool.h"

#include <gtest/gtest.h>

#include "host/l10n/localized_string.h"
#include "ui/localization/localization_util.h"
#include "ui/localization/localized_list_variable.h"
#include "ui/localization/localized_string_type.h"

namespace corvane::ui::localization {
namespace {

using namespace host::l10n;

class StringReferenceObjectPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { pool().ResetForTest(); }
  void TearDown() override {
    pool().ResetForTest();
    LocalizationUtil::BaseTable() = "common_text";
  }
  static StringReferenceObjectPool& pool() { return StringReferenceObjectPool::Ins(); }
};

TEST_F(StringReferenceObjectPoolTest, QueuesFirstInFirstOutUpTo1001PerType) {
  // Holding all 1005 keeps the four released past the limit alive, so a fresh variable cannot
  // reuse one of their addresses and spoil the comparison below.
  std::vector<VariablePtr> made;
  for (int i = 0; i < 1005; ++i) {
    auto v = pool().Fetch<IntVariable>();
    v->SetValue(i);
    made.push_back(v);
  }
  EXPECT_FALSE(pool().HasQueue(typeid(IntVariable))) << "fetching creates no queue";
  // True for all 1005, although only the first 1001 are queued.
  for (const VariablePtr& v : made) EXPECT_TRUE(pool().Recycle(v));
  EXPECT_EQ(pool().IdleCount(typeid(IntVariable)), 1001u);
  EXPECT_EQ(pool().IdleCount(typeid(LongVariable)), 0u);

  for (std::size_t i = 0; i < 1001; ++i) {
    auto v = pool().Fetch<IntVariable>();
    ASSERT_EQ(v, made[i]) << i;
    EXPECT_EQ(v->Value(), static_cast<int>(i)) << "kept its last value";
  }
  auto fresh = pool().Fetch<IntVariable>();
  for (const VariablePtr& v : made) EXPECT_NE(fresh, v);
  // Taking the last idle variable leaves an empty queue in the map; only a reset removes it.
  EXPECT_TRUE(pool().HasQueue(typeid(IntVariable)));
  EXPECT_EQ(pool().IdleCount(typeid(IntVariable)), 0u);
}

TEST_F(StringReferenceObjectPoolTest, TakesBackOnlyItsOwnVariablesOnceEach) {
  EXPECT_FALSE(pool().Recycle(nullptr));
  EXPECT_FALSE(pool().HasQueue(typeid(IntVariable)));

  // Made without the pool's deleter, which is what the pool recognises its own variables by.
  auto games = std::make_shared<IntVariable>();
  EXPECT_FALSE(StringReferenceObjectPool::Made(games));
  EXPECT_FALSE(pool().Recycle(games)) << "the game's own variable stays the game's";
  EXPECT_FALSE(pool().HasQueue(typeid(IntVariable)));

  VariablePtr pooled = pool().Fetch<IntVariable>();
  EXPECT_TRUE(StringReferenceObjectPool::Made(pooled));
  EXPECT_TRUE(pool().Recycle(pooled));
  EXPECT_FALSE(pool().Recycle(pooled)) << "given back twice";
  EXPECT_EQ(pool().IdleCount(typeid(IntVariable)), 1u);
  EXPECT_EQ(pool().Fetch<IntVariable>(), pooled);
  // The line above emptied the queue, so this fetch has to make a new variable.
  EXPECT_NE(pool().Fetch<IntVariable>(), pooled) << "handed to one user only";
  EXPECT_TRUE(pool().Recycle(pooled)) << "fetched again, so it may come back again";

  // Released past the limit, it still counts as given back.
  std::vector<VariablePtr> longs;
  // The queue is empty throughout this loop, so these are 1002 distinct variables; the first 1001
  // then fill it and the last one finds it full.
  for (int i = 0; i < 1002; ++i) longs.push_back(pool().Fetch<LongVariable>());
  for (int i = 0; i < 1001; ++i) pool().Recycle(longs[i]);
  EXPECT_TRUE(pool().Recycle(longs[1001]));
  EXPECT_FALSE(pool().Recycle(longs[1001]));
  EXPECT_EQ(pool().IdleCount(typeid(LongVariable)), 1001u);
}

TEST_F(StringReferenceObjectPoolTest, ListsAndNestedStringsComeBackEmpty) {
  auto list = pool().Fetch<LocalizedListVariable>();
  list->SetValue(std::make_shared<std::vector<std::string>>(1, "a"));
  pool().Recycle(list);
  auto again = pool().Fetch<LocalizedListVariable>();
  ASSERT_EQ(again, list);
  EXPECT_EQ(again->Value(), nullptr);

  auto nested = pool().Fetch<LocalizedString>();
  nested->SetReference("t", "e");
  auto kept = std::make_shared<IntVariable>();
  nested->Add("old", kept);
  pool().Recycle(nested);
  auto reused = pool().Fetch<LocalizedString>();
  ASSERT_EQ(reused, nested);
  EXPECT_EQ(reused->Count(), 0u) << "no variables of its earlier use";
  // A count of 1 means the pooled string dropped its share when given back, not when fetched again
  // or filled anew.
  EXPECT_EQ(kept.use_count(), 1) << "the earlier user's variable is let go";
}

TEST_F(StringReferenceObjectPoolTest, LocalizedStringTypeTakesTheBaseTableOfItsMaking) {
  LocalizationUtil::BaseTable() = "hud";
  const LocalizedStringType bare("title");
  // Changed between the two makings: the first value must keep "hud", while the one made by
  // CreateText below must read "menu".
  LocalizationUtil::BaseTable() = "menu";
  EXPECT_EQ(bare.TableKey, "hud");
  EXPECT_EQ(bare.ElementKey, "title");
  EXPECT_EQ(bare.KeyValuePairs(), nullptr);
  EXPECT_EQ(LocalizedStringType("title", nullptr, "shop").TableKey, "shop");

  const LocalizedStringType text = LocalizedStringType::CreateText("unit_km", 3.5);
  EXPECT_EQ(text.ElementKey, "unit_km");
  EXPECT_EQ(text.TableKey, "menu");
  ASSERT_NE(text.KeyValuePairs(), nullptr);
  ASSERT_EQ(text.KeyValuePairs()->size(), 1u);
  const VariablePtr& zero = text.KeyValuePairs()->at("0");
  // Asserts the exact run-time type first, because the static_cast on the next line is valid only
  // for that type.
  ASSERT_EQ(typeid(*zero), typeid(DoubleVariable));
  EXPECT_EQ(static_cast<DoubleVariable&>(*zero).Value(), 3.5);
}

}  // namespace
}  // namespace corvane::ui::localization
