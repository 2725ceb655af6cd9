/*
 * Chooses the one platform startup handler and hands it to the runtime host. Registrations run
 * once per concrete type, unless they fail, and add handlers to a single process-wide registry.
 * RunStartup then goes by the number of handlers: none continues at once, one is passed to
 * PlatformRuntimeHost, and several are reported as a failure. Registrations must come before
 * RunStartup, which reads the list as it stands at the call.
 */
#include "startup/platform_startup_registry.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "host/code/registration.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "startup/platform_runtime_host.h"
#include "startup/plugin_scan.h"

namespace corvane::startup {

using host::code::TypeFlags;

CORVANE_REGISTER_TYPES(assembly, "Platform.Contracts") {
  assembly.Type<PlatformStartupContext>("Wendmoor.Platform.Contracts.PlatformStartupContext")
      .Type<IPlatformStartupHandler>("Wendmoor.Platform.Contracts.IPlatformStartupHandler",
                                     TypeFlags::Interface)
      .Type<IPlatformStartupRegistration>(
          "Wendmoor.Platform.Contracts.IPlatformStartupRegistration", TypeFlags::Interface)
      .Type<PlatformStartupRegistry>("Wendmoor.Platform.Contracts.PlatformStartupRegistry");
}

PlatformStartupContext::PlatformStartupContext(std::string_view source)
    : source_(source.empty() ? "Unknown" : source) {}

void PlatformStartupContext::Fail(std::string_view reason) {
  is_failed_ = true;
  failure_reason_ = reason.empty() ? UnknownFailure : reason;
}

PlatformStartupRegistry& PlatformStartupRegistry::Instance() {
  // Allocated once and not deleted, so no destructor runs at exit while other static objects may
  // still use it.
  static PlatformStartupRegistry& instance = *new PlatformStartupRegistry;
  return instance;
}

void PlatformStartupRegistry::RegisterHandler(std::shared_ptr<IPlatformStartupHandler> handler) {
  // ReplaceByTypeAndSort dereferences the handler to read its type, so null has to stop here.
  if (!handler) {
    host::log::Error("[PlatformStartupRegistry] Ignore null handler.");
    return;
  }
  plugin::ReplaceByTypeAndSort(handlers_, std::move(handler));
}

void PlatformStartupRegistry::RegisterRegistration(
    std::shared_ptr<IPlatformStartupRegistration> registration) {
  if (!registration) {
    host::log::Error("[PlatformStartupRegistry] Ignore null registration.");
    return;
  }
  PlatformStartupRegistry& registry = Instance();
  const IPlatformStartupRegistration& object = *registration;
  const std::type_index type(typeid(object));
  // The type is entered before Register runs, so registering the same type again from inside
  // Register returns here instead of recursing.
  if (!registry.registered_registration_types_.insert(type).second) return;
  try {
    registration->Register(registry);
  } catch (...) {
    // Taking the type out again is what lets a later call retry it.
    registry.registered_registration_types_.erase(type);
    host::log::Error(
        fmt::format("[PlatformStartupRegistry] Execute registration failed. type={}, ex={}",
                    plugin::TypeNameOf(*registration), host::ErrorText(std::current_exception())));
  }
}

void PlatformStartupRegistry::RunStartup(std::string_view source,
                                         std::function<void()> after_platform_started,
                                         std::function<void(const std::string&)> on_failed) {
  if (!after_platform_started) throw host::ArgumentNullException("afterPlatformStarted");
  // Copying the shared pointers keeps the handlers alive until this call returns, even if a
  // callback calls Reset.
  const auto handlers = Instance().handlers_;
  if (handlers.empty()) {
    host::log::Info("[PlatformStartupRegistry] No startup handler required. Continue startup.");
    after_platform_started();
    return;
  }
  if (handlers.size() == 1) {
    PlatformRuntimeHost::EnsureCreated().RunStartup(
        handlers.front(), std::make_shared<PlatformStartupContext>(source),
        std::move(after_platform_started), std::move(on_failed));
    return;
  }
  // The names follow the list's order, so priorities 7 and 1 give the type with 7 first.
  std::string failure(MultipleHandlersFailure);
  for (std::size_t i = 0; i < handlers.size(); ++i) {
    if (i > 0) failure += ", ";
    failure += plugin::TypeNameOf(*handlers[i]);
  }
  host::log::Error("[PlatformStartupRegistry] " + failure);
  if (on_failed) on_failed(failure);
}

void PlatformStartupRegistry::Reset() {
  PlatformStartupRegistry& registry = Instance();
  registry.handlers_.clear();
  // Without this, RegisterRegistration would skip the types that ran before and their handlers
  // would stay missing.
  registry.registered_registration_types_.clear();
  PlatformRuntimeHost::ResetStartupHandler();
}

}  // namespace corvane::startup
