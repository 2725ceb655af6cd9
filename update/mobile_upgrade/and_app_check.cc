/*
 * Carries out the Android side of an update by driving Java extraction, native-library replacement
 * and app-package installation as routines on the main loop. Extraction is a handshake over shared
 * members: JavaExtract resets the flags, starts the Java utility and polls, while AndroidCall
 * parses the reports and sets those flags. Since there is one set of flags per check, extractions
 * have to run one after another, and extract_failed_ must be read before the next one starts.
 * Callbacks handed to Java or to dialogs hold weak pointers, whereas the long app-package routines
 * hold a shared one.
 */
#include "update/mobile_upgrade/and_app_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/log/log.h"
#include "host/text.h"
#include "update/mobile_upgrade/app_check_singleton.h"
#include "update/mobile_upgrade/bootstrap.h"
#include "update/mobile_upgrade/directory_tool.h"
#include "update/mobile_upgrade/language_config.h"
#include "update/mobile_upgrade/package_android_context.h"
#include "update/mobile_upgrade/system_dialog_view.h"

namespace corvane::update::mobile_upgrade {
namespace {

namespace fs = std::filesystem;
using host::tasks::Routine;
using host::tasks::WaitForSeconds;

MobileUpgradeHelper& H() { return MobileUpgradeHelper::Instance(); }
std::string Root() { return Require(H().ReadOrWriteRootPath, "ReadOrWriteRootPath")(); }
// An absolute `name` would replace `folder` entirely, as operator/ does for paths, so callers pass
// bare file names.
std::string Join(std::string_view folder, std::string_view name) {
  return (fs::path(folder) / fs::path(name)).string();
}
const LanguageConfig& Texts() { return LanguageConfig::Instance(); }

// Accepts a whole decimal number with optional surrounding blanks: " 42 " gives 42, while "4x", an
// empty text or a value outside 32 bits gives nullopt. The plus sign is removed by hand because
// from_chars does not accept one.
std::optional<std::int32_t> ParseInt32(std::string_view text) {
  text = host::text::Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The report's first field as the platform parses an enumeration: a member name or a number.
std::int32_t ParseUnZipEnum(std::string_view text) {
  const std::string_view name = host::text::Trim(text);
  if (name == "Fail") return -1;
  if (name == "Start") return 0;
  if (name == "Progress") return 1;
  if (name == "Finish") return 2;
  // Numbers are not limited to the four known values. One such as 7 is returned as it is and falls
  // into the default branch of AndroidCall.
  if (auto number = ParseInt32(name)) return *number;
  throw host::ArgumentException(
      fmt::format("Requested value '{}' was not found.", host::text::Trim(text)), "value");
}

// The result has at least one element, even for empty text, so callers may read the first without
// a check. "Progress|42" gives "Progress" and "42", and a trailing separator gives an empty last
// part.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    // For the last part `at` is npos, so the length is larger than what remains and substr cuts it
    // to the end of the text.
    parts.emplace_back(text.substr(start, at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

// The Java side may hold this callback longer than the check lives. A weak pointer keeps it from
// extending that life, and a report that comes too late is dropped.
TextAction AndAppCheck::Reports() {
  std::weak_ptr<AbsAppCheck> weak = weak_from_this();
  return [weak](std::string call) {
    if (auto self = std::static_pointer_cast<AndAppCheck>(weak.lock()))
      self->AndroidCall(std::move(call));
  };
}

// Turns one report into the state that JavaExtract polls; it does not resume the routine itself.
// Start and unknown numbers change nothing.
void AndAppCheck::AndroidCall(std::string call) {
  const std::vector<std::string> parts = Split(call, '|');
  switch (ParseUnZipEnum(parts[0])) {
    case static_cast<std::int32_t>(UnZipEnum::Finish):
      extractFinish_ = true;
      break;
    case static_cast<std::int32_t>(UnZipEnum::Progress): {
      if (parts.size() < 2) {
        host::log::Error(fmt::format("{} Android解压进度参数格式回调错误：{}", kLogTag, call));
        ErrorExit(Texts().MobileUpgradeDesc3001);
        break;
      }
      const auto percent = ParseInt32(parts[1]);
      if (!percent)
        throw host::FormatException("The input string '" + parts[1] +
                                    "' was not in a correct format.");
      // The percentage becomes a fraction: "Progress|45" stores 0.45.
      extractProgress_ = static_cast<float>(*percent) / 100;
      break;
    }
    case static_cast<std::int32_t>(UnZipEnum::Fail):
      OnUnZipFail();
      host::log::Error(fmt::format("{} Android解压失败 {}", kLogTag, call));
      break;
    default:
      break;
  }
}

// Arguments are taken by value because the coroutine outlives the call that creates it and needs
// its own copies. The check itself is not kept alive by this routine, so whoever runs it has to
// hold the check.
Routine AndAppCheck::JavaExtract(std::string source, std::string target, std::int32_t type,
                                 double interval, FloatAction progress, std::string note) {
  // The state of the previous extraction must be cleared before Java is called. A leftover finish
  // or failure flag would end this run at its first wake-up.
  extractFinish_ = false;
  extractProgress_ = 0;
  extract_failed_ = false;
  if (progress) progress(0);
  PackageAndroidContext::Instance()->UnZipFile(type, source, target, Reports());
  if (!note.empty()) host::log::Info(note);
  for (;;) {
    // Sampled before the wait, so a finish that arrives during the wait is acted on one round
    // later. The wake-up right after it still passes on the last progress, and the next one ends
    // the routine. A failure is read after the wait and ends it without another progress call.
    const bool finished = extractFinish_;
    co_yield WaitForSeconds(interval);
    if (finished || extract_failed_) co_return;
    if (progress) progress(extractProgress_);
  }
}

// Picks the place where Java looks for the archive: a path beginning with the root is an ordinary
// file (2), anything else, such as "Android/version_1_3_0.zip", is looked up inside the app
// package (1).
Routine AndAppCheck::doExtract(std::string source, std::string _target, FloatAction progress) {
  auto type = UnZipAssetsType::InApk;
  if (source.starts_with(Root())) {
    type = UnZipAssetsType::PersistentPath;
    host::log::Error(" 资源地址为 " + source + " ");
  }
  return JavaExtract(std::move(source), std::move(_target), static_cast<std::int32_t>(type), 0.3,
                     std::move(progress), {});
}

Routine AndAppCheck::AsyncUnzipFile(std::string patchFile, std::string targetPath,
                                    FloatAction unz) {
  // Built before the call because patchFile is moved from in the next statement.
  std::string note = "--安卓解压---" + patchFile;
  return JavaExtract(std::move(patchFile), std::move(targetPath), OutFile, 0.1, std::move(unz),
                     std::move(note));
}

// Unpacks the outer archive into `_target`, then the two library archives found in it, and only
// then switches the loader. Each failure leaves its reason in so_lib_error_ and returns early, so
// the loader and the old folder stay untouched.
Routine AndAppCheck::UnzipSoLibHandle(std::string source, std::string oldPath, std::string _target,
                                      FloatAction progress) {
  // Wraps `progress` so that the nested extractions can report without checking for an empty
  // action. The lambda holds its own copy.
  auto report = [progress](float p) {
    if (progress) progress(p);
  };
  co_yield nullptr;
  // Starting from an empty folder keeps files of an earlier attempt from passing the existence
  // checks below.
  if (host::fs::DirectoryExists(_target)) DirectoryTool::DeleteDirectory(_target);
  host::fs::CreateDirectories(_target);
  host::log::Info(fmt::format("{} ZipFile: {}", kLogTag, source));
  host::log::Info(fmt::format("{} RunTimePath: {}", kLogTag, _target));
  report(0);

  co_yield AsyncUnzipFile(source, _target, [report](float p) { report(0.33f * p); });
  if (extract_failed_) {
    host::log::Error(fmt::format("{} extraction of {} failed", kLogTag, source));
    so_lib_error_ = Texts().MobileUpgradeDesc3002;
    co_return;
  }
  const std::string abi = Bootstrap::get_arch_abi();
  // For the ABI "arm64-v8a" the first name is lib_arm64-v8a_libgamecode.so.zip.
  const std::string inner[] = {_target + "/lib_" + abi + "_libgamecode.so.zip",
                               _target + "/lib_" + abi + "_libengine.so.zip"};
  host::log::Info(inner[0]);
  // Start points of the second and third parts. The outer archive covers 0 to 0.33, game code 0.34
  // to 0.67 and the engine 0.67 to 1.
  const float offsets[] = {0.34f, 0.67f};
  for (int i = 0; i < 2; ++i) {
    // Without both libraries the folder cannot be loaded from: the loader is not redirected.
    if (!host::fs::FileExists(inner[i])) {
      so_lib_error_ = fmt::format("{} {} has no {}", kLogTag, fs::path(source).filename().string(),
                                  fs::path(inner[i]).filename().string());
      host::log::Error(*so_lib_error_);
      co_return;
    }
    const float offset = offsets[i];
    co_yield AsyncUnzipFile(inner[i], _target, [report, offset](float p) {
      report(std::min(1.0f, 0.33f * p + offset));
    });
    if (extract_failed_) {
      host::log::Error(fmt::format("{} extraction of {} failed", kLogTag, inner[i]));
      so_lib_error_ = Texts().MobileUpgradeDesc3002;
      co_return;
    }
    // Only the unpacked libraries should stay in the folder, so the archive goes as soon as its
    // extraction has succeeded.
    host::fs::DeleteFile(inner[i]);
  }
  ChangeJavaStartDir(_target, oldPath, Join(Root(), "gamecode"));
}

void AndAppCheck::ChangeJavaStartDir(std::string runtimePatchPath, std::string oldRunPath,
                                     std::string cachePath) {
  host::log::Error(fmt::format("{} runtimePatchPath -- {}", kLogTag, runtimePatchPath));
  host::log::Error(fmt::format("{} cachePath -- {}", kLogTag, cachePath));
  host::log::Error(fmt::format("{} oldRunPath -- {}", kLogTag, oldRunPath));
  // The loader is redirected before anything is deleted, so the old folder is not removed while it
  // is still the configured one.
  const std::string answer = Bootstrap::use_data_dir(runtimePatchPath, "");
  host::log::Error(fmt::format("{} use_data_dir  ---- {}", kLogTag, answer));
  DirectoryTool::DeleteDirectory(cachePath);
  // When the same version is installed again, both paths name one folder, and deleting it would
  // remove the libraries just unpacked. Normalizing makes spellings such as "a/./b" and "a/b"
  // compare equal; it works on the text alone and does not resolve links.
  if (fs::path(oldRunPath).lexically_normal() != fs::path(runtimePatchPath).lexically_normal())
    DirectoryTool::DeleteDirectory(oldRunPath);
}

void AndAppCheck::ResetSoLib() {
  PackageAndroidContext::Instance()->PlatformSDKCall(
      "soLibFinish", {Texts().MobileUpgradeDesc2001, std::string("确定")});
}

void AndAppCheck::ErrorExit(std::string error) {
  // The base gets a copy, because the text is moved into the dialog afterwards.
  AbsAppCheck::ErrorExit(error);
  std::weak_ptr<AbsAppCheck> weak = weak_from_this();
  SystemDialogView::Instance().ShowDialog(std::move(error), [weak] {
    if (auto self = weak.lock()) self->Exit();
  });
}

void AndAppCheck::Exit() { PackageAndroidContext::Instance()->PlatformSDKCall("ExitApp"); }

// ---- app package ----

void AndAppCheck::CheckUpdateApp() {
  // The routine is a static function that takes a shared pointer, so the check stays alive until
  // the routine ends, even if every other owner lets go.
  StartOnLoop(RunCheckUpdateApp(std::static_pointer_cast<AndAppCheck>(shared_from_this())));
}

Routine AndAppCheck::RunCheckUpdateApp(std::shared_ptr<AndAppCheck> self) {
  const std::string url = Require(H().ApkUrl, "ApkUrl")();
  auto check = std::make_shared<ApkUrlCheck>();
  co_yield self->CheckApkUrlValid(check);
  if (!check->valid) co_return;  // its dialog is showing
  if (url.ends_with(".apk") || check->contentType == "application/vnd.android.package-archive" ||
      check->contentType == "application/octet-stream") {
    self->ShowInstallDialog();
  } else {
    self->OpenApkUrl();
  }
}

// Confirming leads through the permission check to the installation, and declining quits the app.
// The callbacks capture nothing and reach the check through AppCheckSingleton, so they do not
// depend on this object.
void AndAppCheck::ShowInstallDialog() {
  SystemDialogView::Instance().ShowDialog(
      Texts().MobileUpgradeDesc4004,
      [] {
        PackageAndroidContext::Instance()->CheckPermission(
            [] { AppCheckSingleton::Instance().AsynInstallApplication(); });
      },
      [] { PackageAndroidContext::Instance()->PlatformSDKCall("ExitApp"); });
}

void AndAppCheck::OnPermission() { AppCheckSingleton::Instance().AsynInstallApplication(); }

// Both answers end in Exit(); confirming opens the address first. The address is copied into the
// callback, so the dialog does not ask the host for it again.
void AndAppCheck::OpenApkUrl() {
  const std::string url = Require(H().ApkUrl, "ApkUrl")();
  std::weak_ptr<AbsAppCheck> weak = weak_from_this();
  SystemDialogView::Instance().ShowDialog(
      Texts().MobileUpgradeDesc4002,
      [weak, url] {
        PackageAndroidContext::Instance()->PlatformSDKCall("startUrl", {url});
        if (auto self = weak.lock()) self->Exit();
      },
      [weak] {
        if (auto self = weak.lock()) self->Exit();
      });
}

void AndAppCheck::StartInstallApp(ProgressAction downLoadProgress) {
  host::log::Info("AndAppCheck StartInstallApp 接收到android的用户权限允许，开始安装apk");
  StartOnLoop(UpdateAppHandle(std::static_pointer_cast<AndAppCheck>(shared_from_this()),
                              std::move(downLoadProgress)));
}

// Goes from name to checksum to download to installer, and stops at the first step that fails.
// Name and checksum are settled before the transfer, so nothing is downloaded that could not be
// stored under the root or has no checksum to compare with.
Routine AndAppCheck::UpdateAppHandle(std::shared_ptr<AndAppCheck> self,
                                     ProgressAction downLoadProgress) {
  const std::string url = Require(H().ApkUrl, "ApkUrl")();
  const auto name = SafeFileNameOfUrl(url);
  if (!name) {
    // Saved under that name, the package would land outside the root.
    const std::string text = FormatLanguage(Texts().MobileUpgradeDesc1003, url);
    host::log::Error(
        fmt::format("{} AndAppCheck UpdateAppHandle: the file name of {} is unsafe", kLogTag, url));
    self->ErrorExit(text);
    co_return;
  }
  const std::string root = Root();
  const std::string file = Join(root, *name);
  host::log::Info("开始下载apk url:" + url + " savePath:" + file);
  self->downLoadName = *name;
  const std::string md5 = Require(H().GetDownLoadFileMd5, "GetDownLoadFileMd5")(*name);
  if (md5.empty()) {
    const std::string text = FormatLanguage(Texts().MobileUpgradeDesc4001, *name);
    host::log::Error(text);
    self->ErrorExit(text);
    co_return;
  }
  // Shared with the DownLoad routine, which reports its result through it. Unless it has become
  // true, the installer is not called.
  auto downloaded = std::make_shared<bool>(false);
  co_yield self->DownLoad(url, root, md5, downLoadProgress, downloaded);
  if (!*downloaded) co_return;
  host::log::Info("开始安装apk url:" + url + " savePath:" + file);
  PackageAndroidContext::Instance()->PlatformSDKCall("installAPK", {file});
}

// Derives the file name exactly as UpdateAppHandle does, so it finds the package saved there. If
// the address gives no usable name, no package was stored under one and there is nothing to
// delete.
void AndAppCheck::ClearStorageSpace() {
  const auto name = SafeFileNameOfUrl(Require(H().ApkUrl, "ApkUrl")());
  if (!name) return;
  const std::string file = Join(Root(), *name);
  if (host::fs::FileExists(file)) host::fs::DeleteFile(file);
}

}  // namespace corvane::update::mobile_upgrade
