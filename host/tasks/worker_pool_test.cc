/*
 * Runs the worker pool and the cancellation types against real threads. A task from Run completes
 * only when a frame carries out the posted work, so the pool tests drive frames until their tasks
 * are done and only then look at the outcome. The cancellation tests need no engine and use the
 * plain TEST form. They pin the rules that blocked work relies on: wakers run on cancel, at once
 * when it has already happened, and not after their registration is gone.
 */
#include "host/tasks/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/errors.h"
#include "host/tasks/cancellation.h"
#include "testing/engine_test.h"
#include "testing/frame_driver.h"
#include "testing/http_server.h"

namespace corvane::host::tasks {
namespace {

using corvane::testing::RunFramesUntil;
using namespace std::chrono_literals;

class WorkerPoolTest : public corvane::testing::EngineTest {};

TEST_F(WorkerPoolTest, WorkRunsOnAWorkerAndCompletesItsTaskOnTheMainThread) {
  std::promise<void> ran;
  std::thread::id worker;
  Task<std::string> task = WorkerPool::Run([&] {
    worker = std::this_thread::get_id();
    ran.set_value();
    return std::string("from a worker");
  });
  // The wait also orders the worker's write of `worker` before the read below. The time limit
  // turns work that never starts into a failure instead of a hang.
  ASSERT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_FALSE(task.IsCompleted()) << "completed by the frame's posted-work step, not the worker";

  std::thread::id resumed_on;
  // A coroutine lambda reaches its captures through the closure object, so the closure is a named
  // local that outlives the suspension; a temporary would be gone by the time the task resumes it.
  auto await_it = [&]() -> Task<std::string> {
    std::string text = co_await task;
    resumed_on = std::this_thread::get_id();
    co_return text;
  };
  Task<std::string> awaiter = await_it();
  ASSERT_TRUE(RunFramesUntil([&] { return awaiter.IsCompleted(); }));
  EXPECT_EQ(awaiter.Result(), "from a worker");
  EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

TEST_F(WorkerPoolTest, FailuresFaultOrCancelTheTask) {
  Task<int> faulted = WorkerPool::Run([]() -> int { throw InvalidDataException("bad"); });
  Task<> canceled = WorkerPool::Run([] { throw OperationCanceledException("stopped"); });
  // Both the lambda and its result are move-only here, which covers the shared job and the
  // moved-out result in Run.
  auto unique = WorkerPool::Run([p = std::make_unique<int>(5)]() mutable { return std::move(p); });
  ASSERT_TRUE(RunFramesUntil(
      [&] { return faulted.IsCompleted() && canceled.IsCompleted() && unique.IsCompleted(); }));
  EXPECT_TRUE(faulted.IsFaulted());
  EXPECT_THROW(faulted.Result(), InvalidDataException);
  EXPECT_TRUE(canceled.IsCanceled());
  EXPECT_EQ(*unique.Result(), 5);
}

// More blocked work than workers: the frames go on, and once the work is let go all of it ends.
TEST_F(WorkerPoolTest, BlockedWorkNeverBlocksTheFrame) {
  CancellationSource source;
  CancellationToken token = source.Token();
  // 20 items for at most 16 workers, so at least four are still queued at the cancel and start
  // only when earlier ones free a worker.
  const std::size_t count = WorkerPool::kMaxWorkers + 4;
  std::vector<Task<>> tasks;
  for (std::size_t i = 0; i < count; ++i) {
    tasks.push_back(WorkerPool::Run([token] {
      std::mutex mutex;
      std::condition_variable woken;
      bool stop = false;
      // Registered before the mutex is taken: for work that starts after the cancel, the waker
      // runs at once on this same thread and locks the mutex itself.
      auto registration = token.Register([&] {
        std::lock_guard lock(mutex);
        stop = true;
        woken.notify_all();
      });
      // Declared after the registration and so released before it is destroyed, which lets a waker
      // waiting for the mutex finish.
      std::unique_lock lock(mutex);
      woken.wait(lock, [&] { return stop; });
      // The exception is what makes the task end canceled; a plain return would complete it with
      // success.
      token.ThrowIfCancellationRequested();
    }));
  }
  corvane::testing::RunFrames(3);
  for (const auto& task : tasks) EXPECT_FALSE(task.IsCompleted());
  EXPECT_LE(WorkerPool::WorkerCount(), WorkerPool::kMaxWorkers);
  source.Cancel();
  ASSERT_TRUE(RunFramesUntil([&] {
    for (const auto& task : tasks)
      if (!task.IsCompleted()) return false;
    return true;
  }));
  for (const auto& task : tasks) EXPECT_TRUE(task.IsCanceled());
}

TEST(CancellationTest, TokensWatchTheirSource) {
  CancellationToken none;
  EXPECT_FALSE(none.CanBeCanceled());
  EXPECT_FALSE(none.IsCancellationRequested());
  EXPECT_NO_THROW(none.ThrowIfCancellationRequested());
  int never = 0;
  {
    auto r = none.Register([&] { ++never; });
  }

  CancellationSource source;
  CancellationSource copy = source;  // the same source
  CancellationToken token = source.Token();
  int woken = 0;
  int dropped = 0;
  auto kept = token.Register([&] { ++woken; });
  {
    auto gone = token.Register([&] { ++dropped; });
  }
  // A waker that throws must neither let its error out of Cancel nor keep the source from counting
  // as canceled.
  auto failing = token.Register([] { throw InvalidDataException("waker broke"); });
  copy.Cancel();
  // The second cancel wakes nobody: `woken` is still 1 below.
  copy.Cancel();
  EXPECT_TRUE(source.IsCancellationRequested());
  EXPECT_TRUE(token.IsCancellationRequested());
  EXPECT_THROW(token.ThrowIfCancellationRequested(), OperationCanceledException);
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(dropped, 0);
  auto late = token.Register([&] { ++woken; });
  EXPECT_EQ(woken, 2) << "a registration after the cancel wakes at once";
  EXPECT_EQ(never, 0);
}

// A registration destroyed on one thread while another cancels: once it is gone, its waker is
// neither running nor ever runs.
TEST(CancellationTest, ARegistrationEndsWhileAnotherThreadCancels) {
  // Many rounds, so that the reset falls before, during and after the cancel in different runs.
  // Nothing is expected explicitly; a broken rule shows as an access to freed memory.
  for (int round = 0; round < 200; ++round) {
    CancellationSource source;
    auto alive = std::make_unique<std::atomic<int>>(0);
    std::atomic<int>* counter = alive.get();
    // Held by pointer so that the test can end the registration at a chosen point, ahead of the
    // counter.
    auto registration = std::make_unique<CancellationToken::Registration>(
        source.Token().Register([counter] { counter->fetch_add(1); }));
    std::thread canceller([&] { source.Cancel(); });
    registration.reset();
    alive.reset();  // the waker would touch freed memory if it ran after the reset
    canceller.join();
  }
}

}  // namespace
}  // namespace corvane::host::tasks
