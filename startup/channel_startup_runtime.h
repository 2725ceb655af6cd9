// Channel startup: each distribution channel ships its start-up work (initialising its login kit
// with its configuration text, say) as a plug-in assembly whose simple name begins with
// "Corvane.ChannelStartup.". The first Initialize scans those assemblies for plug-in
// registration types, which add initializers to the registry; every Initialize runs the
// initializers in priority order. Nothing in the shell calls it; the game does when it is ready.
//
// Threading: Initialize may be called from any thread. The registry is built once per process;
// plug-ins run outside any lock while other first callers wait for the build, and a plug-in that
// asks for the registry while it is being built gets InvalidOperationException (its register
// failure is logged). Initializers run on the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::startup {

class ChannelStartupContext final {
 public:
  ChannelStartupContext(std::string sdk_init_json, std::string login_channel)
      : sdk_init_json_(std::move(sdk_init_json)), login_channel_(std::move(login_channel)) {}

  // The channel kit's initialisation text.
  const std::string& SdkInitJson() const noexcept { return sdk_init_json_; }
  const std::string& LoginChannel() const noexcept { return login_channel_; }

 private:
  std::string sdk_init_json_;
  std::string login_channel_;
};

class IChannelStartupInitializer {
 public:
  virtual ~IChannelStartupInitializer() = default;
  // Lower runs first.
  virtual std::int32_t Priority() const = 0;
  virtual void Initialize(const ChannelStartupContext& context) = 0;
};

// The initializers that plug-ins registered, in registration order. Thread-safe.
class ChannelStartupRegistry final {
 public:
  // Appends the initializer; null is ignored.
  void RegisterInitializer(std::shared_ptr<IChannelStartupInitializer> initializer);
  // A snapshot of the list.
  std::vector<std::shared_ptr<IChannelStartupInitializer>> Initializers() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<IChannelStartupInitializer>> initializers_;
};

// Implemented by the plug-in types of channel assemblies; created through their public
// parameterless constructor.
class IChannelStartupPluginRegister {
 public:
  virtual ~IChannelStartupPluginRegister() = default;
  virtual void Register(ChannelStartupRegistry& registry) = 0;
};

class ChannelStartupRuntime {
 public:
  static constexpr std::string_view AssemblyPrefix = "Corvane.ChannelStartup.";

  // Builds the registry on first use, then runs every initializer with the context, ordered by
  // priority (equal priorities in registration order). A failing initializer is logged and the
  // next one runs. An error while building the registry reaches the caller, and the next call
  // scans again. Assemblies loaded after the registry was built are never scanned.
  static void Initialize(const ChannelStartupContext& context);

  // Forgets the registry, so the next Initialize scans again. Not while Initialize runs.
  static void ResetForTest();

 private:
  static ChannelStartupRegistry& GetRegistry();
  static void FillRegistry(ChannelStartupRegistry& registry);
};

}  // namespace corvane::startup
