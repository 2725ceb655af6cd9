#include "host/tasks/routine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/errors.h"
#include "host/tasks/clock.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"

namespace corvane::host::tasks {
namespace {

using corvane::testing::RunFrames;
using corvane::testing::RunUntil;

class RoutineTest : public corvane::testing::EngineTest {
 protected:
  RoutineHost host_;
  std::vector<std::string> log_;
};

TEST_F(RoutineTest, WaitsFiveSecondsOfRealTimeWhateverTheTimeScale) {
  Clock::SetTimeScale(0);
  double done_at = -1;
  auto routine = [&]() -> Routine {
    co_yield WaitForSecondsRealtime(5);
    done_at = Clock::Now();
  };
  host_.Start(routine());
  RunFrames(299);
  EXPECT_LT(done_at, 0);
  RunFrames(1);
  EXPECT_NEAR(done_at, 5.0, 1e-6);
  EXPECT_EQ(host_.RunningCount(), 0u);

  // One step of five seconds is enough too.
  done_at = -1;
  host_.Start(routine());
  RunFrames(1, 5.0);
  EXPECT_GE(done_at, 5.0);
}

TEST_F(RoutineTest, ScaledSecondsFollowTheTimeScale) {
  Clock::SetTimeScale(0.5);
  bool done = false;
  auto body = [&]() -> Routine {
    co_yield WaitForSeconds(1);
    done = true;
  };
  host_.Start(body());
  RunFrames(119);
  EXPECT_FALSE(done);
  RunFrames(1);
  EXPECT_TRUE(done);
}

TEST_F(RoutineTest, RunsToTheFirstYieldAtStartThenOneStepAFrame) {
  auto routine = [&]() -> Routine {
    log_.push_back("a");
    co_yield nullptr;
    log_.push_back("b");
    co_yield nullptr;
    log_.push_back("c");
  };
  RoutineHandle handle = host_.Start(routine());
  EXPECT_EQ(log_, std::vector<std::string>{"a"});
  EXPECT_TRUE(handle.IsRunning());
  RunFrames(1);
  EXPECT_EQ(log_, (std::vector<std::string>{"a", "b"}));
  RunFrames(1);
  EXPECT_EQ(log_, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(handle.IsRunning());
}

TEST_F(RoutineTest, NestedRoutinesRunInPlaceAndHandlesCanBeAwaited) {
  auto inner = [&](std::string name) -> Routine {
    log_.push_back(name + " start");
    co_yield nullptr;
    log_.push_back(name + " end");
  };
  RoutineHandle other = host_.Start(inner("other"));
  auto body = [&]() -> Routine {
    co_yield inner("nested");  // its first step runs at once
    log_.push_back("after nested");
    co_yield other;
    log_.push_back("after other");
  };
  host_.Start(body());
  EXPECT_EQ(log_, (std::vector<std::string>{"other start", "nested start"}));
  RunFrames(1);
  EXPECT_EQ(log_, (std::vector<std::string>{"other start", "nested start", "other end",
                                            "nested end", "after nested"}));
  RunFrames(1);
  EXPECT_EQ(log_.back(), "after other");
}

TEST_F(RoutineTest, WaitsForAnOperationOrATaskAndForTheEndOfTheFrame) {
  auto operation = std::make_shared<AsyncOperation>();
  TaskCompletionSource<int> source;
  std::int64_t end_of_frame = -1;
  auto body = [&]() -> Routine {
    co_yield operation;
    log_.push_back("operation done");
    co_yield source.task();
    log_.push_back("task done");
    co_yield WaitForEndOfFrame();
    end_of_frame = Clock::FrameCount();
  };
  host_.Start(body());
  RunFrames(3);
  EXPECT_TRUE(log_.empty());
  operation->Complete();
  RunFrames(1);
  EXPECT_EQ(log_, std::vector<std::string>{"operation done"});
  source.SetResult(1);
  RunFrames(1);
  EXPECT_EQ(log_.back(), "task done");
  EXPECT_EQ(end_of_frame, Clock::FrameCount()) << "the end of the frame it resumed in";
}

TEST_F(RoutineTest, StopByHandleByNameAndFromInside) {
  auto forever = [&](std::string name) -> Routine {
    for (;;) {
      log_.push_back(name);
      co_yield nullptr;
    }
  };
  RoutineHandle a = host_.Start(forever("a"));
  host_.Start(forever("b"), "named");
  host_.Stop(a);
  host_.Stop("named");
  EXPECT_FALSE(a.IsRunning());
  RunFrames(2);
  EXPECT_EQ(log_, (std::vector<std::string>{"a", "b"}));

  auto body = [&]() -> Routine {
    co_yield nullptr;
    host_.StopAll();
    log_.push_back("runs on to its next yield");
    co_yield nullptr;
    log_.push_back("never");
  };
  host_.Start(body());
  RunFrames(3);
  EXPECT_EQ(log_.back(), "runs on to its next yield");
  EXPECT_EQ(Routines::RunningCount(), 0u);
}

TEST_F(RoutineTest, AFailingRoutineIsLoggedAndStopped) {
  corvane::testing::LogCapture capture;
  auto body = [&]() -> Routine {
    co_yield nullptr;
    throw InvalidDataException("broken step");
  };
  RoutineHandle handle = host_.Start(body());
  RunFrames(1);
  EXPECT_FALSE(handle.IsRunning());
  EXPECT_EQ(capture.Texts(log::Level::Error),
            std::vector<std::string>{"InvalidDataException: broken step"});
}

TEST_F(RoutineTest, AHostGoingAwayStopsItsRoutines) {
  RoutineHandle handle;
  {
    RoutineHost scoped;
    auto body = [&]() -> Routine {
      for (;;) co_yield nullptr;
    };
    handle = scoped.Start(body());
  }
  EXPECT_FALSE(handle.IsRunning());
  EXPECT_TRUE(RunUntil([] { return Routines::RunningCount() == 0; }, 1));
}

}  // namespace
}  // namespace corvane::host::tasks
