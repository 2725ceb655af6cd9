/*
 * Builds the registry of channel startup plug-ins on first use and runs their initializers in
 * order of priority. GetRegistry scans the loaded assemblies whose names start with the prefix and
 * lets the plug-ins found there add initializers; Initialize takes a copy of that list, sorts it
 * and calls them. One shared State makes a single thread build while others wait. A plug-in or
 * initializer that throws while registering or initializing is logged and does not stop the rest.
 */
#include "startup/channel_startup_runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "host/code/registration.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "startup/plugin_scan.h"

namespace corvane::startup {
namespace {

using host::code::TypeFlags;

struct State {
  std::mutex sync_root;
  // Signalled when a build ends, whether it succeeded or failed.
  std::condition_variable built;
  // Guarded by sync_root.
  std::unique_ptr<ChannelStartupRegistry> owned;
  bool building = false;
  // Meaningful only while building is true.
  std::thread::id builder;
  // Points at what owned holds, so that a finished registry can be read without the lock.
  std::atomic<ChannelStartupRegistry*> registry{nullptr};
};

State& GetState() {
  // Plug-in objects from code images live here; never destroyed, so exit order cannot matter.
  static State& state = *new State;
  return state;
}

void RegisterAssembly(ChannelStartupRegistry& registry, const host::code::Assembly& assembly) {
  const auto types = plugin::LoadableTypes(assembly, [&](const std::exception& error) {
    host::log::Error(fmt::format("ChannelStartup scan partial failed: {}, {}", assembly.Name(),
                                 host::ErrorText(error)));
  });
  for (const host::code::Type* type : types) {
    if (!plugin::IsPlugin<IChannelStartupPluginRegister>(*type)) continue;
    // The try covers both creating the plug-in and its Register call. Initializers it added before
    // throwing stay in the registry.
    try {
      plugin::Create<IChannelStartupPluginRegister>(*type, false)->Register(registry);
    } catch (...) {
      host::log::Error(fmt::format("ChannelStartup plugin register failed: {}, {}",
                                   type->FullName(), host::ErrorText(std::current_exception())));
    }
  }
}

}  // namespace

CORVANE_REGISTER_TYPES(assembly, "Corvane.ChannelStartup.Core") {
  assembly
      .Type<IChannelStartupPluginRegister>(
          "Corvane.Startup.ChannelStartup.Core.IChannelStartupPluginRegister", TypeFlags::Interface)
      .Type<IChannelStartupInitializer>(
          "Corvane.Startup.ChannelStartup.Core.IChannelStartupInitializer", TypeFlags::Interface)
      .Type<ChannelStartupContext>("Corvane.Startup.ChannelStartup.Core.ChannelStartupContext")
      .Type<ChannelStartupRegistry>("Corvane.Startup.ChannelStartup.Core.ChannelStartupRegistry");
}

void ChannelStartupRegistry::RegisterInitializer(
    std::shared_ptr<IChannelStartupInitializer> initializer) {
  // Dropping null here lets Initialize call each entry without a check.
  if (!initializer) return;
  std::lock_guard lock(mutex_);
  initializers_.push_back(std::move(initializer));
}

std::vector<std::shared_ptr<IChannelStartupInitializer>> ChannelStartupRegistry::Initializers()
    const {
  std::lock_guard lock(mutex_);
  // The caller gets a copy and can run initializers without holding the mutex.
  return initializers_;
}

void ChannelStartupRuntime::Initialize(const ChannelStartupContext& context) {
  std::vector<std::pair<std::int32_t, std::shared_ptr<IChannelStartupInitializer>>> ordered;
  for (auto& initializer : GetRegistry().Initializers()) {
    // Reading the priority next to std::move is sound: the move is only a cast, and the pointer is
    // taken inside emplace_back after both arguments are evaluated.
    ordered.emplace_back(initializer->Priority(), std::move(initializer));
  }
  // Lower numbers run first, and a stable sort keeps registration order among equals: A=5, B=-1,
  // C=5 run as B, A, C.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [priority, initializer] : ordered) {
    try {
      initializer->Initialize(context);
    } catch (...) {
      host::log::Error(fmt::format("ChannelStartup initializer failed: {}, {}",
                                   plugin::TypeNameOf(*initializer),
                                   host::ErrorText(std::current_exception())));
    }
  }
}

void ChannelStartupRuntime::ResetForTest() {
  State& s = GetState();
  std::lock_guard lock(s.sync_root);
  // The pointer is cleared before the registry is freed, so later readers cannot pick up a dead
  // one. References returned earlier end here.
  s.registry.store(nullptr, std::memory_order_release);
  s.owned.reset();
}

ChannelStartupRegistry& ChannelStartupRuntime::GetRegistry() {
  State& s = GetState();
  // The acquire pairs with the release store below, so a thread that sees the pointer also sees
  // the filled registry.
  if (ChannelStartupRegistry* registry = s.registry.load(std::memory_order_acquire)) {
    return *registry;
  }
  std::unique_lock lock(s.sync_root);
  for (;;) {
    // Checked again after each wait. If the other thread's build failed, the pointer is still null
    // and building is false, so this thread leaves the loop and builds.
    if (ChannelStartupRegistry* registry = s.registry.load(std::memory_order_relaxed))
      return *registry;
    if (!s.building) break;
    if (s.builder == std::this_thread::get_id())
      throw host::InvalidOperationException(
          "The channel startup registry is being built; a plug-in cannot use it while it "
          "registers.");
    s.built.wait(lock);
  }
  // Plug-ins are foreign code: they run with the lock released, so one that calls back in gets
  // an error instead of hanging the process.
  s.building = true;
  s.builder = std::this_thread::get_id();
  lock.unlock();
  std::unique_ptr<ChannelStartupRegistry> registry;
  try {
    registry = std::make_unique<ChannelStartupRegistry>();
    FillRegistry(*registry);
  } catch (...) {
    // Waiters must be woken on failure too, or they would sleep on; the flag is cleared first so
    // that one of them can try again.
    lock.lock();
    s.building = false;
    s.built.notify_all();
    throw;
  }
  lock.lock();
  s.building = false;
  // Ownership is settled before the pointer is published, as readers on the fast path take no
  // lock.
  s.owned = std::move(registry);
  s.registry.store(s.owned.get(), std::memory_order_release);
  s.built.notify_all();
  return *s.owned;
}

void ChannelStartupRuntime::FillRegistry(ChannelStartupRegistry& registry) {
  for (const host::code::Assembly* assembly : host::code::GetAssemblies()) {
    const std::string& name = assembly->Name();
    if (!name.empty() && name.starts_with(AssemblyPrefix)) RegisterAssembly(registry, *assembly);
  }
}

}  // namespace corvane::startup
