/*
 * Builds the immutable context that the game's entry receives and registers the startup contracts
 * with reflection. The constructor moves its arguments into the members and passes both log sinks
 * through one helper, so code that logs through the context needs no null check. The registration
 * block at the end runs outside the namespace and gives the interfaces the names by which code
 * finds them at run time.
 */
#include "startup/startup_hot_update_context.h"

#include "host/code/registration.h"

namespace corvane::startup {
namespace {

// One function-local static serves every context without a sink. It is built on first use, so it
// is ready even if another static initializer asks for it.
const StartupLogSink& DoNothingSink() {
  static const StartupLogSink sink = [](std::string_view) {};
  return sink;
}

// Calling an empty std::function throws std::bad_function_call, so an empty sink is swapped for a
// copy of the silent one.
StartupLogSink OrDoNothing(StartupLogSink sink) { return sink ? std::move(sink) : DoNothingSink(); }

}  // namespace

// Defined here rather than in the header: under ABIs with a key-function rule, this places each
// interface's vtable and type information in this library alone.
IStartupHotUpdateAssemblyResolver::~IStartupHotUpdateAssemblyResolver() = default;
IStartupHotUpdateEntrypoint::~IStartupHotUpdateEntrypoint() = default;

StartupHotUpdateContext::StartupHotUpdateContext(
    std::string release_version, std::string code_pack_version, std::string manifest_address,
    std::string startup_config_json, std::string remote_config_json, std::string app_version,
    std::string local_res_version, std::string platform_segment, bool used_local_baseline,
    std::string load_report, std::shared_ptr<IStartupHotUpdateAssemblyResolver> assembly_resolver,
    std::shared_ptr<const startup::StartupReportTrace> startup_report_trace,
    std::shared_ptr<IStartupReportCheckpointStore> checkpoint_store, StartupLogSink log,
    StartupLogSink log_error)
    : release_version_(std::move(release_version)),
      code_pack_version_(std::move(code_pack_version)),
      manifest_address_(std::move(manifest_address)),
      startup_config_json_(std::move(startup_config_json)),
      remote_config_json_(std::move(remote_config_json)),
      app_version_(std::move(app_version)),
      local_res_version_(std::move(local_res_version)),
      platform_segment_(std::move(platform_segment)),
      used_local_baseline_(used_local_baseline),
      load_report_(std::move(load_report)),
      assembly_resolver_(std::move(assembly_resolver)),
      startup_report_trace_(std::move(startup_report_trace)),
      checkpoint_store_(std::move(checkpoint_store)),
      log_(OrDoNothing(std::move(log))),
      log_error_(OrDoNothing(std::move(log_error))) {}

}  // namespace corvane::startup

// Code loaded at run time names these interfaces when it registers the types that implement
// them.
CORVANE_REGISTER_TYPES(assembly, "Corvane.StartupContracts") {
  using namespace corvane::startup;
  using corvane::host::code::TypeFlags;
  // Lookups match these strings exactly, so renaming a C++ type leaves them valid, while editing a
  // string breaks whoever asks for it.
  assembly
      .Type<IStartupHotUpdateEntrypoint>("Corvane.Startup.Contracts.IStartupHotUpdateEntrypoint",
                                         TypeFlags::Interface)
      .Type<IStartupHotUpdateAssemblyResolver>(
          "Corvane.Startup.Contracts.IStartupHotUpdateAssemblyResolver", TypeFlags::Interface)
      .Type<IStartupReportCheckpointStore>(
          "Corvane.Startup.Contracts.Report.IStartupReportCheckpointStore", TypeFlags::Interface);
}
