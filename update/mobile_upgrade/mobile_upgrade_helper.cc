/*
 * Ties the host's delegates to the library's parts and controls their lifetime. The expected order
 * is Prepare, then ExecuteUpgradeCheck, then StartGame, which notifies the host and tears the
 * components down. Download reports bypass that sequence and go straight to the request table.
 */
#include "update/mobile_upgrade/mobile_upgrade_helper.h"

#include <utility>

#include "host/errors.h"
#include "update/mobile_upgrade/app_check_singleton.h"
#include "update/mobile_upgrade/cross_thread_kit.h"
#include "update/mobile_upgrade/download_helper.h"
#include "update/mobile_upgrade/engine_single.h"
#include "update/mobile_upgrade/package_android_context.h"
#include "update/mobile_upgrade/package_ios_context.h"

namespace corvane::update::mobile_upgrade {

MobileUpgradeHelper& MobileUpgradeHelper::Instance() {
  static MobileUpgradeHelper& instance = *new MobileUpgradeHelper;
  return instance;
}

void MobileUpgradeHelper::Prepare() {
  // The pump belongs to the current loop component. After ShutDownServer destroys that component,
  // queued actions wait until Prepare is called again.
  EngineSingle::Instance()->RegisterUpdate([] { CrossThreadKit::Update(); });
  support_server_.store(true);
}

void MobileUpgradeHelper::OnLoaded(std::string_view url) {
  // Runs on the reporting thread; nothing is moved to the main thread at this point.
  DownloadHelper::Instance().OnLoaded(url);
}

void MobileUpgradeHelper::OnFail(std::string_view url, DownLoadException downLoadException,
                                 std::string desc) {
  DownloadHelper::Instance().OnFail(url, downLoadException, std::move(desc));
}

void MobileUpgradeHelper::ExecuteUpgradeCheck(std::function<void()> onComplete) {
  // Checked before Replace, so a rejected call leaves the earlier subscriber in place.
  if (!onComplete) throw host::ArgumentNullException("onComplete");
  StartGameEvent.Replace(std::move(onComplete));
  // Runs after the subscriber is replaced but before the routine starts: a missing delegate raises
  // here, with the new subscriber already set and no check running.
  CheckBridge();
  // Started on the loop component, so destroying that component also stops the check.
  EngineSingle::Instance()->StartCoroutine(AppCheckSingleton::Instance().CheckUpdate());
}

void MobileUpgradeHelper::StartGame() {
  // The event comes first, so its subscriber runs while the loop object and the platform contexts
  // have not yet been torn down.
  StartGameEvent.Invoke();
  ShutDownServer();
}

void MobileUpgradeHelper::ShutDownServer() {
  EngineSingle::Clear();
  PackageAndroidContext::Clear();
  PackageIOSContext::Clear();
  support_server_.store(false);
}

void MobileUpgradeHelper::ThrowNotRegistered(std::string_view name) {
  throw host::Exception(std::string(kLogTag) + " error, you have not regitered " +
                        std::string(name) + " yet, but as is not allowed!!!");
}

void MobileUpgradeHelper::CheckBridge() const {
  // Pairs each name with whether its delegate is set at this moment. The order decides the error:
  // with both GmVersion and ApkUrl unset, GmVersion is named. A new required delegate needs a row
  // here.
  const std::pair<const char*, bool> delegates[] = {
      {"MessageHandle", bool(MessageHandle)},
      {"DownLoadHandle", bool(DownLoadHandle)},
      {"IsDownLoading", bool(IsDownLoading)},
      {"GetDownloadProgress", bool(GetDownloadProgress)},
      {"GetDownloadSpeed", bool(GetDownloadSpeed)},
      {"GetDownloadState", bool(GetDownloadState)},
      {"CdnRootPath", bool(CdnRootPath)},
      {"GmVersion", bool(GmVersion)},
      {"GetDownLoadFileMd5", bool(GetDownLoadFileMd5)},
      {"ApkUrl", bool(ApkUrl)},
      {"SoLibUrl", bool(SoLibUrl)},
      {"PatchUrl", bool(PatchUrl)},
      {"LanguageConfig", bool(LanguageConfig)},
      {"PlatformName", bool(PlatformName)},
      {"ReadOrWriteRootPath", bool(ReadOrWriteRootPath)},
      {"ABReadOrWritePath", bool(ABReadOrWritePath)},
      {"ExtractABPath", bool(ExtractABPath)},
  };
  for (const auto& [name, set] : delegates)
    if (!set) ThrowNotRegistered(name);
}

// Resets member by member because the std::atomic member makes the class non-assignable; a new
// delegate must be added here as well. The loop object and the contexts are left alone, and so is
// the download table, which has its own reset.
void MobileUpgradeHelper::ResetForTest() {
  MobileUpgradeHelper& h = Instance();
  h.StartGameEvent.Clear();
  h.MessageHandle = {};
  h.DownLoadHandle = {};
  h.IsDownLoading = {};
  h.GetDownloadProgress = {};
  h.GetDownloadSpeed = {};
  h.GetDownloadState = {};
  h.CdnRootPath = {};
  h.GmVersion = {};
  h.GetDownLoadFileMd5 = {};
  h.ApkUrl = {};
  h.SoLibUrl = {};
  h.PatchUrl = {};
  h.LanguageConfig = {};
  h.PlatformName = {};
  h.ReadOrWriteRootPath = {};
  h.ABReadOrWritePath = {};
  h.ExtractABPath = {};
  h.support_server_.store(false);
}

}  // namespace corvane::update::mobile_upgrade
