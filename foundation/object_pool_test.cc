/*
 * Checks that ObjectPool hands idle objects back in order, caps each queue, keys by runtime type
 * and recovers after Dispose, and that DisposeList handles return emptied lists. Constructions and
 * destructions are counted in statics, so a test can tell a reused object from a new one. Expected
 * totals include temporaries: a fetched object nobody keeps is destroyed, not returned.
 */
#include "foundation/object_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace corvane::foundation {
namespace {

struct Counted {
  static inline int made = 0;
  static inline int destroyed = 0;
  Counted() { ++made; }
  virtual ~Counted() { ++destroyed; }
  int value = 0;
};
struct Derived : Counted {
  int more = 0;
};

class ObjectPoolTest : public ::testing::Test {
 protected:
  // The counters are static and outlive each fixture, so they start from zero for every test.
  void SetUp() override { Counted::made = Counted::destroyed = 0; }
  ObjectPool pool_;
};

TEST_F(ObjectPoolTest, FetchReturnsTheOldestRecycledObjectElseANewOne) {
  auto first = pool_.Fetch<Counted>();
  auto second = pool_.Fetch<Counted>();
  EXPECT_EQ(Counted::made, 2);
  first->value = 7;  // not reset by the pool
  Counted* const a = first.get();
  Counted* const b = second.get();
  pool_.Recycle(std::move(first));
  pool_.Recycle(std::move(second));

  auto again = pool_.Fetch<Counted>();
  EXPECT_EQ(again.get(), a);
  EXPECT_EQ(again->value, 7);
  // The temporary handle destroys b at the end of this statement, so the queue is empty and the
  // next Fetch has to construct the third object.
  EXPECT_EQ(pool_.Fetch<Counted>().get(), b);
  pool_.Fetch<Counted>();
  EXPECT_EQ(Counted::made, 3);
}

TEST_F(ObjectPoolTest, KeepsAtMost1001IdleObjectsPerType) {
  std::vector<std::unique_ptr<Counted>> objects;
  for (int i = 0; i < 1002; ++i) objects.push_back(std::make_unique<Counted>());
  for (auto& object : objects) pool_.Recycle(std::move(object));
  // The 1001st object still enters because the queue holds 1000, not more; the 1002nd meets 1001
  // and dies with Recycle's parameter.
  EXPECT_EQ(Counted::destroyed, 1);

  for (auto& object : objects) object = pool_.Fetch<Counted>();
  EXPECT_EQ(Counted::made, 1003);
}

TEST_F(ObjectPoolTest, ObjectsAreKeyedByTheirExactRuntimeType) {
  std::unique_ptr<Counted> as_base = std::make_unique<Derived>();
  Counted* const object = as_base.get();
  pool_.Recycle(std::move(as_base));

  auto base = pool_.Fetch<Counted>();
  EXPECT_NE(base.get(), object);
  // Recycle filed the object under typeid(*obj), which is Derived although the pointer was a
  // Counted one.
  auto derived = pool_.Fetch<Derived>();
  EXPECT_EQ(derived.get(), object);
  EXPECT_EQ(Counted::made, 2);
}

TEST_F(ObjectPoolTest, DisposeDestroysIdleObjectsAndFetchCreatesAgain) {
  pool_.Recycle(std::make_unique<Counted>());
  pool_.Recycle(std::unique_ptr<Counted>(std::make_unique<Derived>()));
  pool_.Dispose();
  EXPECT_EQ(Counted::destroyed, 2);
  pool_.Fetch<Counted>();
  pool_.Fetch<Derived>();
  EXPECT_EQ(Counted::made, 4);
  EXPECT_THROW(pool_.Recycle(std::unique_ptr<Counted>()), host::ArgumentNullException);
}

TEST_F(ObjectPoolTest, DisposeListGoesBackEmptied) {
  int* first_address;
  {
    auto list = DisposeList<int>::Create(pool_);
    list->assign({1, 2, 3});
    first_address = list->data();
    EXPECT_NE(DisposeList<int>::Create(pool_).get(), list.get());
    // Left idle, that list would be first in the queue and the next Create would return it
    // instead.
    pool_.Fetch<DisposeList<int>>();  // takes the other list out again
  }
  auto again = DisposeList<int>::Create(pool_);
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(again->data(), first_address);  // the very list, its storage kept
  again->push_back(4);
  DisposeList<int>* const same = again.get();
  again.reset();
  EXPECT_EQ(DisposeList<int>::Create(pool_).get(), same);
}

}  // namespace
}  // namespace corvane::foundation
