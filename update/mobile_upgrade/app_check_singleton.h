// The upgrade check: asks the version comparer for the app state, runs the update action the
// state calls for on the platform's app check, and after each finishing action checks again,
// until the app may start (StartGame) or a platform step (new app package, new native-library
// package) takes over. Also the message helpers the update actions report progress and tips
// with.
// Threading: the check and its callbacks on the main thread; the message helpers on any thread
// (messages are queued for the main thread).
#pragma once

#include <string>

#include "host/tasks/routine.h"

namespace corvane::update::mobile_upgrade {

class AppCheckSingleton {
 public:
  static AppCheckSingleton& Instance();

  // The check as a step-wise routine (the caller starts it on the loop object).
  host::tasks::Routine CheckUpdate();

  // What the actions call when they finish; where the state decides what follows, a new check
  // is started on the loop object.
  void EmptyResDownloadFinish();
  void ExtractABResFinish(std::string patchFile);
  void ExtractABResFail();
  void DownLoadPackResFinish();
  void PatchFinish(std::string patchFile);
  void SolibFinish();
  // The process-wide app check's StartInstallApp, reporting with LoadProgress.
  void AsynInstallApplication();

  // "BootProgress" with min(data, 1).
  void UpdateProgress(float data);
  // "BootProgress" with cur / all; 0 when `all` is 0.
  void LoadProgress(int cur, int all);
  // "LOADING_TIPS" with the extraction tip (MobileUpgradeDesc5003).
  void UnzipNotify();

 private:
  AppCheckSingleton() = default;
  static void CheckAgain();
};

}  // namespace corvane::update::mobile_upgrade
