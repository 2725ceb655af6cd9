/*
 * Checks how text set through deferred calls waits in a queue until the batch component shows it.
 * Each test runs the same path: a deferred set writes an updater's buffer and queues the updater,
 * then a frame or FlushAll hands the text to the label and gives the updater back to the pool.
 * Labels show what was applied, while PendingCount and IdleCount show where the updaters went. The
 * current batch component and the updater pool are process-wide, so the fixture resets the first
 * around each test, and pool sizes are compared with a count read earlier.
 */
#include "ui/text/batch_text_updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/engine/game_object.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"
#include "ui/text/rich_text_updater.h"

namespace corvane::ui::text {
namespace {

using corvane::testing::RunFrames;
using host::engine::GameObject;
using host::engine::Object;
using host::ui::RichTextLabel;

class BatchTextUpdaterTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    OptimizedBatchTextUpdater::ResetForTest();
  }
  void TearDown() override {
    // This comes before the engine is torn down. An updater that is already disposed ignores the
    // call, so listing it here does no harm.
    for (RichTextUpdater* updater : owned_) updater->Dispose();
    OptimizedBatchTextUpdater::ResetForTest();
    EngineTest::TearDown();
  }
  static OptimizedBatchTextUpdater* NewBatch() {
    return GameObject::Create("batch")->AddComponent<OptimizedBatchTextUpdater>();
  }
  std::vector<RichTextLabel*> Labels(int count) {
    std::vector<RichTextLabel*> labels;
    for (int i = 0; i < count; ++i)
      labels.push_back(
          GameObject::CreateUI("label" + std::to_string(i))->AddComponent<RichTextLabel>());
    return labels;
  }
  static int Shown(const std::vector<RichTextLabel*>& labels) {
    int shown = 0;
    // Counting non-empty texts works because a new label starts empty and the tests that count
    // queue non-empty texts.
    for (RichTextLabel* label : labels) shown += label->text().empty() ? 0 : 1;
    return shown;
  }
  // Updaters the test still owns, disposed at the end.
  std::vector<RichTextUpdater*> owned_;
};

TEST_F(BatchTextUpdaterTest, AppliesAtMostTheLimitOfUpdatesAFrameInQueueOrder) {
  OptimizedBatchTextUpdater* batch = NewBatch();
  ASSERT_EQ(OptimizedBatchTextUpdater::Instance(), batch);
  const auto labels = Labels(25);
  // Read before the updaters are taken, because Get uses idle ones first. With 4 idle, 21 are
  // created and 25 come back; with 30 idle, 5 stay behind and the pool ends at 30 again. Hence the
  // maximum at the end.
  const std::size_t idle = RichTextUpdater::IdleCount();
  for (int i = 0; i < 25; ++i) RichTextUpdater::Get(labels[i])->SetIntDeferred(i);
  EXPECT_EQ(batch->PendingCount(), 25);
  EXPECT_EQ(Shown(labels), 0);

  // The limit is left at its default, so 25 entries go out as 10, 10 and 5. Entry 9 is the last of
  // the first frame and entry 10 must wait for the second.
  RunFrames(1);
  EXPECT_EQ(Shown(labels), 10);
  EXPECT_EQ(labels[9]->text(), "9");
  EXPECT_TRUE(labels[10]->text().empty());
  RunFrames(1);
  EXPECT_EQ(Shown(labels), 20);
  RunFrames(1);
  EXPECT_EQ(Shown(labels), 25);
  EXPECT_EQ(labels[24]->text(), "24");
  EXPECT_EQ(batch->PendingCount(), 0);
  // Each applied updater went back to the pool.
  EXPECT_EQ(RichTextUpdater::IdleCount(), std::max<std::size_t>(idle, 25));
}

TEST_F(BatchTextUpdaterTest, DisposedEntriesDoNotUseUpTheFramesAllowance) {
  OptimizedBatchTextUpdater* batch = NewBatch();
  const auto labels = Labels(12);
  std::vector<RichTextUpdater*> updaters;
  for (RichTextLabel* label : labels) updaters.push_back(RichTextUpdater::Get(label));
  for (int i = 0; i < 12; ++i) updaters[i]->SetIntDeferred(i);
  // The entries of these three stay in the queue. If they counted towards the ten a frame, only
  // entries 3 to 9 would show, seven labels instead of nine, and label 11 would stay empty.
  for (int i = 0; i < 3; ++i) updaters[i]->Dispose();
  // A null entry must be passed over as quietly as the disposed ones, which the empty log
  // confirms.
  batch->QueueUpdate(nullptr);

  corvane::testing::LogCapture log;
  RunFrames(1);
  EXPECT_EQ(Shown(labels), 9);
  EXPECT_TRUE(labels[2]->text().empty());
  EXPECT_EQ(labels[11]->text(), "11");
  EXPECT_EQ(batch->PendingCount(), 0);
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(BatchTextUpdaterTest, AnUpdaterQueuedTwiceIsAppliedAndDisposedOnce) {
  OptimizedBatchTextUpdater* batch = NewBatch();
  const auto labels = Labels(2);
  RichTextUpdater* twice = RichTextUpdater::Get(labels[0]);
  twice->SetIntDeferred(1);
  // SetIntDeferred has already queued the updater, so this adds a second entry for the same use of
  // it.
  batch->QueueUpdate(twice);
  // Read while the updater is out of the pool, so one Dispose accounts for exactly one more idle
  // updater.
  const std::size_t idle = RichTextUpdater::IdleCount();
  RunFrames(1);
  EXPECT_EQ(labels[0]->text(), "1");
  EXPECT_EQ(RichTextUpdater::IdleCount(), idle + 1);  // pushed back once, not twice
  EXPECT_EQ(batch->PendingCount(), 0);

  // FlushAll reports the second entry.
  RichTextUpdater* again = RichTextUpdater::Get(labels[1]);
  again->SetTextDeferred("x");
  batch->QueueUpdate(again);
  corvane::testing::LogCapture log;
  // The first entry shows "x" and disposes the updater. The second then finds it disposed, and the
  // exception's message ends up in the error log.
  batch->FlushAll();
  EXPECT_EQ(labels[1]->text(), "x");
  EXPECT_EQ(log.Texts(host::log::Level::Error),
            std::vector<std::string>{"Error flushing text update: Cannot access a disposed "
                                     "object.\nObject name: 'RichTextUpdater'."});
  EXPECT_EQ(batch->PendingCount(), 0);
}

TEST_F(BatchTextUpdaterTest, AStaleEntryNeverTouchesTheUpdatersNextLabel) {
  // The component only has to exist, since without it the deferred set below would queue nothing.
  NewBatch();
  const auto labels = Labels(2);
  RichTextUpdater* first = RichTextUpdater::Get(labels[0]);
  first->SetIntDeferred(1);
  first->Dispose();  // misuse: the caller gave it away already
  // The pool hands out the updater returned last, so this Get reuses the object that the queued
  // entry still points to, under a new lease.
  RichTextUpdater* second = RichTextUpdater::Get(labels[1]);
  ASSERT_EQ(second, first);  // the same object, now serving another label
  owned_.push_back(second);
  second->SetInt(2);

  RunFrames(1);
  EXPECT_TRUE(labels[0]->text().empty());
  EXPECT_EQ(labels[1]->text(), "2");
  EXPECT_FALSE(second->IsDisposed());
  // Had the stale entry been applied, the updater would be disposed by now and this set would be
  // ignored, leaving "2" on the label.
  second->SetInt(3);
  EXPECT_EQ(labels[1]->text(), "3");
}

TEST_F(BatchTextUpdaterTest, FlushAllIgnoresTheLimit) {
  OptimizedBatchTextUpdater* batch = NewBatch();
  batch->SetMaxUpdatesPerFrame(2);
  const auto labels = Labels(5);
  for (int i = 0; i < 5; ++i) RichTextUpdater::Get(labels[i])->SetFormatDeferred("#{0}", i);
  // At two a frame, five entries would take three frames; one call must empty the queue.
  batch->FlushAll();
  EXPECT_EQ(Shown(labels), 5);
  EXPECT_EQ(labels[4]->text(), "#4");
  EXPECT_EQ(batch->PendingCount(), 0);
}

TEST_F(BatchTextUpdaterTest, EveryDeferredFormReachesTheLabel) {
  OptimizedBatchTextUpdater* batch = NewBatch();
  const auto labels = Labels(8);
  using namespace std::chrono_literals;
  RichTextUpdater::Get(labels[0])->SetTextDeferred("a");
  RichTextUpdater::Get(labels[1])->SetTextDeferred(u"\u00E9");
  RichTextUpdater::Get(labels[2])->SetFloatDeferred(2.5f, 0);
  RichTextUpdater::Get(labels[3])->SetFormatDeferred("{0}{1}", 1, 2);
  RichTextUpdater::Get(labels[4])->SetFormatDeferred("{0}{1}{2}", 1, 2, 3);
  RichTextUpdater::Get(labels[5])->SetFormatDeferred("{0}{1}{2}{3}", 1, 2, 3, 4);
  RichTextUpdater::Get(labels[6])->SetTimeSpanDeferred(61s);
  RichTextUpdater::Get(labels[7])->SetTimeSpanDeferred(61s, "MM'ss");
  batch->FlushAll();
  // The accented letter arrives as UTF-16 and is read back as two UTF-8 bytes. 2.5 without
  // decimals rounds half to even, giving 2. 61 seconds are one minute and one second, and the
  // quote in the last format is copied as it stands.
  const std::vector<std::string> expected = {"a",   "\xC3\xA9", "2",        "12",
                                             "123", "1234",     "00:01:01", "01'01"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(labels[i]->text(), expected[i]) << i;
}

TEST_F(BatchTextUpdaterTest, WithoutABatchUpdaterADeferredSetOnlyWritesTheBuffer) {
  const auto labels = Labels(1);
  RichTextUpdater* updater = RichTextUpdater::Get(labels[0]);
  // Nothing takes the updater over when there is no batch component, so the test still has to
  // dispose it.
  owned_.push_back(updater);
  updater->SetIntDeferred(7);
  RunFrames(1);
  EXPECT_TRUE(labels[0]->text().empty());
  // The explicit length 2 keeps the terminating zero in the expected string; built from the bare
  // literal, it would end before it.
  EXPECT_EQ(updater->Buffer()->ToString(), std::string("7\0", 2));
  EXPECT_EQ(OptimizedBatchTextUpdater::Instance(), nullptr);
}

TEST_F(BatchTextUpdaterTest, ASecondBatchComponentRemovesItsOwnObject) {
  OptimizedBatchTextUpdater* first = NewBatch();
  GameObject* second_object = GameObject::Create("second");
  second_object->AddComponent<OptimizedBatchTextUpdater>();
  // A Ref can tell whether its object is still alive, which the raw pointer cannot.
  host::engine::Ref<GameObject> second = second_object;
  RunFrames(1);
  EXPECT_FALSE(second.IsAlive());
  EXPECT_EQ(OptimizedBatchTextUpdater::Instance(), first);
}

TEST_F(BatchTextUpdaterTest, ADestroyedBatchUpdaterIsReplacedAndSwallowsNothing) {
  OptimizedBatchTextUpdater* batch = NewBatch();
  batch->SetMaxUpdatesPerFrame(1);
  const auto labels = Labels(3);
  RichTextUpdater::Get(labels[0])->SetIntDeferred(0);
  // Entry 0's updater has already left the pool here, so the count rises by one when the frame
  // applies it.
  const std::size_t idle = RichTextUpdater::IdleCount();
  Object::Destroy(batch->gameObject());
  RunFrames(1);  // destroyed at the end of this frame, after its update applied entry 0
  EXPECT_EQ(labels[0]->text(), "0");
  EXPECT_EQ(OptimizedBatchTextUpdater::Instance(), nullptr);
  EXPECT_EQ(RichTextUpdater::IdleCount(), idle + 1);

  // Instance() was null just above, so it is this deferred set that brings the replacement into
  // being.
  RichTextUpdater::Get(labels[1])->SetIntDeferred(1);
  RichTextUpdater::Get(labels[2])->SetIntDeferred(2);
  OptimizedBatchTextUpdater* replacement = OptimizedBatchTextUpdater::Instance();
  ASSERT_NE(replacement, nullptr);
  // The limit of 1 set on the destroyed component carries over, which is why two entries need two
  // frames below.
  EXPECT_EQ(replacement->maxUpdatesPerFrame(), 1);
  EXPECT_EQ(replacement->PendingCount(), 2);
  RunFrames(2);
  EXPECT_EQ(labels[1]->text(), "1");
  EXPECT_EQ(labels[2]->text(), "2");

  // Updaters still queued when it goes are given back to the pool, not shown.
  RichTextUpdater::Get(labels[0])->SetIntDeferred(9);
  const std::size_t before = RichTextUpdater::IdleCount();
  // Immediate destruction leaves no frame in which the queued 9 could be applied, so the label
  // keeps its "0".
  Object::DestroyImmediate(replacement->gameObject());
  EXPECT_EQ(RichTextUpdater::IdleCount(), before + 1);
  EXPECT_EQ(labels[0]->text(), "0");
}

}  // namespace
}  // namespace corvane::ui::text
