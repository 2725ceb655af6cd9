// The library's Android side: the app's upgrade plug-in reached through Java interop (the zip
// utility by a static call on its class, the general utility by instance calls on the object
// its "getInstance" returns), the listener proxies through which the Java side reports back,
// and the engine's current activity. Java reports arrive on Java threads and are queued on the
// cross-thread queue, so callbacks run on the main thread.
// Threading: main thread, except the listeners' Invoke (any thread; it only queues).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/android/java.h"
#include "host/engine/component.h"

namespace corvane::update::mobile_upgrade {

// Proxy of "com.zelt.ostrel.mobileupgrade.MuZipListener": zipStart, zipProgress(percent),
// zipSuccess and zipFail reach the callback as "0", "1|<percent>", "2" and "-1".
class SDKZipListener final : public host::android::JavaProxy {
 public:
  explicit SDKZipListener(std::function<void(std::string)> handle);
  host::android::JavaValue Invoke(std::string_view method,
                                  const host::android::JavaArgs& args) override;

 private:
  std::function<void(std::string)> mCallBackEvent;
};

// Proxy of "com.zelt.ostrel.mobileupgrade.MuInstallDialogListener": onOk reaches the callback.
class InstallationListener final : public host::android::JavaProxy {
 public:
  explicit InstallationListener(std::function<void()> handle);
  host::android::JavaValue Invoke(std::string_view method,
                                  const host::android::JavaArgs& args) override;

 private:
  std::function<void()> mCallBackEvent;
};

class PackageAndroidContext : public host::engine::ComponentOf<PackageAndroidContext> {
 public:
  static constexpr const char* kObjectName = "[ PackageAndroidContext ]";
  static constexpr const char* zipClassPath = "com.zelt.ostrel.mobileupgrade.MuZipProgressUtil";
  static constexpr const char* utilityPath = "com.zelt.ostrel.mobileupgrade.MuUtility";

  // The live component, made (on a new object kept across scene loads) when there is none;
  // making it binds the Java classes.
  static PackageAndroidContext* Instance();
  // Destroys the component when it exists.
  static void Clear();

  // The engine's current activity, read once it can be; an error line and null when it cannot.
  host::android::JavaObjectPtr CurrentActivity();
  // Asks the zip utility to extract `zipFileString` (type 1: inside the app package; 2: a file in
  // storage) into `outPathString`; the reports reach `callBack` on the main thread. Without the
  // zip utility the failure "-1" is queued at once.
  void UnZipFile(std::int32_t type, std::string zipFileString, std::string outPathString,
                 std::function<void(std::string)> callBack);
  // Calls the utility's method; InvalidOperationException without the utility. Errors the Java
  // side raises reach the caller.
  host::android::JavaValue PlatformSDKCall(std::string_view functionName,
                                           host::android::JavaArgs args = {});
  void CheckPermission(std::function<void()> callBack);
  void ShowInstallAlertDialog(std::string tile, std::string buttonName,
                              std::function<void()> callBack);

  bool HasZipClass() const noexcept { return zip_class_.has_value(); }
  bool HasUtility() const noexcept { return utility_instance_.has_value(); }

 protected:
  void Awake() override;

 private:
  std::optional<host::android::AndroidJavaClass> zip_class_;
  std::optional<host::android::AndroidJavaObject> utility_instance_;
  host::android::JavaObjectPtr curr_activity_;
};

}  // namespace corvane::update::mobile_upgrade
