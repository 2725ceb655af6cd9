/*
 * Runs the platform startup handler on an engine object that survives scene loads. RunStartup
 * stores the handler, starts its routine and passes the outcome to EndStartup or FailStartup,
 * while Update ticks the stored handler each frame. A failed startup drops the handler, which ends
 * the ticking; a successful one keeps it. The static reset and clear calls act only on an existing
 * host and do not create one.
 */
#include "startup/platform_runtime_host.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "host/errors.h"
#include "host/log/log.h"
#include "startup/plugin_scan.h"

namespace corvane::startup {
namespace engine = host::engine;
namespace tasks = host::tasks;

engine::Ref<PlatformRuntimeHost>& PlatformRuntimeHost::Instance() {
  static engine::Ref<PlatformRuntimeHost>& instance = *new engine::Ref<PlatformRuntimeHost>;
  return instance;
}

PlatformRuntimeHost& PlatformRuntimeHost::EnsureCreated() {
  engine::Ref<PlatformRuntimeHost>& instance = Instance();
  // Covers both a host that was never created and one whose engine object has since been
  // destroyed; either way a new object takes its place.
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
  // Stored before Start runs, so the handler is ticked while its routine is still in progress, not
  // only after it completes.
  startup_handler_ = handler;
  tasks::Routine routine;
  try {
    routine = handler->Start(context);
  } catch (...) {
    FailStartup(
        fmt::format("Platform startup create routine failed. handler={}, ex={}",
                    plugin::TypeNameOf(*handler), host::ErrorText(std::current_exception())),
        failed);
    return;
  }
  // An empty routine means Start left nothing to run over later frames, so the result is reported
  // at once, within this call. Start may already have marked the context failed, which EndStartup
  // checks.
  if (!routine.IsValid()) {
    EndStartup(*context, complete, failed);
    return;
  }
  // A stopped routine (a reset, or the host going away) reports nothing.
  StartCoroutine(std::move(routine),
                 [this, handler, context, complete = std::move(complete),
                  failed = std::move(failed)](tasks::RoutineEnd end, std::exception_ptr error) {
                   // The captured shared pointers keep the handler and context alive up to this
                   // point, even if ClearStartupHandler has dropped the member meanwhile.
                   if (end == tasks::RoutineEnd::Finished) {
                     EndStartup(*context, complete, failed);
                   } else if (end == tasks::RoutineEnd::Failed) {
                     FailStartup(fmt::format("Platform startup exception. handler={}, ex={}",
                                             plugin::TypeNameOf(*handler), host::ErrorText(error)),
                                 failed);
                   }
                 });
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

// Unlike ResetStartupHandler, leaves routines running, so a startup still in progress goes on and
// reports its result.
void PlatformRuntimeHost::ClearStartupHandler() {
  if (PlatformRuntimeHost* host = Instance().get()) host->startup_handler_ = nullptr;
}

void PlatformRuntimeHost::Update() {
  // The local copy keeps the handler alive during Tick, which may itself clear or replace
  // startup_handler_. A tick that throws is logged and the handler stays in place, so it is ticked
  // again next frame.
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

void PlatformRuntimeHost::EndStartup(const PlatformStartupContext& context,
                                     const std::function<void()>& complete,
                                     const std::function<void(const std::string&)>& failed) {
  // A routine can run to its end without an exception and still have marked the context failed, so
  // finishing alone does not count as success.
  if (context.IsFailed()) {
    host::log::Error("[PlatformRuntimeHost] Platform startup failed. reason=" +
                     context.FailureReason());
    // Cleared before the callback, so that a failed callback which calls RunStartup again does not
    // have its new handler wiped afterwards.
    startup_handler_ = nullptr;
    if (failed) failed(context.FailureReason());
  } else if (complete) {
    complete();
  }
}

// Handles exceptions from creating or stepping the routine. The callback gets the same text as the
// log, without the "[PlatformRuntimeHost]" prefix, and as in EndStartup the handler is dropped
// first.
void PlatformRuntimeHost::FailStartup(const std::string& failure,
                                      const std::function<void(const std::string&)>& failed) {
  host::log::Error("[PlatformRuntimeHost] " + failure);
  startup_handler_ = nullptr;
  if (failed) failed(failure);
}

}  // namespace corvane::startup
