// Lifecycle events of the application (log-in screen destroyed, exit game, restart, clear, quit):
// the game publishes them, and handlers of platform plug-ins react and may mark an event
// handled. Handlers come from registration types found by scanning every loaded assembly, each
// registration type run once per process (until Reset).
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::host::code {
class Type;
}  // namespace corvane::host::code

namespace corvane::startup {

enum class PlatformLifecycleEventType : std::uint8_t {
  LoginDestroy = 1,
  ExitGame = 2,
  AppRestartBegin = 3,
  AppClearBegin = 4,
  AppBeforeRestartReload = 5,
  AppQuit = 6,
};

// "LoginDestroy" and so on; a value outside the enumeration prints as its number.
std::string MemberName(PlatformLifecycleEventType event_type);

class PlatformLifecycleEventContext final {
 public:
  // An empty source becomes "Unknown".
  PlatformLifecycleEventContext(PlatformLifecycleEventType event_type, std::string_view source);

  PlatformLifecycleEventType EventType() const noexcept { return event_type_; }
  const std::string& Source() const noexcept { return source_; }
  bool IsHandled() const noexcept { return is_handled_; }
  void SetIsHandled(bool handled) noexcept { is_handled_ = handled; }
  const std::string& HandledReason() const noexcept { return handled_reason_; }
  void SetHandledReason(std::string reason) { handled_reason_ = std::move(reason); }
  void MarkHandled(std::string reason) {
    handled_reason_ = std::move(reason);
    is_handled_ = true;
  }

 private:
  PlatformLifecycleEventType event_type_;
  std::string source_;
  bool is_handled_ = false;
  std::string handled_reason_;
};

class IPlatformLifecycleEventHandler {
 public:
  virtual ~IPlatformLifecycleEventHandler() = default;
  // Higher runs first.
  virtual std::int32_t Priority() const = 0;
  virtual void Handle(PlatformLifecycleEventContext& context) = 0;
};

class PlatformLifecycleEventRegistry;

// Implemented by plug-in types; created through their parameterless constructor, which may be
// non-public.
class IPlatformLifecycleEventRegistration {
 public:
  virtual ~IPlatformLifecycleEventRegistration() = default;
  virtual void Register(PlatformLifecycleEventRegistry& registry) = 0;
};

class PlatformLifecycleEventRegistry final {
 public:
  PlatformLifecycleEventRegistry(const PlatformLifecycleEventRegistry&) = delete;
  PlatformLifecycleEventRegistry& operator=(const PlatformLifecycleEventRegistry&) = delete;

  // Replaces every handler of the same concrete type and keeps the list ordered by priority,
  // highest first. Null is logged and ignored.
  void RegisterHandler(std::shared_ptr<IPlatformLifecycleEventHandler> handler);

  // Runs the registration types not run yet, then every handler in order (also after one has
  // marked the event handled); failures are logged and the rest go on. Returns the context as
  // the handlers left it.
  static PlatformLifecycleEventContext Publish(PlatformLifecycleEventType event_type,
                                               std::string_view source);
  // Forgets the handlers and which registration types have run.
  static void Reset();

 private:
  PlatformLifecycleEventRegistry() = default;
  static PlatformLifecycleEventRegistry& Instance();
  void RunNewRegistrations();

  std::vector<std::shared_ptr<IPlatformLifecycleEventHandler>> handlers_;
  std::set<const host::code::Type*> executed_registration_types_;
};

}  // namespace corvane::startup
