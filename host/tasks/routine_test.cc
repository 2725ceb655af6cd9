/*
 * Checks routines end to end by starting them on a RoutineHost, stepping simulated frames, and
 * comparing what they logged with the expected order. The first tests cover when a wait ends:
 * clock time, next frame, nested routine, handle, operation, task and end of frame. The later ones
 * cover how a routine ends and who hears of it, through an observer or the error log. Several
 * bodies are lambda coroutines, whose captures live in the lambda object and not in the coroutine
 * frame, so each such lambda is kept in a variable or table that outlasts the frames run on it.
 */
#include "host/tasks/routine.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/engine/game_object.h"
#include "host/errors.h"
#include "host/tasks/clock.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"

namespace corvane::host::tasks {
namespace {

using corvane::testing::RunFrames;
using corvane::testing::RunUntil;

// `host_` is shared by the tests that don't need to destroy their host. `log_` collects the steps
// in the order they ran, so one comparison checks both which steps ran and when.
class RoutineTest : public corvane::testing::EngineTest {
 protected:
  RoutineHost host_;
  std::vector<std::string> log_;
};

TEST_F(RoutineTest, WaitsFiveSecondsOfRealTimeWhateverTheTimeScale) {
  // With the scale at zero, scaled time stands still, so only a wait on real time can end here.
  Clock::SetTimeScale(0);
  double done_at = -1;
  auto routine = [&]() -> Routine {
    co_yield WaitForSecondsRealtime(5);
    done_at = Clock::Now();
  };
  host_.Start(routine());
  // 300 default frames add up to the five seconds, 1/60 second each; after 299 the wait is still
  // one frame short.
  RunFrames(299);
  EXPECT_LT(done_at, 0);
  RunFrames(1);
  EXPECT_NEAR(done_at, 5.0, 1e-6);
  EXPECT_EQ(host_.RunningCount(), 0u);

  // One step of five seconds is enough too.
  done_at = -1;
  // The lambda can be called again for a fresh coroutine. `done_at` went back to -1 first, so a
  // value of five or more must come from this second run.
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
  // One scaled second at scale 0.5 takes two real seconds, which is 120 frames of 1/60 second; 119
  // must not be enough.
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
  // No frame has run yet, so "a" can only come from the step taken inside Start.
  EXPECT_EQ(log_, std::vector<std::string>{"a"});
  EXPECT_TRUE(handle.IsRunning());
  RunFrames(1);
  EXPECT_EQ(log_, (std::vector<std::string>{"a", "b"}));
  RunFrames(1);
  EXPECT_EQ(log_, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(handle.IsRunning());
}

TEST_F(RoutineTest, NestedRoutinesRunInPlaceAndHandlesCanBeAwaited) {
  // `name` is taken by value, so the coroutine frame holds its own copy, which is still there
  // after the yield.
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
  // Both routines wait for this frame and resume in the order they were started, so "other end"
  // comes first. When the nested routine ends, its parent goes on within the same frame, which
  // puts "after nested" here too.
  RunFrames(1);
  EXPECT_EQ(log_, (std::vector<std::string>{"other start", "nested start", "other end",
                                            "nested end", "after nested"}));
  // `other` had already ended when the body yielded its handle, yet that wait still takes one more
  // frame.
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
  // Nothing has completed the operation, so the routine stays at its first yield however many
  // frames pass.
  RunFrames(3);
  EXPECT_TRUE(log_.empty());
  operation->Complete();
  RunFrames(1);
  EXPECT_EQ(log_, std::vector<std::string>{"operation done"});
  source.SetResult(1);
  // One frame covers two steps: the routine resumes from the task wait, then yields for the end of
  // the frame and is resumed again before that same frame is over.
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
  // Both routines are stopped before a frame runs, so each has logged only the step it took inside
  // Start.
  host_.Stop(a);
  host_.Stop("named");
  EXPECT_FALSE(a.IsRunning());
  RunFrames(2);
  EXPECT_EQ(log_, (std::vector<std::string>{"a", "b"}));

  auto body = [&]() -> Routine {
    co_yield nullptr;
    // Stopping from inside does not cut the running step short: the body carries on to its next
    // yield and is not resumed after that.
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

// No observer is passed to Start here, so the error log is where the failure shows up, exactly
// once.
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
  // Declared outside the block so that it outlives the host. A handle holds only a weak reference
  // to the routine's state, so it can still be asked after the host is gone.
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

using Calls = std::vector<std::pair<RoutineEnd, std::string>>;

// Records what an observer was told, one entry per call.
RoutineObserver Recorder(Calls& calls) {
  // The recorder keeps a reference, so `calls` must outlive the routines it observes. A null error
  // is stored as empty text, which lets a test compare an entry as a plain pair.
  return [&calls](RoutineEnd end, std::exception_ptr error) {
    calls.emplace_back(end, error ? ErrorText(error) : "");
  };
}

Routine Forever() {
  for (;;) co_yield nullptr;
}

// `what` is taken by value because it is read only after the first suspension, when a caller's
// temporary would be gone.
Routine Raises(std::string what) {
  co_yield nullptr;
  throw InvalidDataException(what);
}

Routine RaisesAtOnce() {
  throw InvalidDataException("first step boom");
  // Never reached, but the keyword makes this function a coroutine. Without it the throw would
  // leave the call itself, before Start had a routine to run.
  co_return;
}

// Runs a table of endings through one set of checks. `body` gets the host so that a routine can
// stop it from inside; `then` gets the optional so that a case can destroy the host.
TEST_F(RoutineTest, TheStarterLearnsOnceHowItsRoutineEndedAndAFailureIsNotLoggedToo) {
  struct Case {
    std::string label;
    std::function<Routine(RoutineHost&)> body;
    std::function<void(std::optional<RoutineHost>&, const RoutineHandle&)> then;
    Calls expected;
  };
  const auto frames = [](std::optional<RoutineHost>&, const RoutineHandle&) { RunFrames(3); };
  const std::vector<Case> cases = {
      {"ran to its end",
       [](RoutineHost&) -> Routine {
         co_yield nullptr;
         co_yield WaitForEndOfFrame();
       },
       frames, Calls{{RoutineEnd::Finished, ""}}},
      {"a nested routine raised",
       [this](RoutineHost&) -> Routine {
         co_yield Raises("nested boom");
         // Must not run, as the nested error ends the parent too; the check that `log_` is empty
         // covers this.
         log_.push_back("the parent went on");
       },
       frames, Calls{{RoutineEnd::Failed, "InvalidDataException: nested boom"}}},
      {"a wait condition raised",
       [](RoutineHost&) -> Routine {
         co_yield WaitUntil([]() -> bool { throw InvalidDataException("condition boom"); });
       },
       frames, Calls{{RoutineEnd::Failed, "InvalidDataException: condition boom"}}},
      {"its first step raised", [](RoutineHost&) { return RaisesAtOnce(); },
       [](std::optional<RoutineHost>&, const RoutineHandle&) {},
       Calls{{RoutineEnd::Failed, "InvalidDataException: first step boom"}}},
      {"stopped by its handle", [](RoutineHost&) { return Forever(); },
       [](std::optional<RoutineHost>& host, const RoutineHandle& handle) { host->Stop(handle); },
       Calls{{RoutineEnd::Stopped, ""}}},
      {"stopped from inside",
       [](RoutineHost& host) -> Routine {
         co_yield nullptr;
         host.StopAll();
         co_yield nullptr;
       },
       frames, Calls{{RoutineEnd::Stopped, ""}}},
      {"its host went away", [](RoutineHost&) { return Forever(); },
       [](std::optional<RoutineHost>& host, const RoutineHandle&) { host.reset(); },
       Calls{{RoutineEnd::Stopped, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    corvane::testing::LogCapture capture;
    // Declared before `host`, so it is destroyed after it and is still there if the host's
    // destructor reports a stopped routine.
    Calls calls;
    std::optional<RoutineHost> host(std::in_place);
    RoutineHandle handle = host->Start(c.body(*host), {}, Recorder(calls));
    c.then(host, handle);
    EXPECT_EQ(calls, c.expected);
    EXPECT_FALSE(handle.IsRunning());
    // Further frames would show a second report or a routine still being resumed.
    RunFrames(2);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(Routines::RunningCount(), 0u);
    EXPECT_EQ(capture.Texts(log::Level::Error), std::vector<std::string>{});
    EXPECT_EQ(log_, std::vector<std::string>{});
  }
}

TEST_F(RoutineTest, AComponentsDeactivationOrDestructionStopsItsObservedRoutines) {
  class Owner : public engine::ComponentOf<Owner> {};
  Calls calls;
  engine::GameObject* object = engine::GameObject::Create("owner");
  Owner* owner = object->AddComponent<Owner>();
  owner->StartCoroutine(Forever(), Recorder(calls));
  // The report is expected straight from this call, with no frame run in between.
  object->SetActive(false);
  EXPECT_EQ(calls, (Calls{{RoutineEnd::Stopped, ""}}));

  // Not started on an inactive object, so never ended either.
  corvane::testing::LogCapture capture;
  // The refused start gives an invalid handle and one log line, and the observer is not called:
  // `calls` holds just two entries at the end, from the first and third starts.
  EXPECT_FALSE(owner->StartCoroutine(Forever(), Recorder(calls)).IsValid());
  EXPECT_EQ(capture.Count("is inactive"), 1u);

  object->SetActive(true);
  owner->StartCoroutine("named", Forever(), Recorder(calls));
  engine::Object::Destroy(object);
  // Destroy only marks the object; running the frame carries the destruction out, and that stops
  // the routine.
  RunFrames(1);
  EXPECT_EQ(calls, (Calls{{RoutineEnd::Stopped, ""}, {RoutineEnd::Stopped, ""}}));
  EXPECT_EQ(Routines::RunningCount(), 0u);
}

TEST_F(RoutineTest, AnObserversErrorIsLoggedAndWhatItStartsOnAHostGoingAwayStopsToo) {
  corvane::testing::LogCapture capture;
  Calls calls;
  std::optional<RoutineHost> host(std::in_place);
  // Lets the observer reach the host while it is being destroyed, without asking the optional in
  // the middle of its own reset.
  RoutineHost* going = &*host;
  host->Start(Forever(), {}, [&](RoutineEnd, std::exception_ptr) {
    // This start happens while the host's destructor is stopping routines. The destructor repeats
    // StopAll until its list is empty, so the new routine is stopped as well and its recorder is
    // told once.
    going->Start(Forever(), {}, Recorder(calls));
    throw InvalidOperationException("observer boom");
  });
  host.reset();
  EXPECT_EQ(calls, (Calls{{RoutineEnd::Stopped, ""}}));
  EXPECT_EQ(Routines::RunningCount(), 0u);
  EXPECT_EQ(capture.Texts(log::Level::Error),
            std::vector<std::string>{"InvalidOperationException: observer boom"});
}

}  // namespace
}  // namespace corvane::host::tasks
