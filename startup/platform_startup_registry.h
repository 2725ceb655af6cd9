// Platform startup: at most one platform startup handler (the login or payment kit of an app
// store or partner platform) runs a step-wise start-up routine on the persistent
// "PlatformRuntimeHost" and then receives a call every frame; the caller learns whether the
// platform started or failed. Handlers come from registrations the game or plug-ins register.
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "host/tasks/routine.h"

namespace corvane::startup {

class PlatformStartupContext final {
 public:
  static constexpr std::string_view UnknownFailure = "Unknown platform startup failure.";

  // An empty source becomes "Unknown".
  explicit PlatformStartupContext(std::string_view source);

  const std::string& Source() const noexcept { return source_; }
  bool IsFailed() const noexcept { return is_failed_; }
  const std::string& FailureReason() const noexcept { return failure_reason_; }
  // Marks the start failed; an empty reason becomes UnknownFailure.
  void Fail(std::string_view reason);

 private:
  std::string source_;
  bool is_failed_ = false;
  std::string failure_reason_;
};

class IPlatformStartupHandler {
 public:
  virtual ~IPlatformStartupHandler() = default;
  // Higher comes first.
  virtual std::int32_t Priority() const = 0;
  // The start-up routine (or an empty one when there is nothing to wait for); it reports a
  // failure through the context, which it may keep.
  virtual host::tasks::Routine Start(std::shared_ptr<PlatformStartupContext> context) = 0;
  // Called every frame from the start on, and after a successful start.
  virtual void Tick() = 0;
};

class PlatformStartupRegistry;

class IPlatformStartupRegistration {
 public:
  virtual ~IPlatformStartupRegistration() = default;
  virtual void Register(PlatformStartupRegistry& registry) = 0;
};

class PlatformStartupRegistry final {
 public:
  static constexpr std::string_view MultipleHandlersFailure =
      "Multiple platform startup handlers registered: ";

  PlatformStartupRegistry(const PlatformStartupRegistry&) = delete;
  PlatformStartupRegistry& operator=(const PlatformStartupRegistry&) = delete;

  // Replaces every handler of the same concrete type and keeps the list ordered by priority,
  // highest first. Null is logged and ignored.
  void RegisterHandler(std::shared_ptr<IPlatformStartupHandler> handler);

  // Runs the registration once per concrete type; one that fails may be registered again.
  static void RegisterRegistration(std::shared_ptr<IPlatformStartupRegistration> registration);

  // No handler: continues at once, before returning. One handler: the host runs it, then calls
  // `after_platform_started` or `on_failed` (which may be empty) with the failure text. More
  // than one: none runs and `on_failed` gets the failure text. ArgumentNullException
  // ("afterPlatformStarted") when `after_platform_started` is empty.
  static void RunStartup(std::string_view source, std::function<void()> after_platform_started,
                         std::function<void(const std::string&)> on_failed);

  // Forgets the handlers and registrations, and stops what runs on the host.
  static void Reset();

 private:
  PlatformStartupRegistry() = default;
  static PlatformStartupRegistry& Instance();

  std::vector<std::shared_ptr<IPlatformStartupHandler>> handlers_;
  std::set<std::type_index> registered_registration_types_;
};

}  // namespace corvane::startup
