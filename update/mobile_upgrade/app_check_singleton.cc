#include "update/mobile_upgrade/app_check_singleton.h"

#include <algorithm>

#include "update/mobile_upgrade/language_config.h"
#include "update/mobile_upgrade/util.h"

namespace corvane::update::mobile_upgrade {

AppCheckSingleton& AppCheckSingleton::Instance() {
  static AppCheckSingleton& instance = *new AppCheckSingleton;
  return instance;
}

void AppCheckSingleton::UpdateProgress(float data) {
  Util::SendMessage(std::string(NotiConst::BOOT_PROGRESS), std::min(data, 1.0f));
}

void AppCheckSingleton::LoadProgress(int cur, int all) {
  // A total of 0 (nothing known yet) reports no progress instead of infinity or NaN.
  const float progress = all == 0 ? 0.0f : static_cast<float>(cur) / static_cast<float>(all);
  Util::SendMessage(std::string(NotiConst::BOOT_PROGRESS), progress);
}

void AppCheckSingleton::UnzipNotify() {
  Util::SendMessage(std::string(NotiConst::LOADING_TIPS),
                    LanguageConfig::Instance().MobileUpgradeDesc5003);
}

}  // namespace corvane::update::mobile_upgrade
