// The Java classes of the device that the system calls, as small fakes registered by default:
// the engine's activity holder with its current activity, the Android classes used to install a
// package (File, Intent, Build$VERSION, Build$VERSION_CODES, the androidx FileProvider, Uri), the
// app's connectivity monitor plug-in (monitor_plugin.h), and the app's upgrade plug-in (the zip
// utility, which extracts with libzip on a Java thread and reports to its listener, and the general
// utility, which records every call). Tests script what the device does and read back what it was
// asked through `Device`. Threading: thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/android/java.h"

namespace corvane::host::android {

// The engine's Java class whose static field "currentActivity" holds the running activity.
inline constexpr std::string_view kActivityHolderClass = "com.corvane.player.PlayerActivity";
inline constexpr std::string_view kZipUtilityClass =
    "com.zelt.ostrel.mobileupgrade.MuZipProgressUtil";
inline constexpr std::string_view kUpgradeUtilityClass = "com.zelt.ostrel.mobileupgrade.MuUtility";

// One call the device received: the method and its arguments as ToString shows them.
struct JavaCall {
  std::string method;
  std::vector<std::string> args;
  friend bool operator==(const JavaCall&, const JavaCall&) = default;
};

struct ZipScript {
  // The extraction stops and reports zipFail once its progress reaches this percent; -1 never.
  int fail_at_percent = -1;
  // The utility takes the call and never extracts or reports.
  bool never_report = false;
};

class Device {
 public:
  // The package name the activity reports; "com.corvane.demo" until set.
  static void SetPackageName(std::string name);
  // Build$VERSION.SDK_INT; 30 until set.
  static void SetSdkInt(int sdk_int);
  // Calls on the current activity (startActivity, startActivityForResult, getPackageName).
  static std::vector<JavaCall> ActivityCalls();

  static void SetZipScript(ZipScript script);
  // Calls of the zip utility's UnZipFile, with their five arguments.
  static std::vector<JavaCall> ZipCalls();
  // Every call on the upgrade utility's instance, in order.
  static std::vector<JavaCall> UtilityCalls();
  // Whether checkPermission and showInstallAlertDialog answer onOk (from a Java thread); true
  // until set.
  static void SetAnswerDialogs(bool answer);
};

namespace detail {
// The default classes, fresh; JavaRuntime registers them.
std::vector<std::shared_ptr<JavaClass>> MakeDeviceClasses();
}  // namespace detail

}  // namespace corvane::host::android
