#include "startup/platform_runtime_host.h"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "host/errors.h"
#include "host/log/log.h"
#include "startup/plugin_scan.h"

namespace corvane::startup {
namespace {

namespace engine = host::engine;
namespace tasks = host::tasks;
using Kind = tasks::detail::RoutineWait::Kind;

// Steps a plug-in's routine (its nested routines included) one wait at a time, so that an error
// raised by any step reaches the host instead of ending the host's own routine in the engine
// log. The host hands each wait on to the frame loop.
class GuardedRoutine {
 public:
  explicit GuardedRoutine(tasks::Routine routine) {
    // The engine hands over a routine's frame only to a yielding routine's promise.
    tasks::detail::RoutinePromise taker;
    (void)taker.yield_value(std::move(routine));
    if (taker.wait.kind == Kind::Nested) {
      stack_.push_back(std::exchange(taker.wait.nested, nullptr));
    }
  }
  GuardedRoutine(const GuardedRoutine&) = delete;
  GuardedRoutine& operator=(const GuardedRoutine&) = delete;
  ~GuardedRoutine() {
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) it->destroy();
  }

  // Runs to the next wait; false once the routine has ended. Raises what a step raised, also
  // the error of a wait condition tested since the last step.
  bool MoveNext() {
    if (condition_error_) std::rethrow_exception(std::exchange(condition_error_, nullptr));
    while (!stack_.empty()) {
      tasks::detail::RoutineFrame frame = stack_.back();
      frame.resume();
      tasks::detail::RoutinePromise& promise = frame.promise();
      if (promise.error) std::rethrow_exception(std::exchange(promise.error, nullptr));
      if (frame.done()) {
        stack_.pop_back();
        frame.destroy();
        continue;
      }
      if (promise.wait.kind == Kind::Nested) {
        promise.wait.kind = Kind::None;
        stack_.push_back(std::exchange(promise.wait.nested, nullptr));
        continue;
      }
      return true;
    }
    return false;
  }

  Kind CurrentKind() const { return stack_.back().promise().wait.kind; }

  // The current wait condition; an error it raises ends the wait and is raised by MoveNext.
  std::function<bool()> CurrentCondition() {
    return [this, until = stack_.back().promise().wait.until] {
      try {
        return until();
      } catch (...) {
        condition_error_ = std::current_exception();
        return true;
      }
    };
  }

 private:
  std::vector<tasks::detail::RoutineFrame> stack_;  // the routine at the bottom, nested above
  std::exception_ptr condition_error_;
};

}  // namespace

engine::Ref<PlatformRuntimeHost>& PlatformRuntimeHost::Instance() {
  static engine::Ref<PlatformRuntimeHost>& instance = *new engine::Ref<PlatformRuntimeHost>;
  return instance;
}

PlatformRuntimeHost& PlatformRuntimeHost::EnsureCreated() {
  engine::Ref<PlatformRuntimeHost>& instance = Instance();
  if (!instance.IsAlive()) {
    engine::GameObject* object = engine::GameObject::Create(std::string(HostName));
    engine::Object::DontDestroyOnLoad(object);
    instance = object->AddComponent<PlatformRuntimeHost>();
  }
  return *instance;
}

void PlatformRuntimeHost::RunStartup(std::shared_ptr<IPlatformStartupHandler> handler,
                                     std::shared_ptr<PlatformStartupContext> context,
                                     std::function<void()> complete,
                                     std::function<void(const std::string&)> failed) {
  if (!handler) throw host::ArgumentNullException("handler");
  if (!context) throw host::ArgumentNullException("context");
  startup_handler_ = handler;
  StartCoroutine(StartupRoutine(std::move(handler), std::move(context), std::move(complete),
                                std::move(failed)));
}

void PlatformRuntimeHost::RunManagedCoroutine(tasks::Routine routine) {
  if (routine.IsValid()) StartCoroutine(std::move(routine));
}

void PlatformRuntimeHost::ResetStartupHandler() {
  if (PlatformRuntimeHost* host = Instance().get()) {
    host->StopAllCoroutines();
    host->startup_handler_ = nullptr;
  }
}

void PlatformRuntimeHost::ClearStartupHandler() {
  if (PlatformRuntimeHost* host = Instance().get()) host->startup_handler_ = nullptr;
}

void PlatformRuntimeHost::Update() {
  if (const auto handler = startup_handler_) {
    try {
      handler->Tick();
    } catch (...) {
      host::log::Error(
          fmt::format("[PlatformRuntimeHost] Startup handler tick failed. handler={}, ex={}",
                      plugin::TypeNameOf(*handler), host::ErrorText(std::current_exception())));
    }
  }
}

tasks::Routine PlatformRuntimeHost::StartupRoutine(std::shared_ptr<IPlatformStartupHandler> handler,
                                                   std::shared_ptr<PlatformStartupContext> context,
                                                   std::function<void()> complete,
                                                   std::function<void(const std::string&)> failed) {
  std::optional<GuardedRoutine> routine;
  try {
    routine.emplace(handler->Start(context));
  } catch (...) {
    FailStartup(
        fmt::format("Platform startup create routine failed. handler={}, ex={}",
                    plugin::TypeNameOf(*handler), host::ErrorText(std::current_exception())),
        failed);
    co_return;
  }
  for (;;) {
    std::string failure;
    bool waiting = false;
    try {
      waiting = routine->MoveNext();
    } catch (...) {
      failure =
          fmt::format("Platform startup exception. handler={}, ex={}", plugin::TypeNameOf(*handler),
                      host::ErrorText(std::current_exception()));
    }
    if (!failure.empty()) {
      FailStartup(failure, failed);
      co_return;
    }
    if (!waiting) break;
    switch (routine->CurrentKind()) {
      case Kind::EndOfFrame:
        co_yield tasks::WaitForEndOfFrame{};
        break;
      case Kind::Until:
        co_yield tasks::WaitUntil(routine->CurrentCondition());
        break;
      default:
        co_yield nullptr;
        break;
    }
  }
  if (context->IsFailed()) {
    host::log::Error("[PlatformRuntimeHost] Platform startup failed. reason=" +
                     context->FailureReason());
    startup_handler_ = nullptr;
    if (failed) failed(context->FailureReason());
  } else if (complete) {
    complete();
  }
}

void PlatformRuntimeHost::FailStartup(const std::string& failure,
                                      const std::function<void(const std::string&)>& failed) {
  host::log::Error("[PlatformRuntimeHost] " + failure);
  startup_handler_ = nullptr;
  if (failed) failed(failure);
}

}  // namespace corvane::startup
