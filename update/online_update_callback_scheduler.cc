/*
 * Runs a callback in a later main-thread frame through a detached task.
 */
#include "update/online_update_callback_scheduler.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "host/errors.h"
#include "host/log/log.h"
#include "host/tasks/task.h"

namespace corvane::update {
namespace {

host::tasks::Task<void> RunNextFrame(std::function<void()> action) {
  co_await host::tasks::SwitchToMainThread();
  // Awaited on the main thread too, so the action cannot run inside the scheduling call.
  co_await host::tasks::NextFrame(host::tasks::Phase::Update);
  if (!action) co_return;
  // The task is forgotten and nobody awaits it, so errors are caught and logged here.
  try {
    action();
  } catch (...) {
    host::log::Error(fmt::format("OnlineUpdate delayed callback failed: {}",
                                 host::ErrorText(std::current_exception())));
  }
}

}  // namespace

void OnlineUpdateCallbackScheduler::CompleteNextFrame(std::function<void()> action) {
  RunNextFrame(std::move(action)).Forget();
}

}  // namespace corvane::update
