// The iOS app check: resource archives are extracted by the iOS native side, whose reports come
// back as "onUnZip" messages (IOSCall); a new app package means the store page, opened by the
// native side; the app quits through it. No native-library swap (the base progress-only one) and
// no package installation. Malformed extraction reports are only logged.
// Threading: main thread.
#pragma once

#include <string>

#include "update/mobile_upgrade/abs_app_check.h"

namespace corvane::update::mobile_upgrade {

class IosAppCheck : public AbsAppCheck {
 public:
  IosAppCheck() = default;

  // An extraction report: "<UnZipEnum name or number>[|<percent>]".
  void IOSCall(std::string call);

  // The system dialog with OK calling Exit(); no error line.
  void ErrorExit(std::string error) override;
  void Exit() override;
  // The native side's tip with its button, then the store address ApkUrl().
  void CheckUpdateApp() override;
  void StartInstallApp(ProgressAction) override {}

  host::tasks::Routine doExtract(std::string source, std::string _target,
                                 FloatAction progress) override;

  bool extractFinish() const noexcept { return extractFinish_; }
  float extractProgress() const noexcept { return extractProgress_; }

 private:
  bool extractFinish_ = false;
  float extractProgress_ = 0;
};

}  // namespace corvane::update::mobile_upgrade
