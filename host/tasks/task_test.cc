/*
 * Drives tasks by hand: completion sources and worker threads supply the results, RunFrames turns
 * the player loop, and the task handles show what state each step left behind. Because a task runs
 * to its first suspension inside the call that starts it, and main-thread completions resume
 * inline, many checks need no frame in between. Coroutine lambdas sit in named locals, since a
 * suspended frame still reaches its captures through the closure, which must outlive it.
 */
#include "host/tasks/task.h"

#include <gtest/gtest.h>

#include <barrier>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/errors.h"
#include "host/tasks/clock.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/log_capture.h"

namespace corvane::host::tasks {
namespace {

using corvane::testing::RunFrames;

class TaskTest : public corvane::testing::EngineTest {};

TEST_F(TaskTest, RunsEagerlyAndResumesInlineWhenCompletedOnTheMainThread) {
  TaskCompletionSource<int> source;
  std::vector<std::string> steps;
  auto body = [&]() -> Task<int> {
    steps.push_back("start");
    const int value = co_await source.task();
    steps.push_back("resumed");
    co_return value * 2;
  };
  Task<int> task = body();
  EXPECT_EQ(steps, std::vector<std::string>{"start"});
  EXPECT_FALSE(task.IsCompleted());

  // The body resumes inside this call, so 21 * 2 = 42 is already stored when it returns.
  EXPECT_TRUE(source.TrySetResult(21));
  EXPECT_EQ(steps, (std::vector<std::string>{"start", "resumed"}));
  EXPECT_TRUE(task.IsCompletedSuccessfully());
  EXPECT_EQ(task.Result(), 42);
  // The first completion wins.
  EXPECT_FALSE(source.TrySetResult(1));
  EXPECT_FALSE(source.TrySetCanceled());
  EXPECT_THROW(source.SetResult(2), InvalidOperationException);
  // A losing completion never runs its fill step, so neither the 1 nor the 2 replaced the 21.
  EXPECT_EQ(source.task().Result(), 21);
}

TEST_F(TaskTest, NextFrameResumesAtTheUpdateOfTheFollowingFrame) {
  std::vector<std::int64_t> frames;
  auto body = [&]() -> Task<> {
    frames.push_back(Clock::FrameCount());
    co_await NextFrame();
    frames.push_back(Clock::FrameCount());
    co_await NextFrame();
    frames.push_back(Clock::FrameCount());
  };
  Task<> task = body();
  EXPECT_EQ(frames, std::vector<std::int64_t>{0});
  RunFrames(1);
  EXPECT_EQ(frames, (std::vector<std::int64_t>{0, 1}));
  RunFrames(1);
  EXPECT_EQ(frames, (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_TRUE(task.IsCompleted());
}

TEST_F(TaskTest, CompletionFromAnotherThreadResumesOnTheMainThread) {
  TaskCompletionSource<std::string> source;
  std::thread::id resumed_on;
  std::string got;
  auto body = [&]() -> Task<> {
    got = co_await source.task();
    resumed_on = std::this_thread::get_id();
  };
  Task<> task = body();
  std::thread worker([&] { EXPECT_TRUE(source.TrySetResult("from worker")); });
  worker.join();
  EXPECT_FALSE(task.IsCompleted()) << "posted to the main thread, not resumed on the worker";
  RunFrames(1);
  EXPECT_TRUE(task.IsCompleted());
  EXPECT_EQ(got, "from worker");
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

TEST_F(TaskTest, SwitchToMainThreadMovesATaskStartedOnAWorker) {
  std::thread::id started_on, continued_on;
  // Declared out here because the worker assigns it; the join below makes that write visible
  // before the main thread reads the handle.
  Task<> task;
  auto body = [&]() -> Task<> {
    started_on = std::this_thread::get_id();
    co_await SwitchToMainThread();
    continued_on = std::this_thread::get_id();
  };
  std::thread worker([&] { task = body(); });
  worker.join();
  EXPECT_NE(started_on, std::this_thread::get_id());
  RunFrames(1);
  EXPECT_TRUE(task.IsCompleted());
  EXPECT_EQ(continued_on, std::this_thread::get_id());
}

TEST_F(TaskTest, FailuresReachTheAwaiterAndForgottenOnesAreLogged) {
  corvane::testing::LogCapture log;
  auto failing = []() -> Task<int> {
    co_await NextFrame();
    throw InvalidOperationException("boom");
  };
  auto awaiting = [&]() -> Task<std::string> {
    try {
      co_await failing();
    } catch (const InvalidOperationException& e) {
      co_return std::string(e.what());
    }
    co_return "no error";
  };
  Task<std::string> observed = awaiting();
  // A second, separate call: both tasks throw in the same frame, but the first has an awaiter that
  // catches, so only this one may log.
  failing().Forget();
  RunFrames(1);
  EXPECT_EQ(observed.Result(), "boom");
  const auto errors = log.Texts(log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], std::string(kUnobservedTaskPrefix) + "InvalidOperationException: boom");

  // A task that already failed logs when forgotten; a canceled one does not.
  log.Clear();
  // Completion came before Forget here, so Forget itself has to write the line.
  FromException(std::make_exception_ptr(FormatException("bad"))).Forget();
  FromCanceled().Forget();
  EXPECT_EQ(log.Texts(log::Level::Error),
            std::vector<std::string>{std::string(kUnobservedTaskPrefix) + "FormatException: bad"});
}

// A failure set on a worker while the main thread forgets the task is logged once, whichever
// comes first.
TEST_F(TaskTest, FailureRacingForgetIsLoggedOnce) {
  corvane::testing::LogCapture log;
  constexpr int kRounds = 20000;
  // Each element is default-constructed and so owns a separate task; copies of one source would
  // all share a single state.
  std::vector<TaskCompletionSource<void>> sources(kRounds);
  std::barrier sync(2);
  std::thread worker([&] {
    for (auto& source : sources) {
      sync.arrive_and_wait();
      source.TrySetException(InvalidOperationException("late"));
    }
  });
  for (auto& source : sources) {
    sync.arrive_and_wait();
    source.task().Forget();
  }
  worker.join();
  // A total under 20000 means some failure went unlogged, one over it means some failure was
  // logged twice.
  EXPECT_EQ(log.Count("InvalidOperationException: late"), static_cast<std::size_t>(kRounds));
}

TEST_F(TaskTest, CancellationRaisesOperationCanceled) {
  TaskCompletionSource<int> source;
  auto body = [&]() -> Task<int> { co_return co_await source.task() + 1; };
  Task<int> task = body();
  source.TrySetCanceled();
  // The await raises OperationCanceledException in the body, which lets it escape; TrySetFailure
  // maps that type to Canceled, so the outer task is canceled rather than faulted.
  EXPECT_TRUE(task.IsCanceled());
  EXPECT_THROW(task.Result(), OperationCanceledException);
}

TEST_F(TaskTest, DelayCountsScaledOrRealTime) {
  Clock::SetTimeScale(0.5);
  auto delayed = [](double seconds, bool realtime) -> Task<> { co_await Delay(seconds, realtime); };
  // At half speed one scaled second takes two real ones: with 60 frames to a real second, `real`
  // ends at frame 60 and `scaled` at frame 120.
  Task<> scaled = delayed(1, false);
  Task<> real = delayed(1, true);
  RunFrames(59);
  EXPECT_FALSE(real.IsCompleted());
  RunFrames(1);  // one real second
  EXPECT_TRUE(real.IsCompleted());
  EXPECT_FALSE(scaled.IsCompleted());
  RunFrames(60);  // one scaled second
  EXPECT_TRUE(scaled.IsCompleted());
  EXPECT_THROW((void)Delay(-1), ArgumentOutOfRangeException);
}

TEST_F(TaskTest, ZeroDelayStillWaitsAFrame) {
  auto delayed = []() -> Task<> { co_await Delay(0); };
  Task<> task = delayed();
  EXPECT_FALSE(task.IsCompleted());
  RunFrames(1);
  EXPECT_TRUE(task.IsCompleted());
}

TEST_F(TaskTest, WaitUntilTestsEachUpdateAndRaisesPredicateErrors) {
  int polls = 0;
  bool open = false;
  // The comma expression counts the test, then yields `open` as the answer.
  auto waiting = [&]() -> Task<> { co_await WaitUntil([&] { return ++polls, open; }); };
  Task<> task = waiting();
  RunFrames(2);
  EXPECT_FALSE(task.IsCompleted());
  open = true;
  RunFrames(1);
  EXPECT_TRUE(task.IsCompleted());
  EXPECT_EQ(polls, 4);  // once at the await, then once a frame

  // Already true: no suspension at all.
  auto at_once_body = []() -> Task<> { co_await WaitUntil([] { return true; }); };
  Task<> at_once = at_once_body();
  EXPECT_TRUE(at_once.IsCompleted());

  bool fail = false;
  auto failing_body = [&]() -> Task<> {
    co_await WaitUntil([&]() -> bool {
      if (fail) throw FormatException("bad predicate");
      return false;
    });
  };
  Task<> failing = failing_body();
  // The first test already returned false inside failing_body(), so the throw happens in the
  // frame's poll and has to be carried back into the awaiting coroutine.
  fail = true;
  RunFrames(1);
  EXPECT_TRUE(failing.IsFaulted());
  EXPECT_THROW(failing.Result(), FormatException);
}

TEST_F(TaskTest, WhenAllWaitsForEveryTaskThenRaisesTheFirstFailure) {
  TaskCompletionSource<int> a, b;
  Task<std::vector<int>> all = WhenAll(std::vector<Task<int>>{a.task(), b.task()});
  // WhenAll awaits in argument order and is parked on `a`, so b's result just waits in its state;
  // once `a` completes, the loop passes `b` without suspending and collects {1, 2}.
  b.SetResult(2);
  EXPECT_FALSE(all.IsCompleted());
  a.SetResult(1);
  EXPECT_EQ(all.Result(), (std::vector<int>{1, 2}));

  TaskCompletionSource<void> c;
  TaskCompletionSource<int> d;
  Task<> mixed = WhenAll(c.task(), d.task());
  d.SetException(std::make_exception_ptr(FormatException("first")));
  EXPECT_FALSE(mixed.IsCompleted()) << "still waits for the other task";
  c.SetResult();
  EXPECT_THROW(mixed.Result(), FormatException);

  EXPECT_TRUE(WhenAll(std::vector<Task<>>{}).IsCompletedSuccessfully());
}

TEST_F(TaskTest, MoveOnlyResultsAndFromResult) {
  auto make = []() -> Task<std::unique_ptr<int>> { co_return std::make_unique<int>(7); };
  auto consume = [&]() -> Task<int> {
    std::unique_ptr<int> p = co_await make();
    co_return *p;
  };
  EXPECT_EQ(consume().Result(), 7);
  EXPECT_EQ(FromResult(std::string("x")).Result(), "x");

  // Reading a result leaves it in place; only taking it moves it out.
  Task<std::unique_ptr<int>> held = make();
  ASSERT_NE(held.Result(), nullptr);
  ASSERT_NE(held.Result(), nullptr) << "a second read sees the same value";
  EXPECT_EQ(*held.Result(), 7);
  std::unique_ptr<int> taken = held.TakeResult();
  EXPECT_EQ(*taken, 7);
  // The task still counts as succeeded; its slot now holds the moved-from pointer, which is null.
  EXPECT_EQ(held.Result(), nullptr);
  EXPECT_TRUE(CompletedTask().IsCompletedSuccessfully());
  EXPECT_THROW((void)Task<int>().IsCompleted(), InvalidOperationException);
}

TEST_F(TaskTest, ResetEndsSuspendedTasksAndLateCompletionsResumeNothing) {
  TaskCompletionSource<int> source;
  bool resumed = false;
  auto body = [&]() -> Task<> {
    co_await source.task();
    resumed = true;
  };
  Task<> waiting_on_source = body();
  auto frame_body = []() -> Task<> { co_await NextFrame(); };
  Task<> waiting_on_frame = frame_body();
  Scheduler::Reset();
  // The awaiter in the destroyed frame nulled its resumption's handle, leaving this completion
  // nothing to resume.
  source.TrySetResult(1);
  RunFrames(2);
  EXPECT_FALSE(resumed);
  // A promise destroyed during a reset skips TrySetCanceled, so these handles stay pending instead
  // of turning canceled.
  EXPECT_FALSE(waiting_on_source.IsCompleted());
  EXPECT_FALSE(waiting_on_frame.IsCompleted());
}

// A plain owner: its member tasks end when it goes away.
class Owner : public TaskOwner {
 public:
  explicit Owner(std::vector<std::string>& log) : log_(log) {}
  // The promise constructor receives the object as its first argument and links the frame to it.
  // `gate` is by value: the copy shares the task and lives in the frame.
  Task<> Run(TaskCompletionSource<> gate) {
    co_await gate.task();
    log_.push_back("resumed into a live owner");
  }

 private:
  std::vector<std::string>& log_;
};

TEST_F(TaskTest, MemberTasksOfADestroyedOwnerEndCanceled) {
  std::vector<std::string> log;
  TaskCompletionSource<> gate;
  auto owner = std::make_unique<Owner>(log);
  Task<> task = owner->Run(gate);
  auto outer = [&]() -> Task<std::string> {
    try {
      co_await task;
    } catch (const OperationCanceledException&) {
      co_return "canceled";
    }
    co_return "completed";
  };
  Task<std::string> watcher = outer();
  // ~TaskOwner destroys the suspended frame, whose promise cancels the task; that resumes `outer`
  // inline, so the watcher has finished before reset() returns.
  owner.reset();
  EXPECT_TRUE(task.IsCanceled());
  EXPECT_EQ(watcher.Result(), "canceled");
  // Only the member task was canceled; the gate's own task is still pending, so SetResult succeeds
  // instead of throwing.
  gate.SetResult();
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace corvane::host::tasks
