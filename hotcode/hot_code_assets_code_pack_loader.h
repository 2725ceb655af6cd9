// The shell's code-pack loader. One run, once per start of the launch sequence after the visual
// handover, goes the whole code-pack road in a fixed order: the manifest, the blob (schema 3)
// and its validation, the supplementary metadata images, the hot-update assemblies, the catalog's
// locator refresh, the on-load initializers, then the startup context handed to the game entry,
// whose RunAsync it awaits. It drives the loading bar from 4% to 20%, records report-trace steps
// (source "HotCode") and "[HotCode.Perf]" lines, and turns every failure into a load result: fatal
// when the manifest is missing or Required, otherwise a success that lets the start go on without
// the pack (then the report, the flow trace and the log say what failed).
//
// The assembly loader lives as long as this loader (for the process, once installed), so a
// later run in the same process finds the pack's assemblies loaded and its initializers run.
// Threading: main thread; the run's waits resume in the per-frame update. One run at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "host/assets/async_operation_handle.h"
#include "host/assets/text_asset.h"
#include "host/tasks/task.h"
#include "hotcode/hot_code_aot_metadata_loader.h"
#include "hotcode/hot_code_assembly_loader.h"
#include "hotcode/hot_code_code_pack_manifest.h"
#include "hotcode/hot_code_code_pack_manifest_provider.h"
#include "hotcode/hot_code_interpreter.h"
#include "hotcode/hot_code_load_report.h"
#include "startup/startup_code_pack_loader.h"
#include "startup/startup_hot_update_context.h"

namespace corvane::hotcode {

class HotCodeAssetsCodePackLoader final : public startup::IStartupCodePackLoader {
 public:
  // Progress bands; a stage's inner progress p maps to Start + p * (End - Start).
  static constexpr float CodePackManifestStart = 0.04f;
  static constexpr float CodePackManifestEnd = 0.06f;
  static constexpr float CodePackBlobStart = 0.06f;
  static constexpr float CodePackBlobEnd = 0.065f;
  static constexpr float CodePackMetadataStart = 0.065f;
  static constexpr float CodePackMetadataEnd = 0.08f;
  static constexpr float CodePackAssemblyStart = 0.08f;
  static constexpr float CodePackAssemblyEnd = 0.12f;
  static constexpr float CodePackInitializeStart = 0.12f;
  static constexpr float CodePackInitializeEnd = 0.14f;
  static constexpr float CodePackEntrypointStart = 0.14f;
  static constexpr float CodePackEntrypointEnd = 0.2f;

  using BlobHandle = host::assets::AsyncOperationHandle<std::shared_ptr<host::assets::TextAsset>>;

  explicit HotCodeAssetsCodePackLoader(
      std::shared_ptr<IHotCodeInterpreter> interpreter = IHotCodeInterpreter::Default());

  // The argument is not read: everything comes from the code-pack manifest asset. Never raises;
  // completes when the game entry's RunAsync has completed, or at the first failure.
  host::tasks::Task<startup::StartupCodePackLoadResult> LoadAsync(
      startup::StartupCodePackManifest manifest) override;

  // Failed(message) when the manifest is null or Required; otherwise moves the bar to 0.12 with
  // "代码包更新失败，继续启动" and succeeds.
  static startup::StartupCodePackLoadResult BuildLoadFailureResult(
      const HotCodeCodePackManifest* manifest, std::string message);

  // Waits frame by frame for the blob's asset, reporting its progress (may be empty); null with
  // a report line when the handle is invalid or the load failed.
  static host::tasks::Task<std::shared_ptr<host::assets::TextAsset>> AwaitBlobAssetAsync(
      BlobHandle handle, std::shared_ptr<HotCodeLoadReport> report, HotCodeProgress progress);

  // Finds the entry type named by the manifest among the loaded assemblies, creates it, publishes
  // the report trace and awaits its RunAsync with the startup context. Errors of the entry's
  // constructor and of RunAsync propagate.
  host::tasks::Task<startup::StartupHotUpdateResult> RunHotUpdateEntrypointAsync(
      HotCodeManifestLoadResult manifest_result, std::shared_ptr<HotCodeLoadReport> report) const;

  // The blob check (hotcode/hot_code_code_pack_blob.h).
  static bool ValidateCodePackBlob(const HotCodeCodePackManifest* manifest,
                                   std::span<const std::uint8_t> blob, HotCodeLoadReport& report);

  // The registry of loaded assemblies, also the resolver handed to the game.
  const std::shared_ptr<HotCodeAssemblyLoader>& AssemblyLoader() const noexcept {
    return assembly_loader_;
  }

 private:
  struct Collaborators {
    HotCodeCodePackManifestProvider manifest_provider;
    HotCodeAotMetadataLoader aot_metadata_loader;
    std::shared_ptr<HotCodeAssemblyLoader> assembly_loader;
  };
  static host::tasks::Task<startup::StartupCodePackLoadResult> RunAsync(
      std::shared_ptr<const Collaborators> collaborators);
  static host::tasks::Task<startup::StartupHotUpdateResult> RunEntrypointAsync(
      HotCodeManifestLoadResult manifest_result, std::shared_ptr<HotCodeLoadReport> report,
      std::shared_ptr<HotCodeAssemblyLoader> assembly_loader);

  // Shared with the runs in progress, so a run never outlives what it uses.
  std::shared_ptr<const Collaborators> collaborators_;
  std::shared_ptr<HotCodeAssemblyLoader> assembly_loader_;
};

// Registers the shell's code-pack loader with the code-pack gate when the application loads.
class HotCodeCodePackInstaller {
 public:
  // Creates a HotCodeAssetsCodePackLoader and registers it with StartupCodePackRuntime.
  static void RegisterOnLoad();
};

}  // namespace corvane::hotcode
