/*
 * Carries a native-library update through the update flow: the provider compares versions and
 * proposes a task, the executor hands it to the mobile-upgrade library, and the stage logs the
 * outcome. One process-wide BridgeState holds the download kit, the context of the current run and
 * the loop object, and the library's host delegates read it when called. EnsurePrepared must
 * therefore run before the library is used, which both Collect and Execute see to. The library's
 * download requests go through Download to the kit, whose callbacks report back to the library
 * under the same URL.
 */
#include "update/android_apk/android_apk_update_plugin.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "host/code/registration.h"
#include "host/engine/application.h"
#include "host/engine/component.h"
#include "host/log/log.h"
#include "update/mobile_upgrade/engine_single.h"
#include "update/mobile_upgrade/mobile_upgrade_helper.h"
#include "update/mobile_upgrade/version_compare.h"
#include "update/update_records.h"
#include "update/update_version_utility.h"

namespace corvane::update::android_apk {

// Both names are plain strings that the compiler does not check against the class, so renaming the
// C++ class leaves them as they are.
CORVANE_REGISTER_TYPES(assembly, "Corvane.OnlineUpdate.Plugin.AndroidApk") {
  assembly
      .Type<AndroidApkUpdatePluginRegister>(
          "Wendmoor.Platform.Android.UpdateFeature.AndroidApkUpdatePluginRegister")
      .Interface<IUpdatePluginRegister>();
}

namespace {

namespace mu = mobile_upgrade;

constexpr std::string_view kTaskReason = "Target native library version is newer.";

struct BridgeState {
  bool prepared = false;
  std::shared_ptr<download::GameDownloadKit> kit;
  // The context of the current run: the delegates read it at each call.
  UpdateContextPtr context;
  // The loop object the pumps were hooked into.
  host::engine::Ref<mu::EngineSingle> loop;
};
BridgeState& B() {
  // Allocated once and never destroyed, so a delegate or frame action that runs during process
  // exit still finds valid state.
  static BridgeState& state = *new BridgeState;
  return state;
}

// Dereferences without a check: EnsurePrepared must have stored a non-null context before a
// delegate that uses this is called.
const UpdateContext& Current() { return *B().context; }

// The application paths of Android: the persistent data folder as the writable root, its "AB"
// folder, and the packaged "Android" folder.
std::string OperablePath() {
  return host::engine::Application::persistentDataPath().string() + "/";
}

void Download(std::string localPath, std::string url, std::string md5) {
  // The local copy keeps the kit alive for the whole call, whatever happens to the shared state
  // meanwhile.
  auto kit = B().kit;
  if (!kit) throw host::InvalidOperationException("The native-library download kit is gone.");
  // Both callbacks capture the URL by value because they can run after this function has returned;
  // the helper uses it to tell which download they report on.
  kit->DownloadLargeFile(
      localPath, url, [url] { mu::MobileUpgradeHelper::Instance().OnLoaded(url); },
      [url](download::DownLoadException exception, std::optional<std::string> description) {
        // The kit and the library each have their own enum. Only the MD5 mismatch keeps its
        // meaning across the two; any other failure becomes DefaultException.
        const auto kind = exception == download::DownLoadException::MD5InconsistentException
                              ? mu::DownLoadException::MD5InconsistentException
                              : mu::DownLoadException::DefaultException;
        mu::MobileUpgradeHelper::Instance().OnFail(url, kind, description.value_or(""));
      },
      md5);
}

// The delegates that need the kit or the context look them up in B() at each call instead of
// capturing them. That is why setting them once is enough: a later run only has to replace the
// stored context.
void SetDelegates() {
  auto& h = mu::MobileUpgradeHelper::Instance();
  h.MessageHandle = [](std::string command, mu::MessagePayload) {
    host::log::Info("OnlineUpdate package message: " + command);
  };
  h.DownLoadHandle = Download;
  // The kit can be null here, because ResetForTest clears the state but leaves these delegates
  // installed. The four queries then answer as if idle: false, 0, 0 and STATE_NONE.
  h.IsDownLoading = [] { return B().kit && B().kit->IsDownLoading(); };
  h.GetDownloadProgress = [] { return B().kit ? B().kit->GetDownloadProgress() : 0.0f; };
  h.GetDownloadSpeed = [] { return B().kit ? B().kit->GetDownloadSpeed() : 0.0f; };
  h.GetDownloadState = [] {
    return B().kit ? AndroidSoPackageBridge::MapState(B().kit->GetDownLoadState())
                   : mu::FileDownloadState::STATE_NONE;
  };
  h.CdnRootPath = [] { return Current().NativeUpdate().Url(); };
  // Passes the raw pointer rather than Current(), since GetNativeTargetVersion accepts a null
  // context and then answers "0.0.0".
  h.GmVersion = [] { return AndroidSoPackageBridge::GetNativeTargetVersion(B().context); };
  // The file name is ignored: whichever file is asked for, the answer is the MD5 of the context's
  // native package.
  h.GetDownLoadFileMd5 = [](std::string) { return Current().NativeUpdate().Md5(); };
  h.ApkUrl = [] { return Current().AppUpdate().UpdateUrl(); };
  h.SoLibUrl = [] { return Current().NativeUpdate().Url(); };
  h.PatchUrl = [] { return std::string(); };
  h.LanguageConfig = [] { return std::string(); };
  h.PlatformName = [] { return std::string("Android"); };
  h.ReadOrWriteRootPath = OperablePath;
  h.ABReadOrWritePath = [] { return OperablePath() + "/AB/"; };
  h.ExtractABPath = [] { return std::string("Android/"); };
}

UpdateResultPtr Result(const UpdateTaskPtr& task, UpdateResultCode code, std::string message) {
  return std::make_shared<UpdateResult>(task, code, std::move(message), false);
}

}  // namespace

// ---- bridge ----

void AndroidSoPackageBridge::EnsurePrepared(const UpdateContextPtr& context) {
  auto& b = B();
  // A null argument keeps the context of the previous run.
  if (context) b.context = context;
  if (!b.prepared) {
    b.kit = download::GameDownloadKit::CreateDownloadKit(nullptr, "", "");
    SetDelegates();
    b.prepared = true;
  }
  // Kept apart from `prepared`, because the loop object can be destroyed while the kit and the
  // delegates live on; only the per-frame hooks have to be renewed then.
  if (!b.loop.IsAlive()) {
    // A new loop object has none of the earlier per-frame actions: hook both pumps again.
    auto* loop = mu::EngineSingle::Instance();
    loop->RegisterUpdate([] {
      // Looks the kit up on each frame, so the action does nothing while there is no kit.
      if (auto kit = B().kit) kit->Update();
    });
    mu::MobileUpgradeHelper::Instance().Prepare();
    b.loop = loop;
  }
}

std::string AndroidSoPackageBridge::GetNativeTargetVersion(const UpdateContextPtr& context) {
  std::optional<UpdateVersion> version;
  if (context && context->NativeUpdate().TryGetComparableVersion(version))
    return version->ToString();
  // Reached when the native version is absent or cannot be compared; the app version is parsed
  // too, so the library gets normalised text from either source.
  if (context && UpdateVersionUtility::TryParse(context->LocalAppVersion(), version))
    return version->ToString();
  return "0.0.0";
}

mu::FileDownloadState AndroidSoPackageBridge::MapState(download::FileDownloadState state) {
  switch (state) {
    case download::FileDownloadState::STATE_LOADING:
      return mu::FileDownloadState::STATE_LOADING;
    case download::FileDownloadState::STATE_POSTPROCESSING:
      return mu::FileDownloadState::STATE_POSTPROCESSING;
    // A state added to the kit's enum later also ends up here, without a compiler warning about
    // the switch.
    default:
      return mu::FileDownloadState::STATE_NONE;
  }
}

bool AndroidSoPackageBridge::Prepared() { return B().prepared; }
std::shared_ptr<download::GameDownloadKit> AndroidSoPackageBridge::Kit() { return B().kit; }

void AndroidSoPackageBridge::ResetForTest() {
  auto& b = B();
  // Disposed explicitly, since a caller of Kit() may still hold a pointer that keeps the object
  // alive after the state is replaced.
  if (b.kit) b.kit->Dispose();
  b = BridgeState{};
}

// ---- plug-in parts ----

void AndroidApkUpdatePluginRegister::Register(UpdateRegistry& registry, const UpdateContextPtr&) {
  registry.RegisterProvider(std::make_shared<AndroidPackageSoUpdateProvider>());
  registry.RegisterExecutor(std::make_shared<AndroidPackageSoUpdateExecutor>());
  registry.RegisterStage(std::make_shared<AndroidPackageUpdateStage>());
}

std::vector<UpdateTaskPtr> AndroidPackageSoUpdateProvider::Collect(
    const UpdateContextPtr& context) {
  // Leaves before EnsurePrepared, so a run without a native update creates no kit here.
  if (!context || !context->NativeUpdate().HasUpdate()) return {};
  AndroidSoPackageBridge::EnsurePrepared(context);
  std::optional<UpdateVersion> remote, local;
  if (!context->TryGetRemoteResVersion(remote) || !context->TryGetLocalResVersion(local)) return {};
  // With local 1.4 a remote 1.5 yields the task, while 1.4 and 1.3 do not, and neither does 2.0,
  // whose Major differs.
  if (remote->Major() != local->Major() || remote->Minor() <= local->Minor()) return {};
  return {std::make_shared<UpdateTask>(UpdateTaskType::NativeLibrary, UpdateOperation::PackageSoLib,
                                       kPriority, context->NativeUpdate().Url(),
                                       std::string(kTaskReason))};
}

bool AndroidPackageSoUpdateExecutor::CanExecute(const UpdateTaskPtr& task) {
  return task && task->Type() == UpdateTaskType::NativeLibrary &&
         task->Operation() == UpdateOperation::PackageSoLib;
}

void AndroidPackageSoUpdateExecutor::Execute(const UpdateTaskPtr& task,
                                             const UpdateContextPtr& context,
                                             UpdateCompletion complete) {
  // A null context is replaced by a default info object, so the check below covers that case as
  // well.
  const UpdateNativeInfo nativeLibrary = context ? context->NativeUpdate() : UpdateNativeInfo();
  if (!nativeLibrary.HasUpdate()) {
    complete(Result(task, UpdateResultCode::Skipped, "SO update url is empty."));
    return;
  }
  AndroidSoPackageBridge::EnsurePrepared(context);

  struct Once {
    bool completed = false;
    UpdateCompletion complete;
  };
  // Shared because each callback holds its own copy of `finish`; all the copies must see the same
  // flag for the completion to run just once.
  auto once = std::make_shared<Once>(Once{false, std::move(complete)});
  auto finish = [once](UpdateResultPtr result) {
    if (once->completed) return;
    // The flag is set and the callback moved out before the call, so a second `finish` made from
    // inside the completion is ignored.
    once->completed = true;
    auto call = std::move(once->complete);
    call(std::move(result));
  };
  auto check = std::make_shared<NonBlockingAndroidSoAppCheck>([finish, task](std::string message) {
    finish(Result(task, UpdateResultCode::Failed, std::move(message)));
  });
  // Weak, so that the success callback does not own the object it is handed to; a strong pointer
  // would form a cycle for as long as that object stores the callback.
  std::weak_ptr<NonBlockingAndroidSoAppCheck> weak = check;
  // Copied into a plain bool because nativeLibrary is a local that is gone when the callback runs
  // on a later frame.
  const bool restart = nativeLibrary.RestartRequired();
  const bool started = check->UpdateSoLib(
      nativeLibrary.Url(),
      [](int current, int total) {
        host::log::Info(fmt::format("OnlineUpdate SO download: {}/{}", current, total));
      },
      [](float p) { host::log::Info(fmt::format("OnlineUpdate SO unzip: {:.2f}", p)); },
      [finish, task, context, weak, restart] {
        // A step that raises ends the task failed; the later steps do not run.
        try {
          auto compare = mu::VersionCompareKit::Instance().VersionCompare();
          // The order matters: ResVersion is read after the refresh and saved through the context,
          // and ResetSoLib comes last, so a throw in an earlier step leaves it uncalled.
          compare->RefreshResVersion(mu::VersionType::Minor, std::nullopt);
          context->SaveLocalResVersion(compare->ResVersion().ToString());
          if (auto self = weak.lock()) self->ResetSoLib();
        } catch (const std::exception& e) {
          host::log::Error(std::string("OnlineUpdate SO failed: ") + e.what());
          finish(Result(task, UpdateResultCode::Failed, e.what()));
          return;
        }
        // The restart flag changes only the message; the code is Success either way.
        finish(Result(task, UpdateResultCode::Success,
                      restart ? "SO update finished, restart required." : "SO update finished."));
      });
  // If the check has already reported an error through its failure callback, this call is dropped
  // by the flag and the more specific message stands.
  if (!started) finish(Result(task, UpdateResultCode::Failed, "SO update did not start."));
}

void AndroidPackageUpdateStage::AfterResult(const UpdateResultPtr& result,
                                            const UpdateContextPtr&) {
  // Results without a task, or of another task type, pass without a log line.
  if (!result || !result->Task() || result->Task()->Type() != UpdateTaskType::NativeLibrary) return;
  host::log::Info(fmt::format("OnlineUpdate Android SO result: {}, {}", MemberName(result->Code()),
                              result->Message()));
}

void NonBlockingAndroidSoAppCheck::ErrorExit(std::string error) {
  // Logged before the move below, after which the text can no longer be relied on.
  host::log::Error("OnlineUpdate SO failed: " + error);
  if (_fail) _fail(std::move(error));
}

void NonBlockingAndroidSoAppCheck::Exit() {
  // Does not complete the task; that is left to ErrorExit, the success callback or a start that
  // returns false.
  host::log::Error("OnlineUpdate SO requested exit, ignored by non-blocking flow.");
}

}  // namespace corvane::update::android_apk
