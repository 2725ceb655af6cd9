// Main-thread-only operations called from another thread end the process in debug builds.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "host/engine/game_object.h"
#include "host/event.h"
#include "host/main_thread.h"
#include "host/tasks/task.h"
#include "testing/engine_test.h"

namespace corvane::host::engine {
namespace {

#ifndef NDEBUG

class Holder : public ComponentOf<Holder> {
 public:
  // The gate is a by-value parameter, so the coroutine frame keeps its own copy while the wait is
  // suspended.
  tasks::Task<> Wait(tasks::TaskCompletionSource<> gate) { co_await gate.task(); }
};

// Joins before returning, so `f` and whatever its captures point to outlive the thread.
void OnAnotherThread(const std::function<void()>& f) {
  std::thread thread(f);
  thread.join();
}

class MainThreadChecksTest : public corvane::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The threadsafe style starts the test binary again for each death test and runs this test up
    // to that statement, rather than continuing in a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(MainThreadChecksTest, OperationsOfTheFrameAbortOffTheMainThread) {
  Holder* holder = GameObject::Create("holder")->AddComponent<Holder>();
  Event<int> event;
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* operation;
  } cases[] = {
      {"frame wait",
       [] {
         auto body = []() -> tasks::Task<> { co_await tasks::NextFrame(); };
         body().Forget();
       },
       "a frame wait"},
      {"owner link", [holder] { holder->Wait({}).Forget(); }, "bound to its owner"},
      {"object creation", [] { GameObject::Create("elsewhere"); }, "creating an engine object"},
      {"destroy", [holder] { Object::Destroy(holder); }, "Object::Destroy"},
      {"event invoke", [&event] { event.Invoke(1); }, "Event::Invoke"},
  };
  for (const auto& c : cases) {
    // Passes when the child process dies with a failing exit and its stderr matches the pattern;
    // `.*` spans whatever text precedes the operation's name.
    EXPECT_DEATH(
        OnAnotherThread(c.call),
        std::string("Main-thread-only operation called from another thread: .*") + c.operation)
        << c.name;
  }
  EXPECT_TRUE(IsMainThread());
}

#endif

}  // namespace
}  // namespace corvane::host::engine
