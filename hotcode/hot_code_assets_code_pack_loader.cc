/*
 * Takes a hot-update code pack from its manifest to the running game entry. RunAsync goes through
 * fixed stages: manifest, optional blob, supplementary metadata, assemblies, catalog refresh,
 * initializers, entry. Each stage needs the ones before it, and the first failure ends the run.
 * One report collects what happened, one assembly loader serves loading, initializers and entry
 * lookup, and one holder keeps the blob and the manifest's lease until the run ends. After a
 * failure the manifest decides whether start stops or goes on without the pack. The installer at
 * the end registers the loader with the startup code.
 */
#include "hotcode/hot_code_assets_code_pack_loader.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "host/assets/assets.h"
#include "host/code/reflection.h"
#include "host/engine/static_installer.h"
#include "host/engine/time.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "host/text.h"
#include "hotcode/hot_code_code_pack_blob.h"
#include "hotcode/hot_code_runtime_initialize_dispatcher.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/startup_code_pack_runtime.h"
#include "startup/startup_loading_service.h"
#include "startup/startup_remote_config.h"
#include "startup/startup_report_handoff.h"
#include "startup/startup_report_trace_buffer.h"
#include "startup/startup_shell_config_runtime.h"

namespace corvane::hotcode {
namespace {

namespace assets = host::assets;
using host::engine::Stopwatch;
using host::engine::Time;
using startup::StartupCodePackLoadResult;
using startup::StartupHotUpdateResult;
using startup::StartupLoadingService;
using startup::StartupReportTraceBuffer;
using startup::StartupShellConfigRuntime;
using Loader = HotCodeAssetsCodePackLoader;

constexpr std::string_view kSource = "HotCode";

void Progress(float value, std::string_view caption) {
  StartupLoadingService::UpdateProgress(value, caption);
}

// The stage's inner progress 0..1 mapped into its band.
HotCodeProgress Band(float from, float to, std::string_view caption) {
  // For a band from 0.2 to 0.6, an inner progress of 0.5 shows as 0.2 + 0.5 * 0.4 = 0.4. The
  // caption is kept as a view, so it must outlive the callback; the callers here pass string
  // literals.
  return [from, to, caption](float p) { Progress(from + p * (to - from), caption); };
}

// These checkpoints end up in the trace snapshot that is handed to the game entry, so a step
// recorded after that snapshot is not in it.
void Step(std::string_view step_id, std::string_view message) {
  StartupReportTraceBuffer::Record(step_id, message, kSource);
}

// Frames passed since a stage began: 100 at the start and 103 now gives 3. A counter that is lower
// than at the start gives 0, not a negative number.
std::int64_t FrameDelta(std::int64_t start_frame) {
  return std::max<std::int64_t>(0, Time::frameCount() - start_frame);
}

// The entry's two log sinks, made once per process.
const startup::StartupLogSink& EntryLog() {
  // Allocated and never deleted, so the sink still exists for code that logs while the process
  // shuts down and static objects are being destroyed.
  static const startup::StartupLogSink& sink =
      *new startup::StartupLogSink([](std::string_view message) {
        host::log::Info(fmt::format("[HotCode.Entry] {}", message));
      });
  return sink;
}
const startup::StartupLogSink& EntryLogError() {
  static const startup::StartupLogSink& sink =
      *new startup::StartupLogSink([](std::string_view message) {
        host::log::Error(fmt::format("[HotCode.Entry] {}", message));
      });
  return sink;
}

// What a run holds until it ends, released once on every path: the blob's handle and bytes and
// the manifest's lease.
struct RunHoldings {
  // Invalid until the blob load is started, so a run without a blob has nothing to release here.
  Loader::BlobHandle blob_handle;
  // Both loaders read their slices from these bytes, so this reference has to last through the
  // metadata and assembly stages.
  std::shared_ptr<const assets::TextAsset> blob;
  // Also owns the manifest that RunAsync points into. It is empty until the manifest load has
  // returned, and then there is no lease to give back.
  std::optional<HotCodeManifestLoadResult> manifest_result;

  RunHoldings() = default;
  // A copy would release the same handle and lease a second time.
  RunHoldings(const RunHoldings&) = delete;
  RunHoldings& operator=(const RunHoldings&) = delete;
  ~RunHoldings() {
    // An exception leaving a destructor would end the process. Catching it here also lets the
    // lease below be given back when the handle's release throws.
    try {
      if (blob_handle.IsValid()) assets::Assets::Release(blob_handle);
    } catch (...) {
      host::log::Exception(std::current_exception());
    }
    blob_handle = {};
    blob.reset();
    if (manifest_result) manifest_result->ReleaseBundleLease();
  }
};

}  // namespace

// The assembly loader is made first because the collaborators share it. The public entry method
// and a full run therefore look into the same registry. The metadata loader and the assembly
// loader likewise work through one interpreter.
HotCodeAssetsCodePackLoader::HotCodeAssetsCodePackLoader(
    std::shared_ptr<IHotCodeInterpreter> interpreter)
    : assembly_loader_(std::make_shared<HotCodeAssemblyLoader>(interpreter)) {
  collaborators_ = std::make_shared<const Collaborators>(Collaborators{
      HotCodeCodePackManifestProvider(), HotCodeAotMetadataLoader(interpreter), assembly_loader_});
}

bool HotCodeAssetsCodePackLoader::ValidateCodePackBlob(const HotCodeCodePackManifest* manifest,
                                                       std::span<const std::uint8_t> blob,
                                                       HotCodeLoadReport& report) {
  // The qualification is needed: inside the class the plain name means this method, which would
  // call itself.
  return hotcode::ValidateCodePackBlob(manifest, blob, report);
}

// Turns a failure into what startup sees. Without a manifest nothing says the pack is optional, so
// it counts as required and fails. For an optional pack the answer is Ok, which here means that
// start goes on, not that any code was loaded.
StartupCodePackLoadResult HotCodeAssetsCodePackLoader::BuildLoadFailureResult(
    const HotCodeCodePackManifest* manifest, std::string message) {
  if (manifest == nullptr || manifest->Required) {
    return StartupCodePackLoadResult::Failed(std::move(message));
  }
  Progress(CodePackInitializeStart, "代码包更新失败，继续启动");
  return StartupCodePackLoadResult::Ok();
}

// The manifest passed in is not used; the run reads its own through the provider. Handing over the
// shared collaborators lets the run work on without touching this object's fields.
host::tasks::Task<StartupCodePackLoadResult> HotCodeAssetsCodePackLoader::LoadAsync(
    startup::StartupCodePackManifest /*manifest*/) {
  return RunAsync(collaborators_);
}

// Polls the handle once per frame until the blob has arrived. A null result stands for failure,
// with the reason appended to the report. Report and progress may both be missing. The handle is
// not released here; that stays with the caller.
host::tasks::Task<std::shared_ptr<assets::TextAsset>>
HotCodeAssetsCodePackLoader::AwaitBlobAssetAsync(BlobHandle handle,
                                                 std::shared_ptr<HotCodeLoadReport> report,
                                                 HotCodeProgress progress) {
  // Capturing by reference holds across the waits below, because a coroutine keeps its parameters
  // in its frame until it ends.
  const auto append = [&report](std::string_view line) {
    if (report) report->Append(line);
  };
  const auto notify = [&progress](float p) {
    if (progress) progress(p);
  };
  // Checked before the first progress call, so a load that never started does not move the bar.
  // Its line differs from that of a handle lost during the wait.
  if (!handle.IsValid()) {
    append("code pack Blob handle invalid");
    co_return nullptr;
  }
  notify(0);
  while (true) {
    // Released by someone else while we wait: the load is as good as failed.
    if (!handle.IsValid()) {
      append("code pack Blob load failed");
      co_return nullptr;
    }
    // Stands before the wait, so a load that is already done goes on in the same frame.
    if (handle.IsDone()) break;
    // Keeps an odd percentage from pushing the bar outside the stage's band.
    notify(std::clamp(handle.PercentComplete(), 0.0f, 1.0f));
    co_await host::tasks::NextFrame();
  }
  std::shared_ptr<assets::TextAsset> asset;
  // The result is read only after a success. A success that carries no asset still ends in the
  // failure branch below.
  if (handle.Status() == assets::AsyncOperationStatus::Succeeded) asset = handle.Result();
  if (!asset) {
    // A failure may come without an exception; the line then leaves out the error part.
    const std::exception_ptr error = handle.OperationException();
    append(error ? "code pack Blob load failed, error=" + host::ErrorMessage(error)
                 : std::string("code pack Blob load failed"));
    co_return nullptr;
  }
  notify(1);
  co_return asset;
}

host::tasks::Task<StartupHotUpdateResult> HotCodeAssetsCodePackLoader::RunHotUpdateEntrypointAsync(
    HotCodeManifestLoadResult manifest_result, std::shared_ptr<HotCodeLoadReport> report) const {
  return RunEntrypointAsync(std::move(manifest_result), std::move(report), assembly_loader_);
}

// Finds the entry type by the manifest's names, creates it and awaits its run. It does no loading
// itself, so the assemblies must already be in the given loader. A lookup that fails comes back as
// a Failed result with its own message; only a missing report throws.
host::tasks::Task<StartupHotUpdateResult> HotCodeAssetsCodePackLoader::RunEntrypointAsync(
    HotCodeManifestLoadResult manifest_result, std::shared_ptr<HotCodeLoadReport> report,
    std::shared_ptr<HotCodeAssemblyLoader> assembly_loader) {
  if (!report) throw host::ArgumentNullException("report");
  // Refers into the parameter, which lives in the coroutine's frame, so it stays valid while the
  // entry runs.
  const std::optional<HotCodeCodePackManifest>& manifest = manifest_result.Manifest();
  if (!manifest) co_return StartupHotUpdateResult::Failed("manifest missing, entry cannot run.");
  // One blank name is enough to skip the entry, and the skip is a success: a pack may bring code
  // without having an entry of its own.
  if (host::text::IsBlank(manifest->EntryAssemblyName) ||
      host::text::IsBlank(manifest->EntryTypeName)) {
    report->Append("hot update entry skipped: entry assembly or type empty");
    co_return StartupHotUpdateResult::Ok("entry empty, skip.");
  }
  const host::code::Assembly* assembly = nullptr;
  // Does not ask whether the assembly came from the pack, so a built-in one found in the registry
  // can hold the entry as well.
  if (!assembly_loader->TryGetLoadedAssembly(manifest->EntryAssemblyName, assembly) ||
      assembly == nullptr) {
    co_return StartupHotUpdateResult::Failed("Hot update entry assembly not loaded: " +
                                             manifest->EntryAssemblyName);
  }
  const host::code::Type* type = assembly->GetType(manifest->EntryTypeName);
  if (type == nullptr) {
    co_return StartupHotUpdateResult::Failed("Hot update entry type not found: " +
                                             manifest->EntryTypeName);
  }
  const host::code::Instance instance = type->CreateInstance();
  // Null when the created object does not implement the entry interface; the type's name alone
  // says nothing about that.
  const std::shared_ptr<startup::IStartupHotUpdateEntrypoint> entry =
      instance.As<startup::IStartupHotUpdateEntrypoint>();
  if (!entry) {
    co_return StartupHotUpdateResult::Failed("Hot update entry type invalid: " +
                                             manifest->EntryTypeName);
  }
  // Everything the entry gets from startup, fixed at this moment: the report goes in as text and
  // the trace as a snapshot, so later lines and steps do not show up in them. The assembly loader
  // is shared instead, which lets the entry look up further types.
  auto context = std::make_shared<const startup::StartupHotUpdateContext>(
      StartupShellConfigRuntime::GetRemoteConfig()->resVersion, manifest->CodePackVersion,
      manifest_result.Address(), StartupShellConfigRuntime::StartupConfigJson(),
      StartupShellConfigRuntime::RemoteConfigJson(), StartupShellConfigRuntime::AppVersion(),
      StartupShellConfigRuntime::LocalResVersion(), StartupShellConfigRuntime::PlatformSegment(),
      manifest_result.UsedLocalBaseline(), report->ToString(), assembly_loader,
      std::make_shared<const startup::StartupReportTrace>(
          StartupReportTraceBuffer::GetTraceSnapshot()),
      StartupReportTraceBuffer::GetCheckpointStore(), EntryLog(), EntryLogError());
  // Published before the entry starts, so the trace and the checkpoint store can be picked up
  // while it runs. They are the same objects the context carries.
  startup::StartupReportHandoff::Publish(context->StartupReportTrace(),
                                         context->StartupReportCheckpointStore());
  // Awaited instead of returning the task directly, which keeps the entry object and the context
  // alive in this frame until the run is over.
  co_return co_await entry->RunAsync(context);
}

// Runs the stages in order and leaves through one of three ways: Ok at the end, the failure policy
// after a stage that failed, or the same policy after an exception. On each of them the holdings
// are released when the coroutine's locals are destroyed, so the blob and the lease last until the
// entry has returned.
host::tasks::Task<StartupCodePackLoadResult> HotCodeAssetsCodePackLoader::RunAsync(
    std::shared_ptr<const Collaborators> collaborators) {
  const auto report_ptr = std::make_shared<HotCodeLoadReport>();
  HotCodeLoadReport& report = *report_ptr;
  // Declared outside the try block, so the manifest it owns still exists when the policy is
  // applied after an exception.
  RunHoldings held;
  // Points into the holdings and stays null until a manifest was read. The failure policy reads it
  // when it is called, so it sees the value of that moment.
  const HotCodeCodePackManifest* manifest = nullptr;
  // A failure after the manifest was read: the policy, and for a pack that is not required a
  // record of what failed, since the gate then reports a completed load.
  const auto fail = [&](std::string message) {
    // With Required false, a failed assembly load is written to the report, the flow trace and the
    // log, and the caller gets Ok. With Required true, or with no manifest yet, this block is
    // passed over and the caller gets Failed with the message.
    if (manifest != nullptr && !manifest->Required) {
      report.Append("code pack not required, start continues without it: " + message);
      startup::ResourceSecurityFlowTrace::Step(
          "CODEPACK_OPTIONAL_FAILED", "CodePack 非必需，加载失败后继续启动。message=" + message);
      host::log::Warning(fmt::format(
          "[HotCode] code pack not required; load failed, start continues. message={}\n{}", message,
          report.ToString()));
    }
    return BuildLoadFailureResult(manifest, std::move(message));
  };

  std::exception_ptr error;
  try {
    Progress(CodePackManifestStart, "正在检查代码包");
    Progress(0.05f, "正在读取代码包清单");
    // Stored in the holdings at once, so the lease is covered before any later step can fail or
    // throw.
    held.manifest_result = co_await collaborators->manifest_provider.LoadAsync(report_ptr);
    const HotCodeManifestLoadResult& manifest_result = *held.manifest_result;
    // Comes from the assets route, not from the manifest, so it can be set even when the manifest
    // turns out to be missing.
    report.SetReleaseVersion(StartupShellConfigRuntime::GetAssetsRoute().ResourceVersion());
    // Returns Failed directly: with no manifest there is no Required flag to ask.
    if (!manifest_result.Manifest()) {
      host::log::Error(
          fmt::format("[HotCode] business code pack manifest missing.\n{}", report.ToString()));
      co_return StartupCodePackLoadResult::Failed("HotCode business code pack manifest missing.");
    }
    // From here on a failure can be forgiven, if this manifest says the pack is not required.
    manifest = &*manifest_result.Manifest();
    StartupReportTraceBuffer::SetHotUpdateVersion(manifest->CodePackVersion);
    Step("CODEPACK_MANIFEST_READY", "CodePack清单读取");
    Progress(CodePackManifestEnd, "代码包清单读取完成");

    if (manifest->SchemaVersion >= 4) {
      co_return fail(
          fmt::format("Unsupported HotCode code pack schema: {}", manifest->SchemaVersion));
    }
    // Schema 3 packs all images into one blob; a lower number loads each image from an asset of
    // its own. A 4 was refused above, before anything was requested.
    const bool use_blob = manifest->SchemaVersion == 3;

    if (use_blob) {
      Progress(CodePackBlobStart, "正在加载代码包 Blob");
      Stopwatch blob_watch = Stopwatch::StartNew();
      // A missing blob entry becomes a blank address, so both cases end in the same failure below.
      const std::string address = manifest->CodePackBlob ? manifest->CodePackBlob->Address : "";
      host::log::Info("[HotCode.Perf] stage=CodePackBlob status=BEGIN address=" + address);
      if (host::text::IsBlank(address)) {
        report.Append("code pack Blob metadata missing");
        co_return fail("HotCode code pack Blob metadata missing.");
      }
      startup::ResourceSecurityFlowTrace::AssetsRequest(
          "LoadAssetAsync", address, "HotCodeAssetsCodePackLoader.LoadCodePackBlobAsync");
      // The handle goes into the holdings before the wait, so it is released even if the wait ends
      // in an exception.
      held.blob_handle = assets::Assets::LoadAssetAsync<assets::TextAsset>(address);
      const std::shared_ptr<assets::TextAsset> asset = co_await AwaitBlobAssetAsync(
          held.blob_handle, report_ptr,
          Band(CodePackBlobStart, CodePackBlobEnd, "正在加载代码包 Blob"));
      const auto end_failed = [&blob_watch] {
        blob_watch.Stop();
        host::log::Info(
            fmt::format("[HotCode.Perf] stage=CodePackBlob status=END success=False, costMs={}",
                        blob_watch.ElapsedMilliseconds()));
      };
      if (!asset) {
        end_failed();
        co_return fail("HotCode code pack Blob load failed.");
      }
      held.blob = asset;
      // Has to pass before the next two stages, which cut their slices from these same bytes by
      // the manifest's offsets.
      if (!ValidateCodePackBlob(manifest, held.blob->bytes(), report)) {
        end_failed();
        co_return fail("HotCode code pack Blob validation failed.");
      }
      blob_watch.Stop();
      Progress(CodePackBlobEnd, "代码包 Blob 加载完成");
      host::log::Info(fmt::format(
          "[HotCode.Perf] stage=CodePackBlob status=END success=True, size={}, costMs={}",
          held.blob->bytes().size(), blob_watch.ElapsedMilliseconds()));
      Step("CODEPACK_BLOB", "代码包 Blob 加载完成");
    }

    // Supplementary metadata images.
    Progress(CodePackMetadataStart, "正在加载代码元数据");
    // Frames are counted next to the milliseconds because the loaders spread their work: the same
    // cost can fall into one long frame or over many short ones.
    const std::int64_t metadata_frame = Time::frameCount();
    Stopwatch metadata_watch = Stopwatch::StartNew();
    const std::size_t metadata_count = manifest->AotMetadata.size();
    host::log::Info(
        fmt::format("[HotCode.Perf] stage=AotMetadata status=BEGIN count={}", metadata_count));
    // Goes before the assemblies, so a metadata failure ends the run while no hot-update assembly
    // has been loaded yet. Only blob mode passes the bytes; in the other mode the holdings have no
    // blob and the loader fetches the assets itself.
    const bool metadata_loaded =
        use_blob ? co_await collaborators->aot_metadata_loader.LoadFromBlobAsync(
                       held.blob, manifest->AotMetadata, report_ptr,
                       Band(CodePackMetadataStart, CodePackMetadataEnd, "正在提交代码元数据"))
                 : co_await collaborators->aot_metadata_loader.LoadAsync(
                       manifest->AotMetadata, report_ptr,
                       Band(CodePackMetadataStart, CodePackMetadataEnd, "正在加载代码元数据"));
    metadata_watch.Stop();
    // Taken once and kept, because the closing summary repeats the same figures after later stages
    // have passed.
    const std::int64_t metadata_ms = metadata_watch.ElapsedMilliseconds();
    const std::int64_t metadata_frames = FrameDelta(metadata_frame);
    host::log::Info(fmt::format(
        "[HotCode.Perf] stage=AotMetadata status=END success={}, loaded={}/{}, costMs={}, "
        "frameDelta={}",
        host::text::BoolText(metadata_loaded), report.LoadedAotMetadataCount(), metadata_count,
        metadata_ms, metadata_frames));
    if (!metadata_loaded) {
      host::log::Error(fmt::format("[HotCode] AOT metadata load failed.\n{}", report.ToString()));
      co_return fail("HotCode AOT metadata load failed.");
    }
    Step("CODEPACK_AOT", "AOT 元数据加载完成");

    // Hot-update assemblies.
    Progress(CodePackAssemblyStart, "正在加载代码程序集");
    const std::int64_t assembly_frame = Time::frameCount();
    Stopwatch assembly_watch = Stopwatch::StartNew();
    const std::size_t assembly_count = manifest->HotUpdateAssemblies.size();
    host::log::Info(
        fmt::format("[HotCode.Perf] stage=AssemblyLoad status=BEGIN count={}", assembly_count));
    // Fills the registry that the initializers and the entry lookup below depend on. On success
    // each listed assembly need not be new: one that was loaded earlier in the process is accepted
    // as it is.
    const bool assemblies_loaded =
        use_blob ? co_await collaborators->assembly_loader->LoadFromBlobAsync(
                       held.blob, manifest->HotUpdateAssemblies, report_ptr,
                       Band(CodePackAssemblyStart, CodePackAssemblyEnd, "正在提交代码程序集"))
                 : co_await collaborators->assembly_loader->LoadAsync(
                       manifest->HotUpdateAssemblies, report_ptr,
                       Band(CodePackAssemblyStart, CodePackAssemblyEnd, "正在加载代码程序集"));
    assembly_watch.Stop();
    const std::int64_t assembly_ms = assembly_watch.ElapsedMilliseconds();
    const std::int64_t assembly_frames = FrameDelta(assembly_frame);
    host::log::Info(fmt::format(
        "[HotCode.Perf] stage=AssemblyLoad status=END success={}, loaded={}/{}, costMs={}, "
        "frameDelta={}",
        host::text::BoolText(assemblies_loaded), report.LoadedAssemblyCount(), assembly_count,
        assembly_ms, assembly_frames));
    if (!assemblies_loaded) {
      host::log::Error(
          fmt::format("[HotCode] hot update assembly load failed.\n{}", report.ToString()));
      co_return fail("HotCode assembly load failed.");
    }
    Step("CODEPACK_ASSEMBLY", "热更程序集加载完成");

    // The catalog's locator, rebuilt for the new types.
    Progress(CodePackInitializeStart, "正在刷新资源类型索引");
    const std::int64_t refresh_frame = Time::frameCount();
    Stopwatch refresh_watch = Stopwatch::StartNew();
    // Waits until the assemblies are in and runs before any of their code is started here, so
    // initializers and entry find the refreshed catalog. A failure from this point on does not
    // unload the assemblies; it only ends the run.
    const startup::StartupAssetsCatalogPreparationResult refresh =
        co_await StartupShellConfigRuntime::RefreshAssetsCatalogAfterRuntimeAssembliesLoadedAsync();
    refresh_watch.Stop();
    host::log::Info(
        fmt::format("[HotCode.Perf] stage=CatalogLocatorRefresh status=END success={}, costMs={}, "
                    "frameDelta={}, resourceVersion={}, message={}",
                    host::text::BoolText(refresh.Success()), refresh_watch.ElapsedMilliseconds(),
                    FrameDelta(refresh_frame), refresh.ResourceVersion(), refresh.Message()));
    if (!refresh.Success()) {
      host::log::Error(
          fmt::format("[HotCode] Assets Catalog locator refresh failed. message={}\n{}",
                      refresh.Message(), report.ToString()));
      co_return fail(refresh.Message());
    }

    // On-load initializers.
    Progress(CodePackInitializeStart, "正在初始化热更程序集");
    // Called directly, without a suspension, so plain pointers to the manifest, loader and report
    // are enough. It has to succeed before the entry is started.
    if (!HotCodeRuntimeInitializeDispatcher::Dispatch(
            manifest, collaborators->assembly_loader.get(), &report)) {
      host::log::Error(
          fmt::format("[HotCode] runtime initialize dispatch failed.\n{}", report.ToString()));
      co_return fail("HotCode runtime initialize dispatch failed.");
    }
    Progress(CodePackInitializeEnd, "热更程序集初始化完成");
    Step("CODEPACK_CATALOG_REFRESH", "目录刷新与热更程序集初始化完成");

    // The game entry.
    Progress(CodePackEntrypointStart, "正在进入热更入口");
    Step("HOT_UPDATE_ENTRY_BEGIN", "进入热更业务入口");
    // The entry gets its own copy of the manifest result. The holdings keep theirs, so the
    // manifest pointer stays valid and the lease is not given back while the entry is running.
    const StartupHotUpdateResult entry =
        co_await RunEntrypointAsync(manifest_result, report_ptr, collaborators->assembly_loader);
    // An entry skipped for blank names also counts as success, so such a pack goes on to the
    // closing summary.
    if (!entry.Success()) {
      host::log::Error(fmt::format("[HotCode] hot update entry failed. message={}\n{}",
                                   entry.Message(), report.ToString()));
      co_return fail(entry.Message());
    }
    Progress(CodePackEntrypointEnd, "热更入口准备完成");
    host::log::Info(fmt::format(
        "[HotCode] code pack loaded. manifest={}, codePackVersion={}, releaseVersion={}, "
        "baseline={}, aot={}, assemblies={}, metadataCostMs={}, metadataFrameDelta={}, "
        "assemblyCostMs={}, assemblyFrameDelta={}",
        report.ManifestAddress(), report.CodePackVersion(), report.ReleaseVersion(),
        host::text::BoolText(report.UsedLocalBaseline()), report.LoadedAotMetadataCount(),
        report.LoadedAssemblyCount(), metadata_ms, metadata_frames, assembly_ms, assembly_frames));
    co_return StartupCodePackLoadResult::Ok();
  } catch (...) {
    // Only an exception leads past the try block; the other ways through it return inside.
    error = std::current_exception();
  }
  // The log gets the full error text and the report, the caller just the message. If the manifest
  // load itself threw, the manifest is still null and the result is Failed.
  host::log::Error(fmt::format("[HotCode] code pack load exception. ex={}\n{}",
                               host::ErrorText(error), report.ToString()));
  co_return fail(host::ErrorMessage(error));
}

void HotCodeCodePackInstaller::RegisterOnLoad() {
  // Startup then reaches this code through the registered loader, built here with the default
  // interpreter.
  startup::StartupCodePackRuntime::RegisterLoader(std::make_shared<HotCodeAssetsCodePackLoader>());
}

// Hooks the registration into the engine's static installers, so no other code in this file has to
// call it.
CORVANE_STATIC_INSTALLER(HotCodeCodePackInstaller) { HotCodeCodePackInstaller::RegisterOnLoad(); }

}  // namespace corvane::hotcode
