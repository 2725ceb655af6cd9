// The mobile-upgrade library's update actions, the same on every platform: apply a patch,
// download and swap the native-library package, extract the resource archive packaged with the
// app, download the full resource pack, and probe the app-package address. Each action is a
// step-wise routine on the library's loop object: download through the host, extract through the
// platform, report progress and tips to the host, and call the caller's finish callback. Every
// failure ends its action through ErrorExit (no callback follows), except a failed extraction
// of the packaged archive, which calls the caller's no-source callback instead. Platform members
// derive from AbsAppCheck (AndAppCheck, IosAppCheck); AppCheckSington holds the platform's one.
// An app check is made with std::make_shared (its routines and callbacks keep it alive).
// Threading: main thread; the host's download reports may come from any thread (they are queued
// on the cross-thread queue) and the zip worker shares only atomic flags.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/tasks/routine.h"
#include "update/mobile_upgrade/mobile_upgrade_helper.h"

namespace corvane::update::mobile_upgrade {

using FloatAction = std::function<void(float)>;
using ProgressAction = std::function<void(int current, int total)>;
using TextAction = std::function<void(std::string)>;
using Action = std::function<void()>;

// What the upgrade check calls of the platform's app check.
class IAppCheck {
 public:
  virtual ~IAppCheck() = default;
  virtual bool ExtractABFromPackZip(FloatAction progress, TextAction OnExtraEnd,
                                    Action noSourceFile) = 0;
  virtual bool UpdatePatch(std::string resUrl, ProgressAction downLoadProgress, FloatAction UNZ,
                           TextAction finish) = 0;
  virtual bool UpdateSoLib(std::string resUrl, ProgressAction downLoadProgress, FloatAction UNZ,
                           Action finish) = 0;
  virtual void ResetSoLib() = 0;
  virtual void DownLoadPackABZipFile(ProgressAction downLoadProgress, Action finish,
                                     FloatAction unz) = 0;
  virtual void CheckUpdateApp() = 0;
  virtual void ClearStorageSpace() = 0;
  virtual void StartInstallApp(ProgressAction downLoadProgress) = 0;
};

// What the probe of the app-package address found.
struct ApkUrlCheck {
  bool valid = false;
  std::string contentType;
};

class AbsAppCheck : public IAppCheck, public std::enable_shared_from_this<AbsAppCheck> {
 public:
  // Refuses with MobileUpgradeDesc1001 (and false) unless the target build is newer than the
  // installed one; otherwise downloads "patch_<gm build>_<res build>.zip" from `resUrl` followed
  // directly by that name into the root and extracts it into the AB folder, then finish(file).
  bool UpdatePatch(std::string resUrl, ProgressAction downLoadProgress, FloatAction UNZ,
                   TextAction finish) override;
  // Downloads "SoLib_<gm major>_<gm minor>.zip" from `resUrl` followed directly by that name
  // into root/"temp", swaps the libraries (UnzipSoLibHandle), deletes "temp", then finish().
  bool UpdateSoLib(std::string resUrl, ProgressAction downLoadProgress, FloatAction UNZ,
                   Action finish) override;
  // Empties the AB folder and extracts ExtractABPath()/"version_<pack>.zip" into it, then
  // OnExtraEnd(archive); a failure the platform reports calls noSourceFile instead.
  bool ExtractABFromPackZip(FloatAction progress, TextAction OnExtraEnd,
                            Action noSourceFile) override;
  // Stops an earlier full-pack download, then downloads CdnRootPath()/"FirstSourcePack/"
  // "version_<gm build>.zip" into the root, extracts it into the emptied AB folder, deletes it
  // and calls finish().
  void DownLoadPackABZipFile(ProgressAction downLoadProgress, Action finish,
                             FloatAction unz) override;
  void ResetSoLib() override {}
  void ClearStorageSpace() override {}

  // The platform's extraction report of a failure: stops the packaged-archive extraction and
  // calls its no-source callback; on the other roads the running extraction ends failed and its
  // action reaches ErrorExit.
  void OnUnZipFail();
  void StopDownLoadHandle();

  // The base error exit: the error line "更新出错：" + error.
  virtual void ErrorExit(std::string error);
  virtual void Exit() = 0;

  // The routines of the packaged-archive extraction and of the full-pack download, while running.
  bool ExtractingPackAssets() const { return unZipPackAssetsHandle.IsRunning(); }
  bool DownloadingPack() const { return downloadHandle.IsRunning(); }

  // The speed figure of the loading tip: megabytes a second rounded half to even to one decimal
  // when that is at least 0.8, else kilobytes a second ("KB/s" in place of the text's "MB/s").
  static std::string DownloadSpeedTip(float bytes_per_second);
  // The file name `url` ends in, percent-decoded; nothing when that name would leave its folder
  // (empty, ".", "..", a separator or a NUL byte).
  static std::optional<std::string> SafeFileNameOfUrl(std::string_view url);

  // Extracts `source` into `_target`, reporting progress; sets extract_failed_ when it fails.
  virtual host::tasks::Routine doExtract(std::string source, std::string _target,
                                         FloatAction progress) = 0;
  // The native-library swap; sets so_lib_error_ when it fails. The base version only reports
  // progress (platforms without a library swap).
  virtual host::tasks::Routine UnzipSoLibHandle(std::string source, std::string oldPath,
                                                std::string _target, FloatAction progress);
  // Extracts a file on disk with the zip library on a worker thread; sets extract_failed_ when
  // it fails.
  virtual host::tasks::Routine AsyncUnzipFile(std::string patchFile, std::string targetPath,
                                              FloatAction unz);

  // Set by an extraction that failed; cleared when one starts.
  bool ExtractFailed() const noexcept { return extract_failed_; }

 protected:
  AbsAppCheck() = default;

  // The common download step: ends with *downloaded set when the host reported the file, unset
  // after a failure (which has gone through ErrorExit).
  host::tasks::Routine DownLoad(std::string url, std::string savePath, std::string md5,
                                ProgressAction downLoadProgress, std::shared_ptr<bool> downloaded);
  void UpdateDownloadProgress(const ProgressAction& downLoadProgress);
  // Probes ApkUrl() (redirects followed, 3 s) off the main thread; an address that cannot be
  // reached shows MobileUpgradeDesc4003 with OK calling Exit().
  host::tasks::Routine CheckApkUrlValid(std::shared_ptr<ApkUrlCheck> result);

  // Deletes and re-creates the AB folder, then UnAssetsFromZipFile.
  host::tasks::Routine UnZipPackAssets(std::string patchFile, FloatAction unz, TextAction finish);
  // doExtract into the AB folder; then finish(patchFile), or ErrorExit when it failed.
  host::tasks::Routine UnAssetsFromZipFile(std::string patchFile, FloatAction unz,
                                           TextAction finish);
  // Starts the zip worker; `finishCall` runs on the worker after a whole extraction.
  void UnzipFile(std::string patchFile, std::string unzPath, Action finishCall);

  // Starts `routine` on the library's loop object.
  static host::tasks::RoutineHandle StartOnLoop(host::tasks::Routine routine);
  // ErrorExit with the extraction failure text, after an error line naming the file.
  void ExtractionFailed(std::string_view file);

  Action unzipfail;
  host::tasks::RoutineHandle unZipPackAssetsHandle;
  host::tasks::RoutineHandle downloadHandle;
  // Set by the zip worker when its extraction has ended; zip_failed_ tells how. Shared with it.
  std::shared_ptr<std::atomic<bool>> patchFinish = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> zip_failed_ = std::make_shared<std::atomic<bool>>(false);
  std::string downLoadName;
  bool extract_failed_ = false;
  // Why the last native-library swap failed.
  std::optional<std::string> so_lib_error_;

 private:
  struct DownloadWait;
  static host::tasks::Routine RunPatch(std::shared_ptr<AbsAppCheck> self, std::string url,
                                       std::string root, std::string patchFile, std::string md5,
                                       ProgressAction downLoadProgress, FloatAction UNZ,
                                       TextAction finish);
  static host::tasks::Routine RunSoLib(std::shared_ptr<AbsAppCheck> self, std::string url,
                                       std::string name, std::string target,
                                       ProgressAction downLoadProgress, FloatAction UNZ,
                                       Action finish);
  static host::tasks::Routine RunPackAssets(std::shared_ptr<AbsAppCheck> self, std::string archive,
                                            FloatAction progress, TextAction OnExtraEnd);
  static host::tasks::Routine RunFullPack(std::shared_ptr<AbsAppCheck> self,
                                          ProgressAction downLoadProgress, Action finish,
                                          FloatAction unz);
  void DownLoadResFail(DownLoadException exception, std::string supply,
                       std::shared_ptr<DownloadWait> wait);
};

// The process-wide app check of the platform: an AndAppCheck on Android, an IosAppCheck on iOS,
// none elsewhere.
class AppCheckSington {
 public:
  static AppCheckSington& Instance();
  std::shared_ptr<AbsAppCheck> AppCheck;
  // A fresh holder with the platform's app check.
  static void ResetForTest();

 private:
  AppCheckSington();
};

}  // namespace corvane::update::mobile_upgrade
