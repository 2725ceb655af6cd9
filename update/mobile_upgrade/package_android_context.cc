/*
 * Connects the library to the Java upgrade plug-in and brings its answers back to the main thread.
 * Making the component runs Awake, which binds the zip class and the utility object separately;
 * later calls go through whichever of them was bound. Each call that expects an answer wraps its
 * callback in a listener proxy, whose Invoke turns the Java method into a queued action on
 * CrossThreadKit. Callbacks therefore run only while something pumps that queue.
 */
#include "update/mobile_upgrade/package_android_context.h"

#include <fmt/format.h>

#include "host/android/device_classes.h"
#include "host/engine/game_object.h"
#include "host/log/log.h"
#include "update/mobile_upgrade/cross_thread_kit.h"
#include "update/mobile_upgrade/mobile_upgrade_helper.h"

namespace corvane::update::mobile_upgrade {
namespace {

namespace android = host::android;

// Allocated once and not deleted, so the reference stays usable during static destruction at exit.
host::engine::Ref<PackageAndroidContext>& MInstance() {
  static auto& instance = *new host::engine::Ref<PackageAndroidContext>;
  return instance;
}

void LogUnbound(std::string_view name, const std::exception& e) {
  host::log::Error(fmt::format("{} PackageAndroidContext: Java class {} cannot be bound: {}",
                               kLogTag, name, e.what()));
}

}  // namespace

SDKZipListener::SDKZipListener(std::function<void(std::string)> handle)
    : JavaProxy("com.zelt.ostrel.mobileupgrade.MuZipListener"), mCallBackEvent(std::move(handle)) {}

// Builds the report text on the calling Java thread and queues a copy of the callback with it, so
// the queued action does not depend on this listener still existing. For example, zipProgress with
// 37 becomes "1|37".
android::JavaValue SDKZipListener::Invoke(std::string_view method, const android::JavaArgs& args) {
  std::string report;
  if (method == "zipStart") {
    report = "0";
  } else if (method == "zipSuccess") {
    report = "2";
  } else if (method == "zipFail") {
    report = "-1";
  } else if (method == "zipProgress") {
    // Raised as a Java exception before the argument is read, so nothing is queued for a malformed
    // report.
    if (args.empty()) throw android::JavaException("java.lang.IllegalArgumentException", method);
    report = fmt::format("{}|{}", 1, android::As<std::int32_t>(args[0]));
  } else {
    return JavaProxy::Invoke(method, args);
  }
  // An empty callback is skipped here, after the method name was checked, so an unknown method
  // still reaches the base class.
  if (mCallBackEvent)
    CrossThreadKit::EnqueueThreadHandle(
        [handle = mCallBackEvent, report = std::move(report)] { handle(report); });
  return {};
}

InstallationListener::InstallationListener(std::function<void()> handle)
    : JavaProxy("com.zelt.ostrel.mobileupgrade.MuInstallDialogListener"),
      mCallBackEvent(std::move(handle)) {}

android::JavaValue InstallationListener::Invoke(std::string_view method,
                                                const android::JavaArgs& args) {
  // Only onOk leads to the callback; any other method is left to the base proxy, and the callback
  // stays uncalled.
  if (method != "onOk") return JavaProxy::Invoke(method, args);
  if (mCallBackEvent) CrossThreadKit::EnqueueThreadHandle(mCallBackEvent);
  return {};
}

PackageAndroidContext* PackageAndroidContext::Instance() {
  auto& instance = MInstance();
  // IsAlive rather than a null check, because the component can be destroyed by the engine while
  // this reference still names it.
  if (!instance.IsAlive()) {
    auto* go = host::engine::GameObject::Create(kObjectName);
    host::engine::Object::DontDestroyOnLoad(go);
    instance = go->AddComponent<PackageAndroidContext>();
  }
  return instance.get();
}

void PackageAndroidContext::Clear() {
  auto& instance = MInstance();
  // Destroyed at once rather than later in the frame, so an Instance call right after this makes a
  // new component and binds again.
  if (instance.IsAlive()) host::engine::Object::DestroyImmediate(instance.get());
  instance = nullptr;
}

// Two separate attempts, so that a missing class disables only its own calls. A failure is logged
// here, once per component, and leaves the matching optional empty; it is not retried until a new
// component is made.
void PackageAndroidContext::Awake() {
  try {
    zip_class_.emplace(zipClassPath);
  } catch (const std::exception& e) {
    LogUnbound(zipClassPath, e);
  }
  try {
    const auto object = android::As<android::JavaObjectPtr>(
        android::AndroidJavaClass(utilityPath).CallStatic("getInstance"));
    // A null object is turned into an exception so that it takes the same path as a missing class
    // and utility_instance_ stays empty.
    if (!object) throw android::JavaException("java.lang.NullPointerException", "getInstance");
    utility_instance_.emplace(object);
  } catch (const std::exception& e) {
    LogUnbound(utilityPath, e);
  }
}

android::JavaObjectPtr PackageAndroidContext::CurrentActivity() {
  // Only a non-null activity is kept. After a failure or a null result the next call asks Java
  // again.
  if (curr_activity_) return curr_activity_;
  try {
    curr_activity_ = android::As<android::JavaObjectPtr>(
        android::AndroidJavaClass(android::kActivityHolderClass).GetStatic("currentActivity"));
  } catch (const std::exception& e) {
    host::log::Error(
        fmt::format("{} PackageAndroidContext CurrentActivity: {}", kLogTag, e.what()));
  }
  return curr_activity_;
}

void PackageAndroidContext::UnZipFile(std::int32_t type, std::string zipFileString,
                                      std::string outPathString,
                                      std::function<void(std::string)> callBack) {
  if (!zip_class_) {
    // The extraction cannot start: report its failure the way the Java side would.
    if (callBack)
      CrossThreadKit::EnqueueThreadHandle([callBack = std::move(callBack)] { callBack("-1"); });
    return;
  }
  // The activity may be null here and is passed on as it is. The listener is shared, so it can
  // outlive this call while the Java side still reports to it. Errors that CallStatic raises are
  // not caught and reach the caller.
  zip_class_->CallStatic(
      "UnZipFile", {CurrentActivity(), type, std::move(zipFileString), std::move(outPathString),
                    android::JavaProxyPtr(std::make_shared<SDKZipListener>(std::move(callBack)))});
}

android::JavaValue PackageAndroidContext::PlatformSDKCall(std::string_view functionName,
                                                          android::JavaArgs args) {
  // Unlike UnZipFile, which reports a missing class through its callback, this raises to the
  // caller, because it has a result to return and no callback to use.
  if (!utility_instance_)
    throw host::InvalidOperationException(
        fmt::format("{} PackageAndroidContext: {} is not bound, so {} cannot be called.", kLogTag,
                    utilityPath, functionName));
  return utility_instance_->Call(functionName, std::move(args));
}

// Returns without the answer: callBack runs on a later pump of the queue, and only if Java calls
// onOk. Without the utility the exception from PlatformSDKCall reaches the caller and callBack is
// dropped.
void PackageAndroidContext::CheckPermission(std::function<void()> callBack) {
  PlatformSDKCall(
      "checkPermission",
      {android::JavaProxyPtr(std::make_shared<InstallationListener>(std::move(callBack)))});
}

void PackageAndroidContext::ShowInstallAlertDialog(std::string tile, std::string buttonName,
                                                   std::function<void()> callBack) {
  PlatformSDKCall(
      "showInstallAlertDialog",
      {std::move(tile), std::move(buttonName),
       android::JavaProxyPtr(std::make_shared<InstallationListener>(std::move(callBack)))});
}

}  // namespace corvane::update::mobile_upgrade
