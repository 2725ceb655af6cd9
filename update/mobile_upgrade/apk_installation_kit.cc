/*
 * Starts Android's package installer by calling Java classes by name. InstallAPK first collects
 * the current activity, the file and the platform constants, then finds a file provider class, and
 * finally fills one intent in one of two ways, depending on the device's SDK level. A Java
 * exception at any step but the first provider lookup ends in the outer catch, which turns it into
 * a log line and false.
 */
#include "update/mobile_upgrade/apk_installation_kit.h"

#include <fmt/format.h>

#include <optional>

#include "host/android/device_classes.h"
#include "host/android/java.h"
#include "host/log/log.h"

namespace corvane::update::mobile_upgrade {
namespace {

namespace android = host::android;

constexpr const char* kPackageArchive = "application/vnd.android.package-archive";

}  // namespace

// Allocated once and not destroyed, so no destructor runs at process exit while other code may
// still use it.
ApkInstallationKit& ApkInstallationKit::Instance() {
  static ApkInstallationKit& instance = *new ApkInstallationKit;
  return instance;
}

bool ApkInstallationKit::InstallAPK(const std::string& apkPath) {
  try {
    android::AndroidJavaObject activity(android::As<android::JavaObjectPtr>(
        android::AndroidJavaClass(android::kActivityHolderClass).GetStatic("currentActivity")));
    android::AndroidJavaObject file("java.io.File", {apkPath});
    android::AndroidJavaClass intent_class("android.content.Intent");
    const android::JavaValue action_view = intent_class.GetStatic("ACTION_VIEW");
    const android::JavaValue new_task = intent_class.GetStatic("FLAG_ACTIVITY_NEW_TASK");
    // The dollar sign is Java's binary name for a nested class; a dot would not be found when
    // looking the class up by name.
    android::AndroidJavaClass version("android.os.Build$VERSION");
    const auto sdk = android::As<std::int32_t>(version.GetStatic("SDK_INT"));
    const auto n = android::As<std::int32_t>(
        android::AndroidJavaClass("android.os.Build$VERSION_CODES").GetStatic("N"));
    android::AndroidJavaObject intent("android.content.Intent", {action_view});

    // Optional because the wrapper is built inside the inner try, in one of two ways, and used
    // after it.
    std::optional<android::AndroidJavaClass> provider;
    try {
      provider.emplace("android.support.v4.content.FileProvider");
    } catch (const android::JavaException&) {
      host::log::Info(
          "ApkInstallationKit.InstallAPK android.support.v4.content.FileProvider "
          "获取失败，尝试获取androidx.core.content.FileProvider");
      // Apps built with AndroidX carry the provider under this name. If this lookup throws as
      // well, the outer catch ends the install.
      provider.emplace("androidx.core.content.FileProvider");
    }
    host::log::Info(
        fmt::format("ApkInstallationKit.InstallAPK SDK_INT {} CODE_N:{} FileProvider: {} "
                    "RawClass:{}",
                    sdk, n, provider->name(), provider->name()));

    if (sdk < n) {
      intent.Call("setFlags", {new_task});
      const android::JavaValue uri =
          android::AndroidJavaClass("android.net.Uri").CallStatic("fromFile", {file.object()});
      // Address and type are set in one call because Android's separate setters each clear the
      // other's value.
      intent.Call("setDataAndType", {uri, kPackageArchive});
      activity.Call("startActivity", {intent.object()});
    } else {
      // Must equal the authority declared for the provider in the app's manifest. A package
      // "com.a.b" gives "com.a.b.fileprovider".
      const std::string authority =
          android::As<std::string>(activity.Call("getPackageName")) + ".fileprovider";
      const android::JavaValue uri =
          provider->CallStatic("getUriForFile", {activity.object(), authority, file.object()});
      // The installer is another app and cannot read the content URI without this grant.
      intent.Call("addFlags", {intent_class.GetStatic("FLAG_GRANT_READ_URI_PERMISSION")});
      intent.Call("setDataAndType", {uri, kPackageArchive});
      activity.Call("startActivityForResult",
                    {intent.object(), std::int32_t{CODE_INSTALLATION_APK_RESULT}});
    }
    return true;
  } catch (const std::exception& e) {
    host::log::Error(e.what());
    return false;
  }
}

}  // namespace corvane::update::mobile_upgrade
