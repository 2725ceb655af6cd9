// The upgrade check's holder (the check itself comes with the app checks) and the message
// helpers the update actions call to report progress and tips to the host.
// Threading: any thread (messages are queued for the main thread).
#pragma once

namespace corvane::update::mobile_upgrade {

class AppCheckSingleton {
 public:
  static AppCheckSingleton& Instance();

  // "BootProgress" with min(data, 1).
  void UpdateProgress(float data);
  // "BootProgress" with cur / all; 0 when `all` is 0.
  void LoadProgress(int cur, int all);
  // "LOADING_TIPS" with the extraction tip (MobileUpgradeDesc5003).
  void UnzipNotify();

 private:
  AppCheckSingleton() = default;
};

}  // namespace corvane::update::mobile_upgrade
