/*
 * Exercises the recycling layer from the bottom up: object pools, byte packs, the two queue types
 * and the message factory built on pooling. The single-threaded tests pin down order, reset and
 * ownership, while the threaded ones look for shared objects and lost, repeated or reordered
 * items. BytesPool is reached through static calls, so its tests allow for packs left by other
 * code; the other tests build their own pool, queue or factory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "host/errors.h"
#include "network/bytes_pool.h"
#include "network/data_struct_factory.h"
#include "network/net_work_pool.h"
#include "network/queue_pack.h"
#include "network/test_support.h"

namespace corvane::network {
namespace {

// Release both clears the value and counts itself, so a test can tell a reset object from an
// untouched one.
struct Item : IPoolObject {
  int value = 0;
  int releases = 0;
  void Release() override {
    value = 0;
    ++releases;
  }
};

// The private constructor is reachable only through the friend declaration, which covers the
// pool's check that T can be built as well as the construction itself.
class Hidden : public IPoolObject {
 public:
  void Release() override {}

 private:
  friend class NetWorkPool<Hidden>;
  Hidden() = default;
};

TEST(NetWorkPoolTest, HandsOutRecycledObjectsFirstInFirstOutAfterResettingThem) {
  NetWorkPool<Item> pool;
  Item* a = pool.Acquire();
  Item* b = pool.Acquire();
  EXPECT_NE(a, b);
  a->value = 1;
  b->value = 2;
  // Given back in the order b, a, so a last-in first-out pool would hand out a first and fail
  // below.
  pool.Release(b);
  pool.Release(a);
  EXPECT_EQ(b->releases, 1);
  EXPECT_EQ(b->value, 0);
  EXPECT_EQ(pool.Acquire(), b);
  EXPECT_EQ(pool.Acquire(), a);
  // Both objects are out of the pool again, and its destructor deletes only what is still queued.
  delete a;
  delete b;
}

TEST(NetWorkPoolTest, MakesNewObjectsWithItsFunctionOrAConstructorThatNeedNotBePublic) {
  int made = 0;
  NetWorkPool<Item> pool([&] {
    ++made;
    auto* item = new Item;
    item->value = 42;
    return item;
  });
  std::unique_ptr<Item> item(pool.Acquire());
  EXPECT_EQ(made, 1);
  EXPECT_EQ(item->value, 42);
  NetWorkPool<Hidden> hidden;
  std::unique_ptr<Hidden> h(hidden.Acquire());
  EXPECT_NE(h, nullptr);
}

TEST(NetWorkPoolTest, AnObjectGivenBackTwiceIsRefusedAndNeverHandedToTwoOwners) {
  NetWorkPool<Item> pool;
  Item* item = pool.Acquire();
  pool.Release(item);
  EXPECT_THROW(pool.Release(item), host::InvalidOperationException);
  // The refused return must not have queued the object a second time.
  EXPECT_EQ(pool.Count(), 1);
  Item* first = pool.Acquire();
  // The pool is empty by now, so this has to be a new object; the test owns it, while the first
  // one goes back.
  std::unique_ptr<Item> second(pool.Acquire());
  EXPECT_EQ(first, item);
  EXPECT_NE(second.get(), item);
  pool.Release(first);
  EXPECT_THROW(pool.Release(nullptr), host::ArgumentNullException);
}

// Each thread marks an object while holding it and clears the mark before returning it, so a
// nonzero value on arrival means two owners at once.
TEST(NetWorkPoolTest, ManyThreadsTakeAndGiveBackWithoutSharingAnObject) {
  NetWorkPool<Item> pool;
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        Item* item = pool.Acquire();
        if (item->value != 0) ++clashes;  // another owner's mark
        item->value = t + 1;
        item->value = 0;
        pool.Release(item);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(clashes.load(), 0);
  // A new object is made only when the queue is found empty, and each thread holds one at a time,
  // so at most eight ever exist.
  EXPECT_LE(pool.Count(), kThreads);
}

TEST(BytesPoolTest, RentsZeroedPacksPerLength) {
  BytesPack* pack = BytesPool::RentBytes(16);
  ASSERT_EQ(pack->Data().size(), 16u);
  std::fill(pack->Data().begin(), pack->Data().end(), 0xAA);
  BytesPool::ReturnBytes(pack);
  // Read right after the return, which shows that the bytes are cleared on the way in and not at
  // the next rent.
  for (std::uint8_t byte : pack->Data()) ASSERT_EQ(byte, 0);

  // Other packs of this length may be idle from elsewhere: rent until ours comes back.
  std::vector<BytesPack*> rented;
  BytesPack* again = nullptr;
  // Packs are kept while looping so that none comes round twice, and the cap turns a lost pack
  // into a failure instead of an endless loop.
  do {
    again = BytesPool::RentBytes(16);
    rented.push_back(again);
  } while (again != pack && rented.size() < 1000);
  EXPECT_EQ(again, pack);
  for (std::uint8_t byte : again->Data()) ASSERT_EQ(byte, 0);

  BytesPack* other = BytesPool::RentBytes(17);
  EXPECT_EQ(other->Data().size(), 17u);
  EXPECT_NE(other, pack);
  BytesPool::ReturnBytes(other);
  // The loop ended on pack, so this gives it back as well, and the next line is its second return.
  for (BytesPack* p : rented) BytesPool::ReturnBytes(p);
  EXPECT_THROW(BytesPool::ReturnBytes(pack), host::InvalidOperationException);
  EXPECT_THROW(BytesPool::RentBytes(-1), host::ArgumentOutOfRangeException);
}

TEST(BytesPoolTest, APackOfALengthNeverRentedStaysTheCallers) {
  // Lives on the stack, so a pool that kept it would be left with a dangling pointer.
  BytesPack outside(918273);
  outside.Data()[0] = 5;
  BytesPool::ReturnBytes(&outside);
  EXPECT_EQ(outside.Data()[0], 5);  // not taken, not zeroed
  BytesPool::ReturnBytes(nullptr);
}

// Each typed test below runs once per queue type, holding both to the same contract.
template <typename Queue>
class QueuePackTest : public ::testing::Test {};
using QueueTypes = ::testing::Types<ConcurrentQueuePack<int>, DefaultQueuePack<int>>;
TYPED_TEST_SUITE(QueuePackTest, QueueTypes);

// Every round leaves 100 - 50 + 40 = 90 items, from 50 to 139. Clear then empties the queue, and
// the next round checks that it still works after that.
TYPED_TEST(QueuePackTest, KeepsFirstInFirstOutThroughGrowth) {
  TypeParam queue;
  int item = 0;
  EXPECT_FALSE(queue.TryDequeue(item));
  EXPECT_FALSE(queue.TryPeek(item));
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 100; ++i) queue.Enqueue(i);
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(queue.TryDequeue(item));
      ASSERT_EQ(item, i);
    }
    for (int i = 100; i < 140; ++i) queue.Enqueue(i);  // wraps around the ring
    EXPECT_EQ(queue.Count(), 90);
    ASSERT_TRUE(queue.TryPeek(item));
    EXPECT_EQ(item, 50);
    std::vector<int> seen;
    queue.ForEach([&](const int& v) { seen.push_back(v); });
    ASSERT_EQ(seen.size(), 90u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.front(), 50);
    EXPECT_EQ(seen.back(), 139);
    queue.Clear();
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_FALSE(queue.TryDequeue(item));
  }
}

// Each visit adds one item and removes one, so the queue ends with 100 to 104 while the walk still
// reports 0 to 4. A queue holding a non-recursive lock during the callback would hang here.
TYPED_TEST(QueuePackTest, ForEachVisitsOnlyWhatWasThereWhenItStarted) {
  TypeParam queue;
  for (int i = 0; i < 5; ++i) queue.Enqueue(i);
  std::vector<int> seen;
  queue.ForEach([&](const int& v) {
    seen.push_back(v);
    queue.Enqueue(100 + v);  // the same thread uses the queue inside the walk
    int taken = 0;
    queue.TryDequeue(taken);
  });
  EXPECT_THAT(seen, ::testing::ElementsAre(0, 1, 2, 3, 4));
  EXPECT_EQ(queue.Count(), 5);
}

// Eight threads: four producers with their own increasing sequences, four consumers. Every item
// arrives exactly once, and each producer's items in the order it sent them.
TYPED_TEST(QueuePackTest, EightThreadsLoseNothingAndKeepEachProducersOrder) {
  TypeParam queue;
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 20000;
  // Consumers stop on this count of 80000 and not on an empty queue, which may only mean that the
  // producers are behind.
  std::atomic<int> remaining{kProducers * kPerProducer};
  std::atomic<bool> walking{true};
  std::vector<std::vector<int>> got(kProducers);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) queue.Enqueue(p * kPerProducer + i);
    });
  }
  std::mutex got_mutex;
  for (int c = 0; c < 4; ++c) {
    threads.emplace_back([&] {
      std::vector<std::vector<int>> mine(kProducers);
      int item = 0;
      while (remaining.load() > 0) {
        if (queue.TryDequeue(item)) {
          // The value encodes its producer: 45000 / 20000 = 2, whose range is 40000 to 59999.
          mine[item / kPerProducer].push_back(item);
          --remaining;
        }
      }
      for (auto& seq : mine) {
        // Order is checked per consumer, before merging, because joining several consumers' lists
        // loses the arrival order.
        ASSERT_TRUE(std::is_sorted(seq.begin(), seq.end()));
      }
      std::lock_guard lock(got_mutex);
      for (int p = 0; p < kProducers; ++p) {
        got[p].insert(got[p].end(), mine[p].begin(), mine[p].end());
      }
    });
  }
  // Walks the queue while others change it; the flag ends the walks early once the other threads
  // have finished.
  std::thread walker([&] {
    for (int i = 0; i < 200 && walking.load(); ++i) queue.ForEach([](const int&) {});
  });
  for (auto& thread : threads) thread.join();
  walking = false;
  walker.join();
  for (int p = 0; p < kProducers; ++p) {
    std::sort(got[p].begin(), got[p].end());
    ASSERT_EQ(got[p].size(), static_cast<std::size_t>(kPerProducer));
    // The full count without neighbouring duplicates in sorted order means that each item arrived
    // exactly once.
    EXPECT_EQ(std::adjacent_find(got[p].begin(), got[p].end()), got[p].end());
  }
  EXPECT_EQ(queue.Count(), 0);
}

TEST(DefaultDataStructFactoryTest, PoolsItsMessagesAndRefusesForeignOnes) {
  DefaultDataStructFactory<test::TestMessage> factory;
  auto* message = dynamic_cast<test::TestMessage*>(factory.BuildNetMessage());
  ASSERT_NE(message, nullptr);
  message->id = 7;
  factory.ReturnNetMessage(message);
  EXPECT_EQ(message->id, 0);  // reset by its Release
  EXPECT_THROW(factory.ReturnNetMessage(message), host::InvalidOperationException);
  // The same message comes back, so the refused second return did not cost the factory its pooled
  // object.
  EXPECT_EQ(factory.BuildNetMessage(), message);

  // A different message type on the stack: the factory must refuse it rather than pool it.
  test::ShortHeaderMessage foreign;
  EXPECT_THROW(factory.ReturnNetMessage(&foreign), host::InvalidCastException);
  EXPECT_THROW(factory.ReturnNetMessage(nullptr), host::ArgumentNullException);
  factory.ReturnNetMessage(message);
}

}  // namespace
}  // namespace corvane::network
