// The Android app check: every archive is extracted by the app's Java zip utility, whose
// reports come back through the cross-thread queue (AndroidCall); a native-library package is
// unpacked into a new folder and the app's native loader library is pointed at it; a new app
// package is offered through dialogs, downloaded and handed to the Java side to install; the app
// quits through the Java side.
// Threading: main thread.
#pragma once

#include <cstdint>
#include <string>

#include "update/mobile_upgrade/abs_app_check.h"

namespace corvane::update::mobile_upgrade {

// The first field of a Java extraction report.
enum class UnZipEnum : std::int32_t { Fail = -1, Start = 0, Progress = 1, Finish = 2 };

class AndAppCheck : public AbsAppCheck {
 public:
  // Where the Java zip utility finds the archive (its `type` argument).
  enum class UnZipAssetsType : std::int32_t { InApk = 1, PersistentPath = 2 };
  static constexpr std::int32_t OutFile = 2;

  AndAppCheck() = default;

  // A Java extraction report: "<UnZipEnum name or number>[|<percent>]". A first field that is
  // neither raises ArgumentException; a progress report without its percent ends the update
  // through ErrorExit(MobileUpgradeDesc3001).
  void AndroidCall(std::string call);
  // Points the loader library at `runtimePatchPath`, then deletes `cachePath` and, unless it is
  // the new folder, `oldRunPath`.
  void ChangeJavaStartDir(std::string runtimePatchPath, std::string oldRunPath,
                          std::string cachePath);

  // The Java utility's restart prompt ("soLibFinish").
  void ResetSoLib() override;
  // The error line, then the system dialog with OK calling Exit().
  void ErrorExit(std::string error) override;
  // The Java utility's "ExitApp".
  void Exit() override;
  // Probes ApkUrl(): an app package (".apk" address, or an installable content type) goes to
  // the install dialog, anything else to the open-URL dialog.
  void CheckUpdateApp() override;
  void StartInstallApp(ProgressAction downLoadProgress) override;
  // Deletes the downloaded app package from the root, when it is there.
  void ClearStorageSpace() override;

  void ShowInstallDialog();
  void OpenApkUrl();
  void OnPermission();

  host::tasks::Routine doExtract(std::string source, std::string _target,
                                 FloatAction progress) override;
  host::tasks::Routine AsyncUnzipFile(std::string patchFile, std::string targetPath,
                                      FloatAction unz) override;
  host::tasks::Routine UnzipSoLibHandle(std::string source, std::string oldPath,
                                        std::string _target, FloatAction progress) override;

  bool extractFinish() const noexcept { return extractFinish_; }
  float extractProgress() const noexcept { return extractProgress_; }

 private:
  static host::tasks::Routine RunCheckUpdateApp(std::shared_ptr<AndAppCheck> self);
  static host::tasks::Routine UpdateAppHandle(std::shared_ptr<AndAppCheck> self,
                                              ProgressAction downLoadProgress);
  // Starts the Java extraction and waits for its end, reporting progress every `interval`.
  host::tasks::Routine JavaExtract(std::string source, std::string target, std::int32_t type,
                                   double interval, FloatAction progress, std::string note);
  TextAction Reports();

  bool extractFinish_ = false;
  float extractProgress_ = 0;
};

}  // namespace corvane::update::mobile_upgrade
