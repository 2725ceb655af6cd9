// Installs an app package through Android intents: a file URI and a new task below Android 7, a
// content URI of the app's file provider ("<package>.fileprovider") with read permission and
// request code 10002 from Android 7 on.
// Threading: main thread.
#pragma once

#include <string>

namespace corvane::update::mobile_upgrade {

class ApkInstallationKit {
 public:
  static constexpr int CODE_INSTALLATION_APK_RESULT = 10002;
  static ApkInstallationKit& Instance();

  // True once the install activity was started; an error line with its message and false when
  // any Java step fails.
  bool InstallAPK(const std::string& apkPath);

 private:
  ApkInstallationKit() = default;
};

}  // namespace corvane::update::mobile_upgrade
