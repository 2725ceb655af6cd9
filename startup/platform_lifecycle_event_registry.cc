/*
 * Delivers application lifecycle events to handlers supplied by plug-in registration types. A
 * publish first scans the loaded assemblies for registration types that have not run yet and lets
 * them add handlers to one process-wide registry. It then passes a single context through the
 * handlers in priority order and returns it to the publisher. An exception from a registration or
 * a handler is logged where it occurs, so one failing plug-in does not keep the others from
 * running.
 */
#include "startup/platform_lifecycle_event_registry.h"

#include <fmt/format.h>

#include <exception>

#include "host/code/registration.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "startup/plugin_scan.h"

namespace corvane::startup {

using host::code::TypeFlags;

CORVANE_REGISTER_TYPES(assembly, "Platform.Contracts") {
  assembly
      .Type<PlatformLifecycleEventType>("Wendmoor.Platform.Contracts.PlatformLifecycleEventType")
      .Type<PlatformLifecycleEventContext>(
          "Wendmoor.Platform.Contracts.PlatformLifecycleEventContext")
      .Type<IPlatformLifecycleEventHandler>(
          "Wendmoor.Platform.Contracts.IPlatformLifecycleEventHandler", TypeFlags::Interface)
      .Type<IPlatformLifecycleEventRegistration>(
          "Wendmoor.Platform.Contracts.IPlatformLifecycleEventRegistration", TypeFlags::Interface)
      .Type<PlatformLifecycleEventRegistry>(
          "Wendmoor.Platform.Contracts.PlatformLifecycleEventRegistry");
}

std::string MemberName(PlatformLifecycleEventType event_type) {
  switch (event_type) {
    case PlatformLifecycleEventType::LoginDestroy:
      return "LoginDestroy";
    case PlatformLifecycleEventType::ExitGame:
      return "ExitGame";
    case PlatformLifecycleEventType::AppRestartBegin:
      return "AppRestartBegin";
    case PlatformLifecycleEventType::AppClearBegin:
      return "AppClearBegin";
    case PlatformLifecycleEventType::AppBeforeRestartReload:
      return "AppBeforeRestartReload";
    case PlatformLifecycleEventType::AppQuit:
      return "AppQuit";
  }
  // The switch has no default, so compilers that check enum switches can point out a member added
  // without a name. Values outside the enumeration end up here: 200 becomes "200".
  return std::to_string(static_cast<int>(event_type));
}

PlatformLifecycleEventContext::PlatformLifecycleEventContext(PlatformLifecycleEventType event_type,
                                                             std::string_view source)
    : event_type_(event_type), source_(source.empty() ? "Unknown" : source) {}

PlatformLifecycleEventRegistry& PlatformLifecycleEventRegistry::Instance() {
  // Allocated once and never deleted, so no destructor runs at process exit and late callers still
  // find a live registry.
  static PlatformLifecycleEventRegistry& instance = *new PlatformLifecycleEventRegistry;
  return instance;
}

void PlatformLifecycleEventRegistry::RegisterHandler(
    std::shared_ptr<IPlatformLifecycleEventHandler> handler) {
  if (!handler) {
    host::log::Error("[PlatformLifecycleEventRegistry] Ignore null handler.");
    return;
  }
  plugin::ReplaceByTypeAndSort(handlers_, std::move(handler));
}

PlatformLifecycleEventContext PlatformLifecycleEventRegistry::Publish(
    PlatformLifecycleEventType event_type, std::string_view source) {
  PlatformLifecycleEventRegistry& registry = Instance();
  // Must come before the handler list is copied, so that handlers registered by this scan already
  // receive the current event.
  registry.RunNewRegistrations();
  PlatformLifecycleEventContext context(event_type, source);
  // Iterates over a copy because a handler may call RegisterHandler or Reset, which change
  // handlers_ and would invalidate the loop. The shared pointers also keep each handler alive
  // until the dispatch ends. A handler added during the dispatch first sees the next event.
  const auto handlers = registry.handlers_;
  for (const auto& handler : handlers) {
    try {
      // The handlers share one context, so a later one sees what an earlier one marked, including
      // changes made just before a throw.
      handler->Handle(context);
    } catch (...) {
      host::log::Error(fmt::format(
          "[PlatformLifecycleEventRegistry] Handler failed. handler={}, event={}, ex={}",
          plugin::TypeNameOf(*handler), MemberName(event_type),
          host::ErrorText(std::current_exception())));
    }
  }
  return context;
}

void PlatformLifecycleEventRegistry::Reset() {
  PlatformLifecycleEventRegistry& registry = Instance();
  registry.handlers_.clear();
  // Has to be cleared together with the handlers: if the types stayed recorded, the next scan
  // would skip them and their handlers would not come back.
  registry.executed_registration_types_.clear();
}

// Scans again on each publish, so assemblies loaded since the previous one are picked up.
void PlatformLifecycleEventRegistry::RunNewRegistrations() {
  for (const host::code::Assembly* assembly : host::code::GetAssemblies()) {
    const auto types = plugin::LoadableTypes(*assembly, [&](const std::exception& error) {
      host::log::Error(
          fmt::format("[PlatformLifecycleEventRegistry] Scan partial failed. assembly={}, ex={}",
                      assembly->Name(), host::ErrorText(error)));
    });
    for (const host::code::Type* type : types) {
      // The type is recorded before it is created and run, so a registration that throws is not
      // retried, and one that publishes an event from Register does not start itself again.
      if (!plugin::IsPlugin<IPlatformLifecycleEventRegistration>(*type) ||
          !executed_registration_types_.insert(type).second) {
        continue;
      }
      try {
        // Nothing is rolled back when Register throws: handlers it added before the exception stay
        // registered.
        plugin::Create<IPlatformLifecycleEventRegistration>(*type, true)->Register(*this);
      } catch (...) {
        host::log::Error(fmt::format(
            "[PlatformLifecycleEventRegistry] Execute registration failed. type={}, ex={}",
            type->FullName(), host::ErrorText(std::current_exception())));
      }
    }
  }
}

}  // namespace corvane::startup
