/*
 * Runs the upgrade as a chain of checks. CheckUpdate gets one app state from the version comparer
 * and starts the matching action on the platform's app check, handing it callbacks into this
 * singleton. A finishing callback first records which parts of the resource version are now up to
 * date, and then checks again, starts the game or hands over to the native-library restart. That
 * record is what moves the next check on to a different state, so it must be written before the
 * follow-up step.
 */
#include "update/mobile_upgrade/app_check_singleton.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "host/fs/fs.h"
#include "host/log/log.h"
#include "update/mobile_upgrade/abs_app_check.h"
#include "update/mobile_upgrade/engine_single.h"
#include "update/mobile_upgrade/language_config.h"
#include "update/mobile_upgrade/util.h"
#include "update/mobile_upgrade/version_compare.h"

namespace corvane::update::mobile_upgrade {
namespace {

constexpr std::string_view kCheckTag =
    "com.zelt.ostrel.mobileupgrade AppCheckSingleton checkUpdate: ";
constexpr std::string_view kTag = "com.zelt.ostrel.mobileupgrade AppCheckSingleton ";

void Log(std::string_view text) { host::log::Info(std::string(kTag) + std::string(text)); }
void LogCheck(std::string_view text) {
  host::log::Info(std::string(kCheckTag) + std::string(text));
}

// An absent version becomes empty text, so the state line can be logged whatever is known.
std::string TextOf(const std::optional<Version>& version) {
  return version ? version->ToString() : std::string();
}

// The reference is good only while the kit holds the comparer, so use it at once and do not store
// it.
IVersionCompare& Versions() { return *VersionCompareKit::Instance().VersionCompare(); }

// The message helpers as the actions take them.
AppCheckSingleton& Self() { return AppCheckSingleton::Instance(); }
// The action looks the singleton up when it is called and captures nothing, so it can be kept by a
// download or extraction for any length of time.
ProgressAction LoadProgressAction() {
  return [](int cur, int all) { Self().LoadProgress(cur, all); };
}
FloatAction UpdateProgressAction() {
  return [](float data) { Self().UpdateProgress(data); };
}

}  // namespace

// Allocated once and not destroyed, so callbacks arriving late in process exit still find it.
AppCheckSingleton& AppCheckSingleton::Instance() {
  static AppCheckSingleton& instance = *new AppCheckSingleton;
  return instance;
}

host::tasks::Routine AppCheckSingleton::CheckUpdate() {
  std::shared_ptr<AbsAppCheck> check = AppCheckSington::Instance().AppCheck;
  if (!check) {
    host::log::Error(
        "com.zelt.ostrel.mobileupgrade AppCheckSingleton error, you are executing a unexisting "
        "appCheck, but as is unsafe!!!");
    co_return;
  }
  // This local share keeps the comparer alive while the routine is suspended below.
  std::shared_ptr<IVersionCompare> compare = VersionCompareKit::Instance().VersionCompare();
  // Shared with the comparer's routine, which fills it in; it is read only after that routine has
  // been yielded to.
  auto result = std::make_shared<AppStateResult>();
  co_yield compare->CheckAppState(result);
  // Only the versions the comparer has read by now: an absent one prints as nothing.
  auto read = [](auto get) -> std::optional<Version> {
    // The versions are wanted here for the log line alone, so an exception from a getter must not
    // stop the check.
    try {
      return get();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  const auto gm = read([&] { return compare->GmVersion(); });
  const auto app = read([&] { return compare->ApplicationVersion(); });
  const auto res = read([&] { return compare->ResVersion(); });
  LogCheck(
      fmt::format("appState-{} gmVersion-{} applicationVersion-{} packResVersion-{} "
                  "resVersion-{}",
                  AppStateName(result->appState), TextOf(gm), TextOf(app),
                  TextOf(compare->PackResVersion()), TextOf(res)));
  auto& self = Instance();
  switch (result->appState) {
    case AppState::STATE_NONE:
      LogCheck("不需要更新直接进入游戏");
      check->ClearStorageSpace();
      MobileUpgradeHelper::Instance().StartGame();
      break;
    case AppState::EMPTY_APP:
      LogCheck("空包，需要从远端下载资源");
      // Uses another finish callback than the complete-pack state below: nothing is installed yet,
      // so every part of the version is taken from gm afterwards.
      check->DownLoadPackABZipFile(
          LoadProgressAction(), [] { Self().EmptyResDownloadFinish(); }, UpdateProgressAction());
      break;
    case AppState::STATE_EXTRACT:
      LogCheck("首次安装，开始释放资源");
      self.UnzipNotify();
      check->ExtractABFromPackZip(
          UpdateProgressAction(), [](std::string file) { Self().ExtractABResFinish(file); },
          [] { Self().ExtractABResFail(); });
      break;
    case AppState::STATE_UPDATE_APP:
      LogCheck("版本过低，更新app");
      check->CheckUpdateApp();
      break;
    case AppState::STATE_UPDATE_LIB:
      LogCheck("更新solib");
      check->UpdateSoLib(Require(MobileUpgradeHelper::Instance().SoLibUrl, "SoLibUrl")(),
                         LoadProgressAction(), UpdateProgressAction(),
                         [] { Self().SolibFinish(); });
      break;
    case AppState::STATE_UPDATE_PATCH: {
      // Asked for once and kept, so that the logged address and the one used are the same even if
      // the hook would answer differently a second time.
      const std::string url = Require(MobileUpgradeHelper::Instance().PatchUrl, "PatchUrl")();
      LogCheck("更新补丁包 " + url);
      check->UpdatePatch(url, LoadProgressAction(), UpdateProgressAction(),
                         [](std::string file) { Self().PatchFinish(file); });
      break;
    }
    case AppState::STATE_UPDATE_COMPLETE_RES:
      LogCheck(fmt::format("资源包超出{}个，开始更新整包资源", AbsVersionCompare::MAX_PATCH_GAP));
      check->DownLoadPackABZipFile(
          LoadProgressAction(), [] { Self().DownLoadPackResFinish(); }, UpdateProgressAction());
      break;
    default:
      break;
  }
}

void AppCheckSingleton::CheckAgain() {
  // A fresh routine is started for each check, as the earlier one has ended or is about to end by
  // the time an action finishes.
  EngineSingle::Instance()->StartCoroutine(Instance().CheckUpdate());
}

void AppCheckSingleton::EmptyResDownloadFinish() {
  Log("EmptyResDownloadFinish: 空包资源下载完成");
  Versions().RefreshResVersion(VersionType::All, Versions().GmVersion());
  CheckAgain();
}

void AppCheckSingleton::ExtractABResFinish(std::string) {
  Log("ExtractABResFinish: 包体资源提取完成");
  // The unpacked files are those shipped with the app, so the recorded version is the packaged one
  // and may lie behind gm; the next check then finds what is still to be updated. Without a
  // packaged version, 0.0.0 is recorded.
  Versions().RefreshResVersion(VersionType::All,
                               Versions().PackResVersion().value_or(Version(0, 0, 0)));
  CheckAgain();
}

void AppCheckSingleton::ExtractABResFail() {
  Log("ExtractABResFail:解压失败开始尝试网络下载资源包+++++++++++++++++++++");
  // Records only the packaged Minor before falling back to the download. With nothing recorded yet
  // and a pack of 1.3.8 this gives 0.3.0. The full pack's callback leaves Minor alone, so it has
  // to be set here.
  Versions().RefreshResVersion(VersionType::Minor,
                               Versions().PackResVersion().value_or(Version(0, 0, 0)));
  auto check = AppCheckSington::Instance().AppCheck;
  if (check)
    check->DownLoadPackABZipFile(
        LoadProgressAction(), [] { Self().DownLoadPackResFinish(); }, UpdateProgressAction());
}

void AppCheckSingleton::DownLoadPackResFinish() {
  Log("DownLoadPackResFinish: 包体资源下载完成");
  // Minor is left as it was because the resource pack does not bring the native library. With
  // 0.2.0 recorded and gm 1.3.8 the result is 1.2.8, and the next check still sees the older Minor
  // and updates the library.
  Versions().RefreshResVersion(VersionType::Major | VersionType::Build, Versions().GmVersion());
  CheckAgain();
}

void AppCheckSingleton::PatchFinish(std::string patchFile) {
  Util::SendMessage(std::string(NotiConst::LOADING_TIPS),
                    LanguageConfig::Instance().MobileUpgradeDesc5004);
  host::fs::DeleteFile(patchFile);
  // A patch moves Build alone, for example 1.3.7 to 1.3.8. The game is then started directly,
  // without another check.
  Versions().RefreshResVersion(VersionType::Build, Versions().GmVersion());
  Log("PatchFinish: 差异包更新完成");
  MobileUpgradeHelper::Instance().StartGame();
}

void AppCheckSingleton::SolibFinish() {
  // Minor stands for the native library: 1.2.8 becomes 1.3.8. It is recorded before ResetSoLib
  // because that leads to a restart, after which an old Minor would fetch the library again. No
  // new check follows in this run.
  Versions().RefreshResVersion(VersionType::Minor, Versions().GmVersion());
  Log("SolibFinish: Solib更新完成");
  if (auto check = AppCheckSington::Instance().AppCheck) check->ResetSoLib();
}

void AppCheckSingleton::AsynInstallApplication() {
  if (auto check = AppCheckSington::Instance().AppCheck)
    check->StartInstallApp(LoadProgressAction());
}

void AppCheckSingleton::UpdateProgress(float data) {
  // Capped at the top only; a negative value is passed on as it is.
  Util::SendMessage(std::string(NotiConst::BOOT_PROGRESS), std::min(data, 1.0f));
}

void AppCheckSingleton::LoadProgress(int cur, int all) {
  // A total of 0 (nothing known yet) reports no progress instead of infinity or NaN.
  const float progress = all == 0 ? 0.0f : static_cast<float>(cur) / static_cast<float>(all);
  // Unlike UpdateProgress this is not capped: 3 of 4 sends 0.75, and 5 of 4 would send 1.25.
  Util::SendMessage(std::string(NotiConst::BOOT_PROGRESS), progress);
}

void AppCheckSingleton::UnzipNotify() {
  Util::SendMessage(std::string(NotiConst::LOADING_TIPS),
                    LanguageConfig::Instance().MobileUpgradeDesc5003);
}

}  // namespace corvane::update::mobile_upgrade
