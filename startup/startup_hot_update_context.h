// The contracts between the startup shell and the game's code that arrives in the code pack: the
// entry the game implements, the context the shell hands it, the result it returns, and the
// resolver through which it reaches the assemblies the code pack loaded. The interfaces are
// plain abstract classes, registered with reflection when this library loads, so code loaded at
// run time implements or calls them like any built-in code.
// Threading: the context and result are immutable values; the entry runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/code/reflection.h"
#include "host/tasks/task.h"
#include "startup/startup_report_records.h"

namespace corvane::startup {

// Takes one log line.
using StartupLogSink = std::function<void(std::string_view)>;

class StartupHotUpdateResult {
 public:
  StartupHotUpdateResult() = default;
  StartupHotUpdateResult(bool success, std::string message)
      : success_(success), message_(std::move(message)) {}

  // No message when omitted.
  static StartupHotUpdateResult Ok(std::string message = {}) { return {true, std::move(message)}; }
  static StartupHotUpdateResult Failed(std::string message) { return {false, std::move(message)}; }

  bool Success() const noexcept { return success_; }
  // As given, not trimmed; empty for no message.
  const std::string& Message() const noexcept { return message_; }

  bool operator==(const StartupHotUpdateResult&) const = default;

 private:
  bool success_ = false;
  std::string message_;
};

// The code pack's loaded assemblies, as the game sees them. Implemented by the code-pack loader.
class IStartupHotUpdateAssemblyResolver {
 public:
  virtual ~IStartupHotUpdateAssemblyResolver();

  // True with the assembly when one of that simple name (case-sensitive) is loaded.
  virtual bool TryGetLoadedAssembly(std::string_view assembly_name,
                                    const host::code::Assembly*& assembly) const = 0;
  // False with no type when the type name is blank or the assembly is not loaded; otherwise
  // whether that assembly has a type of that full name. Never raises for a missing type.
  virtual bool TryGetLoadedType(std::string_view assembly_name, std::string_view type_name,
                                const host::code::Type*& type) const = 0;
  // A copy of the loaded assemblies at the time of the call.
  virtual std::vector<const host::code::Assembly*> GetLoadedAssembliesSnapshot() const = 0;
};

// What the game entry receives: built once per code-pack load. Texts are kept as given (not
// trimmed); absent log sinks become one shared sink that does nothing.
class StartupHotUpdateContext {
 public:
  StartupHotUpdateContext(std::string release_version, std::string code_pack_version,
                          std::string manifest_address, std::string startup_config_json,
                          std::string remote_config_json, std::string app_version,
                          std::string local_res_version, std::string platform_segment,
                          bool used_local_baseline, std::string load_report,
                          std::shared_ptr<IStartupHotUpdateAssemblyResolver> assembly_resolver,
                          std::shared_ptr<const startup::StartupReportTrace> startup_report_trace,
                          std::shared_ptr<IStartupReportCheckpointStore> checkpoint_store,
                          StartupLogSink log, StartupLogSink log_error);

  // `resVersion` of the remote configuration.
  const std::string& ReleaseVersion() const noexcept { return release_version_; }
  const std::string& CodePackVersion() const noexcept { return code_pack_version_; }
  // Where the code-pack manifest was read from.
  const std::string& ManifestAddress() const noexcept { return manifest_address_; }
  // The raw packaged startup configuration and remote configuration texts.
  const std::string& StartupConfigJson() const noexcept { return startup_config_json_; }
  const std::string& RemoteConfigJson() const noexcept { return remote_config_json_; }
  const std::string& AppVersion() const noexcept { return app_version_; }
  const std::string& LocalResVersion() const noexcept { return local_res_version_; }
  // Such as "android".
  const std::string& PlatformSegment() const noexcept { return platform_segment_; }
  // The start runs on the packaged baseline catalog.
  bool UsedLocalBaseline() const noexcept { return used_local_baseline_; }
  // The code-pack load report, one event a line.
  const std::string& LoadReport() const noexcept { return load_report_; }
  // The following three may be null.
  const std::shared_ptr<IStartupHotUpdateAssemblyResolver>& AssemblyResolver() const noexcept {
    return assembly_resolver_;
  }
  // A snapshot of the report trace taken just before the entry runs.
  const std::shared_ptr<const startup::StartupReportTrace>& StartupReportTrace() const noexcept {
    return startup_report_trace_;
  }
  // The store over the live checkpoint state.
  const std::shared_ptr<IStartupReportCheckpointStore>& StartupReportCheckpointStore()
      const noexcept {
    return checkpoint_store_;
  }
  // Write an info or error log line; never null.
  const StartupLogSink& Log() const noexcept { return log_; }
  const StartupLogSink& LogError() const noexcept { return log_error_; }

 private:
  std::string release_version_;
  std::string code_pack_version_;
  std::string manifest_address_;
  std::string startup_config_json_;
  std::string remote_config_json_;
  std::string app_version_;
  std::string local_res_version_;
  std::string platform_segment_;
  bool used_local_baseline_;
  std::string load_report_;
  std::shared_ptr<IStartupHotUpdateAssemblyResolver> assembly_resolver_;
  std::shared_ptr<const startup::StartupReportTrace> startup_report_trace_;
  std::shared_ptr<IStartupReportCheckpointStore> checkpoint_store_;
  StartupLogSink log_;
  StartupLogSink log_error_;
};

// The game's entry. The loader creates it through its public parameterless constructor, which an
// entry type must therefore have.
class IStartupHotUpdateEntrypoint {
 public:
  virtual ~IStartupHotUpdateEntrypoint();

  virtual host::tasks::Task<StartupHotUpdateResult> RunAsync(
      std::shared_ptr<const StartupHotUpdateContext> context) = 0;
};

}  // namespace corvane::startup
