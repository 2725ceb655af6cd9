/*
 * Fetches upgrade archives through the host and hands them to the extraction or library-swap step.
 * The public entry points build file names from version numbers and start a static Run routine,
 * which owns a shared_ptr to the app check and yields to its steps in turn. Steps report through
 * flags instead of return values (*downloaded, extract_failed_, so_lib_error_), so a caller has to
 * test the flag after the yield before going on. Host callbacks and the zip worker reach the
 * polling routines through shared flags, without keeping the app check alive.
 */
#include "update/mobile_upgrade/abs_app_check.h"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <filesystem>
#include <mutex>
#include <random>

#include "host/engine/application.h"
#include "host/fs/fs.h"
#include "host/http/http_client.h"
#include "host/http/url.h"
#include "host/log/log.h"
#include "host/tasks/worker_pool.h"
#include "host/zip/zip.h"
#include "update/mobile_upgrade/and_app_check.h"
#include "update/mobile_upgrade/app_check_singleton.h"
#include "update/mobile_upgrade/cross_thread_kit.h"
#include "update/mobile_upgrade/directory_tool.h"
#include "update/mobile_upgrade/download_helper.h"
#include "update/mobile_upgrade/engine_single.h"
#include "update/mobile_upgrade/ios_app_check.h"
#include "update/mobile_upgrade/language_config.h"
#include "update/mobile_upgrade/system_dialog_view.h"
#include "update/mobile_upgrade/util.h"
#include "update/mobile_upgrade/version_compare.h"

namespace corvane::update::mobile_upgrade {
namespace {

namespace fs = std::filesystem;
using host::tasks::Routine;
using host::tasks::WaitForSeconds;

MobileUpgradeHelper& H() { return MobileUpgradeHelper::Instance(); }
std::string Root() { return Require(H().ReadOrWriteRootPath, "ReadOrWriteRootPath")(); }
std::string AbFolder() { return Require(H().ABReadOrWritePath, "ABReadOrWritePath")(); }
std::string Md5Of(const std::string& name) {
  return Require(H().GetDownLoadFileMd5, "GetDownLoadFileMd5")(name);
}
// `name` has to be relative: std::filesystem lets an absolute right-hand side replace the folder,
// so on POSIX joining "/data" and "/x" gives "/x".
std::string Join(std::string_view folder, std::string_view name) {
  return (fs::path(folder) / fs::path(name)).string();
}
// Dereferences the comparer directly, so one has to be in place before an action asks for a
// version.
IVersionCompare& Versions() { return *VersionCompareKit::Instance().VersionCompare(); }
const LanguageConfig& Texts() { return LanguageConfig::Instance(); }

// The -1 for a non-hex character lets SafeFileNameOfUrl reject an escape before decoding it; 'c'
// gives 99 - 97 + 10 = 12.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Step for the estimated progress in AsyncUnzipFile. The generator has no lock, so calls have to
// stay on one thread; it is allocated once and never destroyed, which keeps it usable during
// process exit.
float RandomStep() {
  static std::mt19937& generator = *new std::mt19937(std::random_device{}());
  return std::uniform_real_distribution<float>(0.01f, 0.08f)(generator);
}

}  // namespace

// The success flag may be set from any thread; the failure flag is set on the main thread, after
// the failure went through ErrorExit.
struct AbsAppCheck::DownloadWait {
  std::atomic<bool> loaded = false;
  bool failed = false;
};

host::tasks::RoutineHandle AbsAppCheck::StartOnLoop(Routine routine) {
  return EngineSingle::Instance()->StartCoroutine(std::move(routine));
}

std::optional<std::string> AbsAppCheck::SafeFileNameOfUrl(std::string_view url) {
  const auto slash = url.rfind('/');
  // Without a slash the whole input is the name; with a trailing slash `raw` is empty and the
  // result is nullopt.
  const std::string_view raw = slash == std::string_view::npos ? url : url.substr(slash + 1);
  std::string name;
  name.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    int hi = -1, lo = -1;
    // A '%' without two hex digits after it is copied as it stands, so "50%" and "%zz" stay
    // unchanged. "%2F" becomes 2 * 16 + 15 = 47, a '/', so the check below has to look at the
    // decoded name: "a%2Fb.zip" passes as raw text but is refused as "a/b.zip".
    if (raw[i] == '%' && i + 2 < raw.size() && (hi = HexValue(raw[i + 1])) >= 0 &&
        (lo = HexValue(raw[i + 2])) >= 0) {
      name += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      name += raw[i];
    }
  }
  // The same rule as the download library's: the name stays inside the folder it is saved in.
  if (name.empty() || name == "." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find("..") != std::string::npos ||
      name.find('\0') != std::string::npos)
    return std::nullopt;
  return name;
}

// The unit is chosen by the rounded figure: 820000 bytes is 0.782 MB, rounds to 0.8 and is shown
// in megabytes. 512000 bytes rounds to 0.5 MB, so it is shown as 500 in kilobytes.
std::string AbsAppCheck::DownloadSpeedTip(float bytes_per_second) {
  const double mb = std::nearbyint(double{bytes_per_second} / 1024 / 1024 * 10) / 10;
  const double kb = std::nearbyint(double{bytes_per_second} / 1024 * 10) / 10;
  std::string text = Texts().MobileUpgradeDesc5002;
  if (mb >= 0.8) return FormatLanguage(text, mb);
  // `at + 3` skips the "$0$" placeholder, so only "MB" is replaced and FormatLanguage can still
  // fill in the number. A text without this pattern keeps its own unit.
  if (auto at = text.find("$0$MB/s"); at != std::string::npos) text.replace(at + 3, 2, "KB");
  return FormatLanguage(text, kb);
}

void AbsAppCheck::ErrorExit(std::string error) { host::log::Error("更新出错：" + error); }

// The file name goes only to the log; ErrorExit gets the general text, which an override may show
// to the user.
void AbsAppCheck::ExtractionFailed(std::string_view file) {
  host::log::Error(fmt::format("{} AbsAppCheck extraction of {} failed", kLogTag, file));
  ErrorExit(Texts().MobileUpgradeDesc3002);
}

// ---- patch ----

bool AbsAppCheck::UpdatePatch(std::string resUrl, ProgressAction downLoadProgress, FloatAction UNZ,
                              TextAction finish) {
  const Version gm = Versions().GmVersion();
  const Version res = Versions().ResVersion();
  if (res.Build() >= gm.Build()) {
    ErrorExit(Texts().MobileUpgradeDesc1001);
    return false;
  }
  // Only build numbers matter here: going from installed build 118 to target build 120 asks for
  // "patch_120_118.zip", target first.
  const std::string name = fmt::format("patch_{}_{}.zip", gm.Build(), res.Build());
  const std::string root = Root();
  // The failure texts of DownLoad and DownLoadResFail read this field, so it is set before the
  // routine starts.
  downLoadName = name;
  std::string md5 = Md5Of(name);
  StartOnLoop(RunPatch(shared_from_this(), resUrl + name, root, Join(root, name), std::move(md5),
                       std::move(downLoadProgress), std::move(UNZ), std::move(finish)));
  return true;
}

// Static with an explicit `self`, so the routine's frame keeps the app check alive across its
// waits. The other parameters are taken by value for the same reason: the frame outlives the call
// that started it.
Routine AbsAppCheck::RunPatch(std::shared_ptr<AbsAppCheck> self, std::string url, std::string root,
                              std::string patchFile, std::string md5,
                              ProgressAction downLoadProgress, FloatAction UNZ, TextAction finish) {
  auto downloaded = std::make_shared<bool>(false);
  co_yield self->DownLoad(url, root, md5, downLoadProgress, downloaded);
  // Ends quietly because DownLoad or DownLoadResFail has already gone through ErrorExit; reporting
  // here would show the error twice.
  if (!*downloaded) co_return;
  AppCheckSingleton::Instance().UnzipNotify();
  host::log::Info("开始解压补丁包:" + root);
  co_yield self->UnAssetsFromZipFile(patchFile, UNZ, finish);
}

// ---- native library ----

bool AbsAppCheck::UpdateSoLib(std::string resUrl, ProgressAction downLoadProgress, FloatAction UNZ,
                              Action finish) {
  const Version gm = Versions().GmVersion();
  // Major and minor alone name the package and its folder, so versions 3.7 build 118 and 3.7 build
  // 120 share "SoLib_3_7".
  const std::string target = Join(Root(), fmt::format("SoLib_{}_{}", gm.Major(), gm.Minor()));
  std::string name = fmt::format("SoLib_{}_{}.zip", gm.Major(), gm.Minor());
  // Built before `name` is moved into the routine below.
  std::string url = resUrl + name;
  StartOnLoop(RunSoLib(shared_from_this(), std::move(url), std::move(name), target,
                       std::move(downLoadProgress), std::move(UNZ), std::move(finish)));
  return true;
}

Routine AbsAppCheck::RunSoLib(std::shared_ptr<AbsAppCheck> self, std::string url, std::string name,
                              std::string target, ProgressAction downLoadProgress, FloatAction UNZ,
                              Action finish) {
  self->downLoadName = name;
  const std::string md5 = Md5Of(name);
  const std::string temp = Join(Root(), "temp");
  auto downloaded = std::make_shared<bool>(false);
  co_yield self->DownLoad(url, temp, md5, downLoadProgress, downloaded);
  if (!*downloaded) co_return;

  const std::string source = Join(temp, name);
  const Version res = Versions().ResVersion();
  // The folder of the installed version, passed along so that a platform's swap knows which
  // library folder is being replaced.
  const std::string old = Join(Root(), fmt::format("SoLib_{}_{}", res.Major(), res.Minor()));
  // A swap sets this only when it fails, so an error left by an earlier attempt would make a good
  // swap look failed.
  self->so_lib_error_.reset();
  co_yield self->UnzipSoLibHandle(source, old, target, UNZ);
  // A package that failed is not kept: the next attempt downloads it whole.
  if (host::fs::DirectoryExists(temp)) DirectoryTool::DeleteDirectory(temp);
  if (self->so_lib_error_) {
    self->ErrorExit(*self->so_lib_error_);
    co_return;
  }
  if (finish) finish();
}

// Reports 0, 0.5 and 1 over 1.3 seconds and leaves so_lib_error_ unset, so RunSoLib goes on to its
// finish callback without any library having been touched.
Routine AbsAppCheck::UnzipSoLibHandle(std::string, std::string, std::string, FloatAction progress) {
  if (progress) progress(0);
  co_yield WaitForSeconds(0.5);
  if (progress) progress(0.5f);
  co_yield WaitForSeconds(0.5);
  if (progress) progress(1);
  co_yield WaitForSeconds(0.3);
}

// ---- packaged archive and full pack ----

bool AbsAppCheck::ExtractABFromPackZip(FloatAction progress, TextAction OnExtraEnd,
                                       Action noSourceFile) {
  patchFinish->store(false);
  // A missing pack version is not an error at this point: it falls back to "version_0_0_0.zip".
  // Unlike the downloaded full pack, which is named by build alone, this archive carries all three
  // version parts.
  const Version pack = Versions().PackResVersion().value_or(Version(0, 0, 0));
  const std::string archive =
      Join(Require(H().ExtractABPath, "ExtractABPath")(),
           fmt::format("version_{}_{}_{}.zip", pack.Major(), pack.Minor(), pack.Build()));
  // Kept in a member because OnUnZipFail, which runs outside the routine, has to call it after
  // stopping that routine.
  unzipfail = std::move(noSourceFile);
  host::log::Info("开始解压包体的AB资源zip: " + archive);
  unZipPackAssetsHandle = StartOnLoop(
      RunPackAssets(shared_from_this(), archive, std::move(progress), std::move(OnExtraEnd)));
  return true;
}

// Adds only the owning `self`: UnZipPackAssets is a member routine working through a plain `this`,
// so something has to hold the app check while it waits.
Routine AbsAppCheck::RunPackAssets(std::shared_ptr<AbsAppCheck> self, std::string archive,
                                   FloatAction progress, TextAction OnExtraEnd) {
  co_yield self->UnZipPackAssets(archive, progress, OnExtraEnd);
}

void AbsAppCheck::DownLoadPackABZipFile(ProgressAction downLoadProgress, Action finish,
                                        FloatAction unz) {
  // downloadHandle holds a single routine; overwriting it without a stop would leave the earlier
  // download running with nothing left to stop it by.
  StopDownLoadHandle();
  downloadHandle = StartOnLoop(RunFullPack(shared_from_this(), std::move(downLoadProgress),
                                           std::move(finish), std::move(unz)));
}

Routine AbsAppCheck::RunFullPack(std::shared_ptr<AbsAppCheck> self, ProgressAction downLoadProgress,
                                 Action finish, FloatAction unz) {
  const std::string name = fmt::format("version_{}.zip", Versions().GmVersion().Build());
  const std::string url = Require(H().CdnRootPath, "CdnRootPath")() + "/FirstSourcePack/" + name;
  const std::string folder = Root();
  self->downLoadName = name;
  host::log::Info("开始下载资源包+++++++++++++++:" + url);
  const std::string md5 = Md5Of(name);
  auto downloaded = std::make_shared<bool>(false);
  co_yield self->DownLoad(url, folder, md5, downLoadProgress, downloaded);
  if (!*downloaded) co_return;

  const std::string file = Join(folder, name);
  host::log::Info("下载资源包完成+++++++++++++++:----开始解压资源包" + file);
  AppCheckSingleton::Instance().UnzipNotify();
  self->extract_failed_ = false;
  // The finish argument stays empty because this routine has its own ending: the archive is
  // deleted first, and only then is the caller told.
  co_yield self->UnZipPackAssets(file, unz, {});
  if (self->extract_failed_) co_return;  // already through ErrorExit
  host::fs::DeleteFile(file);
  if (finish) finish();
}

// Does one of two things depending on the handle. With no packaged-archive routine it only raises
// the flag, which UnAssetsFromZipFile reads after doExtract. With one running it stops that
// routine, so the flag check there is not reached and the no-source callback takes its place.
void AbsAppCheck::OnUnZipFail() {
  extract_failed_ = true;
  if (!unZipPackAssetsHandle.IsValid()) return;
  // Read before the stop and the reset, which would both make it false. The handle is cleared
  // ahead of the callback, so ExtractingPackAssets() is already false when the callback runs.
  const bool running = unZipPackAssetsHandle.IsRunning();
  if (running) EngineSingle::Instance()->StopCoroutine(unZipPackAssetsHandle);
  unZipPackAssetsHandle = {};
  // Only the packaged-archive extraction has a no-source road; the others end failed.
  if (running && unzipfail) unzipfail();
}

// Reaches only the full-pack routine. Patch and native-library routines are started without
// keeping their handle and end through the flags in DownLoad instead.
void AbsAppCheck::StopDownLoadHandle() {
  if (downloadHandle.IsRunning()) EngineSingle::Instance()->StopCoroutine(downloadHandle);
  downloadHandle = {};
}

Routine AbsAppCheck::UnZipPackAssets(std::string patchFile, FloatAction unz, TextAction finish) {
  const std::string ab = AbFolder();
  // Emptying the folder first keeps files that the new archive no longer contains from lingering.
  // A patch goes straight to UnAssetsFromZipFile and is laid over the existing content.
  if (host::fs::DirectoryExists(ab)) DirectoryTool::DeleteDirectory(ab);
  host::fs::CreateDirectories(ab);
  co_yield UnAssetsFromZipFile(patchFile, unz, finish);
}

Routine AbsAppCheck::UnAssetsFromZipFile(std::string patchFile, FloatAction unz,
                                         TextAction finish) {
  // Cleared before doExtract because a failure report only ever sets it; a leftover true would
  // fail this extraction too.
  extract_failed_ = false;
  co_yield doExtract(patchFile, AbFolder(), unz);
  if (extract_failed_) {
    ExtractionFailed(patchFile);
    co_return;
  }
  if (finish) finish(patchFile);
}

// ---- zip worker ----

void AbsAppCheck::UnzipFile(std::string patchFile, std::string unzPath, Action finishCall) {
  // A fresh pair of flags per extraction: a worker still running from an earlier one cannot
  // touch them.
  auto finished = patchFinish = std::make_shared<std::atomic<bool>>(false);
  auto failed = zip_failed_ = std::make_shared<std::atomic<bool>>(false);
  host::tasks::WorkerPool::Post([=, patchFile = std::move(patchFile), unzPath = std::move(unzPath),
                                 finishCall = std::move(finishCall)] {
    // The flags are the only way the polling routine learns of a failure, so exceptions are turned
    // into them here. The job uses no member of the app check and may therefore outlive it.
    try {
      host::log::Info("开始解压完成" + patchFile);
      host::zip::ExtractToDirectory(patchFile, unzPath);
      finished->store(true);
      host::log::Info("解压完成");
      if (finishCall) finishCall();
    } catch (const std::exception& e) {
      host::log::Error(fmt::format("{} UnzipFile {}: {}", kLogTag, patchFile, e.what()));
      // `failed` has to be set before `finished`: AsyncUnzipFile looks at `failed` only once it
      // sees `finished`, and in the other order it could take a broken extraction for a whole one.
      failed->store(true);
      finished->store(true);
    }
  });
}

Routine AbsAppCheck::AsyncUnzipFile(std::string patchFile, std::string targetPath,
                                    FloatAction unz) {
  extract_failed_ = false;
  UnzipFile(patchFile, targetPath, {});
  // Copied at once because the next UnzipFile replaces both members; this loop has to keep
  // watching the pair that belongs to its own worker.
  const auto finished = patchFinish;
  const auto failed = zip_failed_;
  float progress = 0;
  for (;;) {
    if (finished->load()) {
      if (failed->load()) {
        extract_failed_ = true;
        co_return;
      }
      if (unz) unz(1);
      break;
    }
    if (unz) unz(progress);
    co_yield WaitForSeconds(0.3);
    // The zip library gives no progress here, so the bar is an estimate. It grows by 0.01 to 0.08
    // every 0.3 seconds and stops growing once it reaches 0.91, so it stays below about 0.99 until
    // the worker has really finished.
    if (progress < 0.91f) progress += RandomStep();
  }
  co_yield WaitForSeconds(0.3);
}

// ---- download ----

Routine AbsAppCheck::DownLoad(std::string url, std::string savePath, std::string md5,
                              ProgressAction downLoadProgress, std::shared_ptr<bool> downloaded) {
  *downloaded = false;
  // Without an expected MD5 no request is made at all; the action ends here with its own text.
  if (md5.empty()) {
    StopDownLoadHandle();
    ErrorExit(FormatLanguage(Texts().MobileUpgradeDesc1002, downLoadName));
    co_return;
  }
  // Shared with both callbacks, which the host may still hold after this routine has ended or been
  // stopped.
  auto wait = std::make_shared<DownloadWait>();
  std::weak_ptr<AbsAppCheck> weak = weak_from_this();
  try {
    DownloadHelper::Instance().RequestDownload(
        savePath, url, [wait] { wait->loaded.store(true); },
        [weak, wait](DownLoadException exception, std::string supply) {
          if (auto self = weak.lock()) self->DownLoadResFail(exception, std::move(supply), wait);
        },
        md5);
  } catch (const std::exception& e) {
    // The host could not start it: the same end as a failed download, at once.
    StopDownLoadHandle();
    const std::string text = FormatLanguage(Texts().MobileUpgradeDesc1003, downLoadName);
    host::log::Error(text + "，details: " + e.what());
    ErrorExit(text);
    co_return;
  }
  const auto& state = Require(H().GetDownloadState, "GetDownloadState");
  // Only the two flags end this loop. The host's state just picks what is shown meanwhile, and
  // states other than loading and postprocessing show nothing new.
  for (;;) {
    if (wait->loaded.load()) {
      host::log::Info("下载补丁完成，开始解压");
      *downloaded = true;
      co_return;
    }
    if (wait->failed) co_return;
    switch (state()) {
      case FileDownloadState::STATE_LOADING:
        UpdateDownloadProgress(downLoadProgress);
        break;
      case FileDownloadState::STATE_POSTPROCESSING:
        Util::SendMessage(std::string(NotiConst::LOADING_TIPS), Texts().MobileUpgradeDesc5001);
        break;
      default:
        break;
    }
    co_yield WaitForSeconds(0.1);
  }
}

void AbsAppCheck::UpdateDownloadProgress(const ProgressAction& downLoadProgress) {
  // The host's fraction is cut to whole percent, not rounded: 0.427 is reported as 42 of 100, so
  // 100 does not appear before the download gets there.
  const float p = Require(H().GetDownloadProgress, "GetDownloadProgress")() * 100;
  if (downLoadProgress) downLoadProgress(static_cast<int>(std::trunc(p)), 100);
  Util::SendMessage(std::string(NotiConst::LOADING_TIPS),
                    DownloadSpeedTip(Require(H().GetDownloadSpeed, "GetDownloadSpeed")()));
}

// May be entered on a host thread, so it only packs the report and queues it. The handler holds a
// weak pointer, and a report that arrives after the app check is gone is dropped.
void AbsAppCheck::DownLoadResFail(DownLoadException exception, std::string supply,
                                  std::shared_ptr<DownloadWait> wait) {
  std::weak_ptr<AbsAppCheck> weak = weak_from_this();
  CrossThreadKit::EnqueueThreadHandle([weak, exception, supply = std::move(supply), wait] {
    auto self = weak.lock();
    if (!self) return;
    self->StopDownLoadHandle();
    // Only an MD5 mismatch has its own text; the other failures share MobileUpgradeDesc1003.
    // `supply` goes into the log line but not to ErrorExit.
    const std::string& desc = exception == DownLoadException::MD5InconsistentException
                                  ? Texts().MobileUpgradeDesc1004
                                  : Texts().MobileUpgradeDesc1003;
    const std::string text = FormatLanguage(desc, self->downLoadName);
    host::log::Error(text + "，details: " + supply);
    // Ends the polling loop of a patch or native-library download, which StopDownLoadHandle cannot
    // reach; a full-pack routine has already been stopped above.
    wait->failed = true;
    self->ErrorExit(text);
  });
}

// ---- app-package probe ----

Routine AbsAppCheck::CheckApkUrlValid(std::shared_ptr<ApkUrlCheck> result) {
  const std::string url = Require(H().ApkUrl, "ApkUrl")();
  host::log::Info(fmt::format("{} AndAppCheck UpdateApp 开始检查链接的文件类型 {}", kLogTag, url));
  *result = {};
  // The answer's headers are all the probe needs: the transfer is aborted once they are in.
  auto probe = host::tasks::WorkerPool::Run([url]() -> std::optional<std::string> {
    // An exception thrown inside this job comes back through probe.Exception() after the yield, so
    // a malformed address ends in the same log line and dialog as an unreachable one.
    if (!host::http::IsRemoteUrl(url))
      throw host::ArgumentException("The app-package address is no http or https URL.", "url");
    host::http::Request request;
    request.url = url;
    request.follow_redirects = true;
    request.headers_timeout = std::chrono::milliseconds(3000);
    request.total_timeout = std::chrono::milliseconds(3000);
    std::optional<std::string> content_type;
    int status = 0;
    // Capturing locals by reference works because Get returns only when the transfer is over.
    // Returning false cuts the body off. A missing Content-Type becomes an empty string, which
    // still counts as an answer.
    request.on_headers = [&](const host::http::Response& response) {
      status = response.status;
      content_type = std::string(response.FindHeader("Content-Type").value_or(""));
      return false;
    };
    const host::http::Response response = host::http::Get(request);
    // Judged by whether headers arrived and not by response.error, since the deliberate abort
    // above may itself be reported as a transfer error.
    if (!content_type)
      throw host::IOException(fmt::format("{}: {}", host::http::TransferErrorName(response.error),
                                          response.error_text));
    if (status >= 400) throw host::IOException(fmt::format("The server answered {}.", status));
    return content_type;
  });
  co_yield probe;
  if (probe.IsCompletedSuccessfully() && probe.Result()) {
    result->contentType = *probe.Result();
    result->valid = true;
    host::log::Info(fmt::format("{} AbsAppCheck CheckApkUrlValid 检查链接的文件类型 {}", kLogTag,
                                result->contentType));
  } else {
    try {
      // Rethrown only to read its message for the log. Without a stored exception nothing is
      // logged, but the dialog below still appears because `valid` stayed false.
      if (auto error = probe.Exception()) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      host::log::Error(fmt::format("{} AbsAppCheck CheckApkUrlValid {}: {}", kLogTag,
                                   host::http::WithoutQuery(url), e.what()));
    }
  }
  if (!result->valid) {
    // The dialog can stay open longer than the app check lives, so its OK button must not hold a
    // plain `this`.
    std::weak_ptr<AbsAppCheck> weak = weak_from_this();
    SystemDialogView::Instance().ShowDialog(Texts().MobileUpgradeDesc4003, [weak] {
      if (auto self = weak.lock()) self->Exit();
    });
  }
}

// ---- holder ----

AppCheckSington::AppCheckSington() {
  switch (host::engine::Application::platform()) {
    case host::engine::RuntimePlatform::Android:
      AppCheck = std::make_shared<AndAppCheck>();
      break;
    case host::engine::RuntimePlatform::IPhonePlayer:
      AppCheck = std::make_shared<IosAppCheck>();
      break;
    // AppCheck stays null on other platforms, so users of the holder have to test it before
    // calling.
    default:
      break;
  }
}

AppCheckSington& AppCheckSington::Instance() {
  static AppCheckSington& instance = *new AppCheckSington;
  return instance;
}

// Assigns into the existing holder, so references taken from Instance() remain valid. Routines
// still running on the former app check keep that one alive through their `self`.
void AppCheckSington::ResetForTest() { Instance() = AppCheckSington(); }

}  // namespace corvane::update::mobile_upgrade
