/*
 * Runs the kit inside a simulated engine, a chosen number of frames at a time, and checks which
 * actions ran and in which frame. Recorded actions append to two lists in the fixture. Where a
 * test must see a record leave the kit, it keeps its own shared pointer and reads the use count: 2
 * while the kit holds the record, 1 once it has let go. Captured log lines tell errors that are
 * swallowed from errors that escape the frame step.
 */
#include "foundation/async_kit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
using ::testing::HasSubstr;

class AsyncKitTest : public corvane::testing::EngineTest {
 protected:
  // Frames in which each named action ran.
  std::vector<std::int64_t> frames_;
  // Grows together with frames_, so the same position in both describes one call.
  std::vector<std::string> calls_;
  AsyncDealData::DealMethod Record(std::string name) {
    // The name is copied because the action runs long after this call has returned.
    return [this, name] {
      calls_.push_back(name);
      frames_.push_back(Time::frameCount());
    };
  }
  // A record the test keeps, so it can see the kit let go of it.
  static std::shared_ptr<AsyncDealData> Data(AsyncDealData::DealMethod method, float delay,
                                             std::int32_t repeat) {
    auto data = std::make_shared<AsyncDealData>();
    data->dealMethod = std::move(method);
    data->DelayTime = delay;
    data->RepeatCount = repeat;
    return data;
  }
};

TEST_F(AsyncKitTest, HalfSecondThreeTimesAtSixtyFramesASecond) {
  auto data = Data(Record("tick"), 0.5f, 3);
  AsyncKit::Behaviour().AddAsyncData("tick", data);
  // At 1/60 s a frame, 89 frames are about 1.48 s: past the second call at 1.0 s and short of the
  // third at 1.5 s.
  RunFrames(89);
  ASSERT_EQ(frames_.size(), 2u);
  // One frame of slack, since a sum of rounded frame times can reach 0.5 slightly early or late.
  EXPECT_NEAR(frames_[0], 30, 1);
  EXPECT_NEAR(frames_[1] - frames_[0], 30, 1);
  EXPECT_EQ(data.use_count(), 2);
  while (frames_.size() < 3 && Time::frameCount() < 100) RunFrames(1);
  // The loop above gives up at frame 100, so a third call that never comes fails here instead of
  // looping forever.
  ASSERT_EQ(frames_.size(), 3u);
  EXPECT_NEAR(frames_[2] - frames_[1], 30, 1);
  EXPECT_TRUE(data->IsComplete());
  EXPECT_EQ(data.use_count(), 1);  // removed at the end of the frame of the third call
  RunFrames(60);
  EXPECT_EQ(frames_.size(), 3u);
}

TEST_F(AsyncKitTest, StartingUnderAKeyInUseReplacesItAndStartsTheTimeAgain) {
  AsyncKit::StartAction("k", Record("first"), 1.0f);
  RunFrames(6, 0.1);
  // At 0.6 s the first action has 0.4 s to go. Nine more frames add 0.9 s, enough for the first
  // action or for a carried-over time to fire, but not for a fresh delay of 1.0 s.
  AsyncKit::StartAction("k", Record("second"), 1.0f);
  RunFrames(9, 0.1);
  EXPECT_TRUE(calls_.empty());
  // Brings the second action to 1.1 s; the extra frame keeps rounding at exactly 1.0 s from
  // deciding the result.
  RunFrames(2, 0.1);
  EXPECT_THAT(calls_, ElementsAre("second"));
}

TEST_F(AsyncKitTest, FiresAtMostOnceAFrameAndCarriesTheSurplus) {
  AsyncKit::StartAction("zero", Record("zero"), 0.0f, -1);
  AsyncKit::StartAction("short", Record("short"), 0.1f, -1);
  // One second holds ten delays of 0.1 s, yet "short" runs only four times, once per frame.
  RunFrames(4, 0.25);
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "zero"), 4);
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "short"), 4);

  // 0.4 s in frames of 0.25 s: 0.5 fires and keeps 0.1, so the fourth and fifth frames fire.
  calls_.clear();
  frames_.clear();
  // Both earlier actions repeat without end and would otherwise add their own frames to the list.
  AsyncKit::StopAllAction();
  const std::int64_t start = Time::frameCount();
  AsyncKit::StartAction("carry", Record("carry"), 0.4f, -1);
  // The time held goes 0.25, 0.5 (fires, keeps 0.1), 0.35, 0.6 (fires, keeps 0.2), 0.45 (fires,
  // keeps 0.05), 0.3.
  RunFrames(6, 0.25);
  for (auto& frame : frames_) frame -= start;
  EXPECT_THAT(frames_, ElementsAre(2, 4, 5));
}

TEST_F(AsyncKitTest, CountsDownWithoutAMethodAndCountZeroNeverFires) {
  // With a delay of 0 all three records are due in each frame, so any difference between them
  // comes from the count alone.
  auto silent = Data(nullptr, 0.0f, 2);
  auto never = Data(Record("never"), 0.0f, 0);
  auto odd = Data(Record("odd"), 0.0f, -2);
  AsyncKit::Behaviour().AddAsyncData("silent", silent);
  AsyncKit::Behaviour().AddAsyncData("never", never);
  AsyncKit::Behaviour().AddAsyncData("odd", odd);
  RunFrames(1);
  EXPECT_EQ(silent->RepeatCount, 1);
  EXPECT_EQ(never.use_count(), 1);  // left at the end of the first frame
  RunFrames(1);
  EXPECT_EQ(silent->RepeatCount, 0);
  EXPECT_EQ(silent.use_count(), 1);
  RunFrames(3);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(odd->RepeatCount, -2);
  EXPECT_EQ(odd.use_count(), 2);  // below -1: never runs, never leaves
}

TEST_F(AsyncKitTest, PerFrameActionsRunEveryFrameWhateverTheirTime) {
  AsyncKit::StartAction("k", Record("delayed"), 10.0f);
  // The same key as the delayed action above: the lists are separate, so neither replaces the
  // other.
  AsyncKit::StartUpdateAction("k", Record("a"), 5.0f);
  RunFrames(2);
  AsyncKit::StartUpdateAction("k", Record("b"), 5.0f);
  RunFrames(2);
  EXPECT_THAT(calls_, ElementsAre("a", "a", "b", "b"));
  // With the four frames before, this makes about 10.07 s, just past the delay of 10 s, and a
  // count of 1 allows a single call.
  RunFrames(600);
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "delayed"), 1);
  AsyncKit::StopUpdateAction("k");
  calls_.clear();
  RunFrames(2);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(AsyncKitTest, AFailingPerFrameActionStopsOnlyTheOnesWalkedAfterItSilently) {
  corvane::testing::LogCapture log;
  AsyncKit::StartUpdateAction("oldest", Record("oldest"), 0);
  AsyncKit::StartUpdateAction(
      "fails", [] { throw std::runtime_error("boom"); }, 0);
  AsyncKit::StartUpdateAction("newest", Record("newest"), 0);
  // The walk goes "newest", "fails", "oldest". The throw ends it before "oldest" in each of the
  // three frames, while the failing action stays registered and throws again in the next.
  RunFrames(3);
  EXPECT_THAT(calls_, ElementsAre("newest", "newest", "newest"));
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(AsyncKitTest, AFailingDelayedActionEndsTheFrameStepAndKeepsItsCount) {
  corvane::testing::LogCapture log;
  int failures = 0;
  // Throws on its first call only, so the second frame shows the same record succeeding.
  auto failing = Data(
      [&] {
        if (++failures == 1) throw std::runtime_error("boom");
      },
      0.0f, 2);
  AsyncKit::StartAction("older", Record("older"), 0.0f, -1);  // walked after the newer one
  AsyncKit::Behaviour().AddAsyncData("fails", failing);
  AsyncKit::StartUpdateAction("frame", Record("frame"), 0);
  RunFrames(1);
  EXPECT_TRUE(calls_.empty());  // the rest of the frame was skipped
  EXPECT_EQ(failing->RepeatCount, 2);
  // Unlike a per-frame failure, this one leaves Update and reaches the log.
  EXPECT_EQ(log.Count("boom"), 1u);
  RunFrames(1);
  EXPECT_THAT(calls_, ElementsAre("older", "frame"));
  EXPECT_EQ(failing->RepeatCount, 1);
}

TEST_F(AsyncKitTest, StopAllActionEmptiesBothKindsButRoutinesGoOn) {
  int steps = 0;
  // A coroutine made from a capturing lambda reads its captures through the lambda object, so the
  // lambda is kept in a variable that outlives the routine's steps.
  auto routine = [&]() -> host::tasks::Routine {
    for (;;) {
      ++steps;
      co_yield nullptr;
    }
  };
  const auto handle = AsyncKit::StartCoroutine(routine());
  AsyncKit::StartAction("d", Record("d"), 0.0f, -1);
  AsyncKit::StartUpdateAction("u", Record("u"), 0);
  AsyncKit::StopAllAction();
  RunFrames(3);
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(handle.IsRunning());
  // One step runs at once inside StartCoroutine, then one in each of the three frames.
  EXPECT_EQ(steps, 4);

  AsyncKit::StopCoroutine(handle);
  EXPECT_FALSE(handle.IsRunning());
}

TEST_F(AsyncKitTest, RoutinesStopByHandleNameOrAllAndAFailureEndsOnlyItsOwn) {
  corvane::testing::LogCapture log;
  int a = 0, b = 0;
  // Captures nothing and takes the counter as a parameter, so one lambda can serve two routines
  // with separate counters.
  auto count = [](int& n) -> host::tasks::Routine {
    for (;;) {
      ++n;
      co_yield nullptr;
    }
  };
  auto fails = []() -> host::tasks::Routine {
    // The start runs up to this yield; the throw comes when the first frame resumes the routine.
    co_yield nullptr;
    throw std::runtime_error("routine failed");
  };
  const auto first = AsyncKit::StartCoroutine(count(a));
  AsyncKit::StartCoroutine("named", count(b));
  const auto failing = AsyncKit::StartCoroutine(fails());
  RunFrames(2);
  EXPECT_FALSE(failing.IsRunning());
  EXPECT_TRUE(first.IsRunning());
  EXPECT_EQ(log.Count("routine failed"), 1u);

  AsyncKit::StopCoroutine("named");
  RunFrames(1);
  // One step at the start and three frames make 4. The named routine was stopped before the last
  // frame and stays at 3.
  EXPECT_EQ(a, 4);
  EXPECT_EQ(b, 3);
  AsyncKit::StopAllCoroutine();
  EXPECT_FALSE(first.IsRunning());
}

TEST_F(AsyncKitTest, OnePersistentObjectMadeAgainAfterItIsDestroyed) {
  AsyncKitBehaviour& first = AsyncKit::Behaviour();
  EXPECT_EQ(&AsyncKit::Behaviour(), &first);
  GameObject* object = GameObject::Find("AsyncKit");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->GetComponent<AsyncKitBehaviour>(), &first);

  host::engine::SceneManager::Register("Other", 1, [](host::engine::Scene) {});
  host::engine::SceneManager::LoadScene("Other");
  EXPECT_EQ(GameObject::Find("AsyncKit"), object);  // kept across scene loads

  AsyncKit::StartAction("old", Record("old"), 0.0f, -1);
  host::engine::Object::Destroy(object);
  RunFrames(1);  // the old action still ran in the frame of the destruction
  EXPECT_THAT(calls_, ElementsAre("old"));

  // No component is alive now, so this call creates a new object and component. The old list went
  // with the old component, which is why "old" appears only once at the end.
  AsyncKit::StartUpdateAction("new", Record("new"), 0);
  GameObject* again = GameObject::Find("AsyncKit");
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->GetComponent<AsyncKitBehaviour>(), nullptr);
  RunFrames(2);
  EXPECT_THAT(calls_, ElementsAre("old", "new", "new"));
}

}  // namespace
}  // namespace corvane::foundation
