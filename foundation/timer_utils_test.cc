/*
 * Drives the timer service frame by frame and checks in which frame each callback runs. Record
 * appends entries such as "a@4" to a list, so one comparison covers order, number and timing of
 * the firings. The tests follow the difference between changes made to a live timer at once and
 * those waiting for the next drain, including changes made from inside a callback. The last test
 * uses a timer record and its pool without the service.
 */
#include "foundation/timer_utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/engine/game_object.h"
#include "host/engine/scene_manager.h"
#include "host/engine/time.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"

namespace corvane::foundation {
namespace {

using corvane::testing::RunFrames;
using host::engine::GameObject;
using host::engine::Time;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Quarter-second frames: exact in single precision, so a period of 1 is four frames.
constexpr double kQuarter = 0.25;

class TimerUtilsTest : public corvane::testing::EngineTest {
 protected:
  // Looked up on each call, because some tests destroy the service and need the new one.
  TimerUtils& timers() { return TimerUtils::Instance(); }
  // Records the frame of each call under `name`.
  TimerData::TimerCallback Record(std::string name) {
    // The frame number is read when the callback runs, not when the timer is started.
    return [this, name] { fired_.push_back(name + "@" + std::to_string(Time::frameCount())); };
  }
  void Frames(int n) { RunFrames(n, kQuarter); }

  std::vector<std::string> fired_;
};

TEST_F(TimerUtilsTest, IdsCountFromOneAndAnEmptyCallbackCreatesNothing) {
  EXPECT_EQ(timers().StartTimer(1, nullptr), 0);
  EXPECT_EQ(timers().StartTimer(1, nullptr, 1, 7), 7);
  EXPECT_EQ(timers().StartTimer(1, Record("a")), 1);
  EXPECT_EQ(timers().StartTimer(1, Record("b"), 1, -4), 2);
  // An id given by the caller does not advance the generator, so the next drawn id is 3, not 11.
  EXPECT_EQ(timers().StartTimer(1, Record("c"), 1, 10), 10);
  EXPECT_EQ(timers().StartTimer(1, Record("d")), 3);
  Frames(4);
  EXPECT_THAT(fired_, ElementsAre("a@4", "b@4", "c@4", "d@4"));
}

TEST_F(TimerUtilsTest, PeriodOfOneThreeTimesThenGoneAfterTheNextStep) {
  const std::int32_t id = timers().StartTimer(1, Record("t"), 3);
  Frames(12);
  EXPECT_THAT(fired_, ElementsAre("t@4", "t@8", "t@12"));
  Frames(8);
  EXPECT_EQ(fired_.size(), 3u);

  // Restarted after the removal ran, it joins as a new timer and fires again.
  timers().StartTimer(1, Record("again"), 1, id);
  // The timer was restarted after frame 20, so its period of four frames ends at 24.
  Frames(4);
  EXPECT_THAT(fired_, ElementsAre("t@4", "t@8", "t@12", "again@24"));
}

TEST_F(TimerUtilsTest, RestartAfterTheLastFiringIsUndoneByTheQueuedRemoval) {
  const std::int32_t id = timers().StartTimer(1, Record("t"), 1);
  Frames(4);
  // Still live until the next drain: restarted in place, then removed by that drain.
  timers().StartTimer(0, Record("restart"), 5, id);
  Frames(8);
  EXPECT_THAT(fired_, ElementsAre("t@4"));
}

TEST_F(TimerUtilsTest, LoopCountsAsWritten) {
  // A period of 0.5 is two frames, so 20 frames allow 10 firings; only -1 reaches them, and other
  // values below 1 fire once.
  struct Case {
    std::int32_t loop;
    std::size_t firings;
  } cases[] = {{2, 2},  {3, 3},  {1, 1},
               {0, 1},  {-5, 1}, {std::numeric_limits<std::int32_t>::min(), 1},
               {-1, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loop);
    corvane::testing::ResetEngine();
    int firings = 0;
    const std::int32_t id = timers().StartTimer(
        0.5f, [&] { ++firings; }, c.loop);
    Frames(20);
    EXPECT_EQ(firings, static_cast<int>(c.firings));
    // The callback refers to `firings` of this round, so the timer has to be inactive before that
    // variable goes away.
    timers().StopTimer(id);
  }
}

TEST_F(TimerUtilsTest, StartedAndStoppedBeforeTheStepNeverFires) {
  timers().StopTimer(0);
  timers().StopTimer(99);  // nothing live: the removal finds nothing
  const std::int32_t id = timers().StartTimer(0, Record("t"));
  // The timer is not live yet. The next drain adds it and removes it again before the walk, so
  // even a delay of 0 never fires.
  timers().StopTimer(id);
  Frames(3);
  EXPECT_THAT(fired_, IsEmpty());

  // A stop of an id that is not live, then a start: the add runs after the removal.
  timers().StopTimer(42);
  timers().StartTimer(0, Record("late"), 1, 42);
  Frames(1);
  EXPECT_THAT(fired_, ElementsAre("late@4"));
}

TEST_F(TimerUtilsTest, StopThenStartOfALiveIdBeforeTheStepRemovesIt) {
  const std::int32_t id = timers().StartTimer(1, Record("t"), -1);
  Frames(2);
  timers().StopTimer(id);
  // The record is still live, so it is updated in place and no add is queued; the removal queued
  // just before then takes it away.
  timers().StartTimer(0.25f, Record("restarted"), -1, id);
  Frames(8);
  EXPECT_THAT(fired_, IsEmpty());
}

TEST_F(TimerUtilsTest, RestartOfALiveIdCountsTheFullDelayAgainAndUsesTheNewSettings) {
  const std::int32_t id = timers().StartTimer(1, Record("old"), -1);
  Frames(3);
  EXPECT_EQ(timers().StartTimer(0.5f, Record("new"), 2, id), id);
  // Three of the old period's four frames had passed. The new period of two frames starts from the
  // full delay at frame 3 and gives 5 and 7.
  Frames(6);
  EXPECT_THAT(fired_, ElementsAre("new@5", "new@7"));

  // Scaled frame time: at half speed a period of 0.5 takes four quarter-second frames.
  timers().StartTimer(0.5f, Record("slow"));
  Time::SetTimeScale(0.5);
  // Each frame now counts as 0.125, so the timer started after frame 9 fires at 13.
  Frames(4);
  EXPECT_THAT(fired_, ElementsAre("new@5", "new@7", "slow@13"));
}

TEST_F(TimerUtilsTest, TimersStartedByACallbackJoinAtTheNextDrain) {
  timers().StartTimer(0, [this] {
    Record("outer")();
    timers().StartTimer(0, Record("inner"));
  });
  Frames(1);
  EXPECT_THAT(fired_, ElementsAre("outer@1"));
  Frames(1);
  EXPECT_THAT(fired_, ElementsAre("outer@1", "inner@2"));
}

TEST_F(TimerUtilsTest, AFailingCallbackLeavesTheStepAndFiresAgainUntilItStopsFailing) {
  corvane::testing::LogCapture log;
  int calls = 0;
  timers().StartTimer(1, [&] {
    if (++calls < 3) throw std::runtime_error("boom");
  });
  timers().StartTimer(1, Record("next"), -1);
  // Both timers are due at frame 4, but the error ends the walk before "next" is counted down. It
  // still has 0.25 left and fires at frame 6, the first step in which the failing callback returns
  // normally.
  Frames(4);
  EXPECT_EQ(calls, 1);
  EXPECT_THAT(fired_, IsEmpty());  // the rest of the walk was skipped
  EXPECT_TRUE(log.Contains("boom"));
  Frames(1);
  EXPECT_EQ(calls, 2);
  Frames(1);
  EXPECT_EQ(calls, 3);  // stopped failing: its one firing is done
  EXPECT_THAT(fired_, ElementsAre("next@6"));
  Frames(8);
  EXPECT_EQ(calls, 3);
}

TEST_F(TimerUtilsTest, ACallbackThatRestartsItsOwnTimerOnceEndsIt) {
  std::int32_t id = 0;
  int calls = 0;
  // The running callback is replaced while it runs; its captures must stay alive.
  const std::string tag(64, 'x');
  // `id` is captured by reference because it gets its value only after StartTimer has returned.
  // The restart sets the count to 1, which the step running this callback then lowers to 0, so the
  // replacement is stopped before it ever fires.
  id = timers().StartTimer(
      0.25f,
      [&, tag] {
        ++calls;
        timers().StartTimer(
            0.25f, [&] { ++calls; }, 1, id);
        EXPECT_EQ(tag.size(), 64u);
      },
      -1);
  Frames(10);
  EXPECT_EQ(calls, 1);
}

TEST_F(TimerUtilsTest, OnePersistentServiceMadeAgainAfterItIsDestroyed) {
  TimerUtils& first = timers();
  EXPECT_EQ(&timers(), &first);
  GameObject* object = GameObject::Find("TimerService_Instance");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->GetComponent<TimerUtils>(), &first);
  host::engine::SceneManager::Register("Other", 1, [](host::engine::Scene) {});
  host::engine::SceneManager::LoadScene("Other");
  EXPECT_EQ(GameObject::Find("TimerService_Instance"), object);

  timers().StartTimer(1, Record("old"), -1);
  timers().StartTimer(1, Record("queued"), -1);
  Frames(1);
  // Still waiting in the queue when the service is destroyed, while the two earlier timers are
  // already live; neither kind may fire afterwards.
  timers().StartTimer(0, Record("dropped"));
  host::engine::Object::DestroyImmediate(object);
  Frames(8);
  EXPECT_THAT(fired_, IsEmpty());

  // The id generator belongs to the service, so numbering starts again at 1.
  EXPECT_EQ(timers().StartTimer(0, Record("fresh")), 1);  // a new, empty service
  Frames(1);
  EXPECT_THAT(fired_, ElementsAre("fresh@10"));
}

TEST_F(TimerUtilsTest, ACallbackThatDestroysTheServiceEndsTheWalk) {
  timers().StartTimer(0, [this] {
    Record("first")();
    host::engine::Object::DestroyImmediate(GameObject::Find("TimerService_Instance"));
  });
  // Due in the same frame as the first timer, but destroying the service empties the snapshot
  // before the walk gets here.
  timers().StartTimer(0, Record("second"));
  Frames(2);
  EXPECT_THAT(fired_, ElementsAre("first@1"));
}

TEST(TimerDataTest, PooledRecordsAreClearedWhenRecycled) {
  ObjectPool pool;
  int calls = 0;
  auto data = TimerData::CreateTimerData(
      pool, 5, [&] { ++calls; }, 2, -1, false);
  EXPECT_EQ(data->TimerID(), 5);
  EXPECT_EQ(data->LeftTime(), 2);
  EXPECT_TRUE(data->IsLoop());
  EXPECT_FALSE(data->IsActive());
  data->Callback()();
  EXPECT_EQ(calls, 1);
  TimerData* const raw = data.get();
  TimerData::Recycle(std::move(data), pool);
  auto again = pool.Fetch<TimerData>();
  // Getting the same object back shows that the cleared fields below come from Recycle and not
  // from a newly made record.
  EXPECT_EQ(again.get(), raw);
  EXPECT_EQ(again->TimerID(), 0);
  EXPECT_FALSE(again->Callback());
  EXPECT_EQ(again->DelayTime(), 0);
  EXPECT_EQ(again->LoopTimes(), 0);
}

}  // namespace
}  // namespace corvane::foundation
