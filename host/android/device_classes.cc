/*
 * Answers Java calls by class and method name, with scripted values and a log of what was asked.
 * Class objects make or hand out the instances, and names they do not know fall through to the
 * base classes, which raise. Settings and logs sit in one DeviceState behind a mutex, which Device
 * uses while calls may run on other threads. An unzip or dialog call logs itself, copies its
 * settings out of that state, and leaves the listener to a Java thread that runs without the lock.
 * MakeDeviceClasses puts the state back before it builds a new set of classes.
 */
#include "host/android/device_classes.h"

#include <fmt/format.h>

#include <mutex>

#include "host/android/monitor_plugin.h"
#include "host/fs/fs.h"
#include "host/log/log.h"
#include "host/zip/zip.h"

namespace corvane::host::android {
namespace {

struct DeviceState {
  std::mutex mutex;
  std::string package_name = "com.corvane.demo";
  int sdk_int = 30;
  std::vector<JavaCall> activity_calls;
  ZipScript zip_script;
  std::vector<JavaCall> zip_calls;
  std::vector<JavaCall> utility_calls;
  bool answer_dialogs = true;
};
// Reached from Java threads: never destroyed.
DeviceState& S() {
  static DeviceState& s = *new DeviceState;
  return s;
}

// Arguments become text at the time of the call, so an Intent changed afterwards still shows in
// the log as it was when passed.
JavaCall Record(std::string_view method, const JavaArgs& args) {
  JavaCall call{std::string(method), {}};
  for (const auto& a : args) call.args.push_back(ToString(a));
  return call;
}

// Turns a missing argument into a Java exception instead of an out-of-range read; the kind of the
// value is checked later by As.
const JavaValue& Arg(const JavaArgs& args, std::size_t i, std::string_view method) {
  if (i >= args.size())
    throw JavaException("java.lang.IllegalArgumentException",
                        fmt::format("{} takes more arguments", method));
  return args[i];
}

// ---- Android classes ----

class UriObject final : public JavaObject {
 public:
  explicit UriObject(std::string text) : JavaObject("android.net.Uri"), text_(std::move(text)) {}
  std::string toString() const override { return text_; }
  JavaValue Call(std::string_view method, const JavaArgs& args) override {
    if (method == "toString") return text_;
    return JavaObject::Call(method, args);
  }

 private:
  std::string text_;
};

class FileObject final : public JavaObject {
 public:
  explicit FileObject(std::string path) : JavaObject("java.io.File"), path_(std::move(path)) {}
  std::string toString() const override { return path_; }
  const std::string& path() const noexcept { return path_; }
  JavaValue Call(std::string_view method, const JavaArgs& args) override {
    if (method == "getPath" || method == "getAbsolutePath" || method == "toString") return path_;
    if (method == "exists") return fs::FileExists(path_) || fs::DirectoryExists(path_);
    return JavaObject::Call(method, args);
  }

 private:
  std::string path_;
};

// A null, or an object that is not a FileObject, raises IllegalArgumentException; a value that is
// no object at all, such as a string, already fails in As with InvalidCastException.
std::string PathOf(const JavaValue& value, std::string_view method) {
  auto file = std::dynamic_pointer_cast<FileObject>(As<JavaObjectPtr>(value));
  if (!file)
    throw JavaException("java.lang.IllegalArgumentException",
                        fmt::format("{} needs a java.io.File", method));
  return file->path();
}

class FileClass final : public JavaClass {
 public:
  FileClass() : JavaClass("java.io.File") {}
  JavaObjectPtr New(const JavaArgs& args) override {
    return std::make_shared<FileObject>(As<std::string>(Arg(args, 0, "File")));
  }
};

constexpr std::int32_t kFlagActivityNewTask = 0x10000000;
constexpr std::int32_t kFlagGrantReadUriPermission = 0x00000001;

class IntentObject final : public JavaObject {
 public:
  explicit IntentObject(std::string action)
      : JavaObject("android.content.Intent"), action_(std::move(action)) {}
  std::string toString() const override {
    std::lock_guard lock(mutex_);
    // The cast keeps a flag in the top bit from printing as a negative number. Both flags above
    // together show as flg=0x10000001.
    return fmt::format("Intent {{ act={} dat={} typ={} flg=0x{:x} }}", action_, data_, type_,
                       static_cast<std::uint32_t>(flags_));
  }
  JavaValue Call(std::string_view method, const JavaArgs& args) override {
    std::unique_lock lock(mutex_);
    if (method == "setFlags") {
      // setFlags replaces what was there, while addFlags below keeps the earlier bits.
      flags_ = As<std::int32_t>(Arg(args, 0, method));
    } else if (method == "addFlags") {
      flags_ |= As<std::int32_t>(Arg(args, 0, method));
    } else if (method == "setDataAndType") {
      const JavaObjectPtr uri = As<JavaObjectPtr>(Arg(args, 0, method));
      // Only the text of the URI is kept, so toString needs no second object.
      data_ = uri ? uri->toString() : "null";
      type_ = As<std::string>(Arg(args, 1, method));
    } else {
      lock.unlock();
      return JavaObject::Call(method, args);
    }
    // Returning the same object lets setters be chained. This needs the object to be owned by a
    // shared_ptr, which IntentClass::New ensures.
    return shared_from_this();
  }

 private:
  mutable std::mutex mutex_;
  std::string action_;
  std::string data_;
  std::string type_;
  std::int32_t flags_ = 0;
};

class IntentClass final : public JavaClass {
 public:
  IntentClass() : JavaClass("android.content.Intent") {}
  JavaValue GetStatic(std::string_view field) override {
    if (field == "ACTION_VIEW") return std::string("android.intent.action.VIEW");
    if (field == "FLAG_ACTIVITY_NEW_TASK") return kFlagActivityNewTask;
    if (field == "FLAG_GRANT_READ_URI_PERMISSION") return kFlagGrantReadUriPermission;
    return JavaClass::GetStatic(field);
  }
  JavaObjectPtr New(const JavaArgs& args) override {
    return std::make_shared<IntentObject>(As<std::string>(Arg(args, 0, "Intent")));
  }
};

class VersionClass final : public JavaClass {
 public:
  VersionClass() : JavaClass("android.os.Build$VERSION") {}
  JavaValue GetStatic(std::string_view field) override {
    if (field == "SDK_INT") {
      // Read anew at each access, so SetSdkInt also affects handles that were made earlier.
      std::lock_guard lock(S().mutex);
      return static_cast<std::int32_t>(S().sdk_int);
    }
    return JavaClass::GetStatic(field);
  }
};

class VersionCodesClass final : public JavaClass {
 public:
  VersionCodesClass() : JavaClass("android.os.Build$VERSION_CODES") {}
  JavaValue GetStatic(std::string_view field) override {
    if (field == "N") return std::int32_t{24};
    return JavaClass::GetStatic(field);
  }
};

class FileProviderClass final : public JavaClass {
 public:
  FileProviderClass() : JavaClass("androidx.core.content.FileProvider") {}
  JavaValue CallStatic(std::string_view method, const JavaArgs& args) override {
    if (method != "getUriForFile") return JavaClass::CallStatic(method, args);
    const std::string authority = As<std::string>(Arg(args, 1, method));
    return JavaObjectPtr(std::make_shared<UriObject>("content://" + authority +
                                                     PathOf(Arg(args, 2, method), method)));
  }
};

class UriClass final : public JavaClass {
 public:
  UriClass() : JavaClass("android.net.Uri") {}
  JavaValue CallStatic(std::string_view method, const JavaArgs& args) override {
    if (method != "fromFile") return JavaClass::CallStatic(method, args);
    return JavaObjectPtr(
        std::make_shared<UriObject>("file://" + PathOf(Arg(args, 0, method), method)));
  }
};

class ActivityObject final : public JavaObject {
 public:
  ActivityObject() : JavaObject("android.app.Activity") {}
  JavaValue Call(std::string_view method, const JavaArgs& args) override {
    // Names other than these three raise before the log is touched, so they leave no entry.
    if (method != "getPackageName" && method != "startActivity" &&
        method != "startActivityForResult")
      return JavaObject::Call(method, args);
    std::lock_guard lock(S().mutex);
    // Record runs under the device lock and may call IntentObject::toString, which takes the
    // intent's own lock. The order is device first, then intent; code holding an intent's lock
    // must not take the device lock.
    S().activity_calls.push_back(Record(method, args));
    if (method == "getPackageName") return S().package_name;
    return {};
  }
};

class ActivityHolderClass final : public JavaClass {
 public:
  ActivityHolderClass() : JavaClass(std::string(kActivityHolderClass)) {}
  JavaValue GetStatic(std::string_view field) override {
    if (field == "currentActivity") return JavaObjectPtr(activity_);
    return JavaClass::GetStatic(field);
  }

 private:
  // Made once per class object, so repeated reads of currentActivity give the same activity.
  std::shared_ptr<ActivityObject> activity_ = std::make_shared<ActivityObject>();
};

// ---- the upgrade plug-in ----

void Report(const JavaProxyPtr& listener, std::string_view method, JavaArgs args = {}) {
  if (listener) listener->Invoke(method, args);
}

// Thrown out of the progress callback to abandon an extraction. It is not a std::exception, so the
// scripted stop stays apart from real errors and is not logged as one.
struct StopExtraction {};

// Runs on a Java thread and reports zipStart, then zipProgress with rising percents, then
// zipSuccess or zipFail. An exception the listener raises from zipStart, zipSuccess or zipFail is
// not caught here and ends in StartThread's handler.
void Extract(std::int32_t type, std::string zip, std::string out, JavaProxyPtr listener,
             ZipScript script) {
  Report(listener, "zipStart");
  // Failing at 0 ends before the archive is opened, so the listener sees zipStart and zipFail with
  // no progress between them.
  if (script.fail_at_percent == 0) return Report(listener, "zipFail");
  // Type 1 names an archive inside the app package's assets; any other type a file in storage.
  const fs::Path source = type == 1 ? fs::PackagedDataPath() / zip : fs::Path(zip);
  // Starts below 0 so that a first progress of 0 percent is reported too.
  int last = -1;
  try {
    zip::ExtractToDirectory(source, out, [&](std::uint64_t done, std::uint64_t total) {
      // An archive with nothing to extract counts as complete, which also avoids dividing by zero.
      // Otherwise the percent is rounded down: 2 of 3 bytes give 66.
      const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
      // Many callbacks can fall within one percent; 10 and 14 of 1000 are both 1, and the listener
      // hears of it once.
      if (percent != last) {
        last = percent;
        Report(listener, "zipProgress", {std::int32_t{percent}});
      }
      // Tested after the report, so the listener still gets the percent that triggers the stop.
      // With a limit of 50 and steps of 48 and 53, it sees 48, 53 and then zipFail.
      if (script.fail_at_percent >= 0 && percent >= script.fail_at_percent) throw StopExtraction{};
    });
  } catch (const StopExtraction&) {
    return Report(listener, "zipFail");
  } catch (const std::exception& e) {
    // An exception the listener raises from zipProgress also arrives here if it is a
    // std::exception, and then counts as a failed extraction.
    log::Warning("MuZipProgressUtil: extraction failed: " + std::string(e.what()));
    return Report(listener, "zipFail");
  }
  Report(listener, "zipSuccess");
}

class ZipUtilityClass final : public JavaClass {
 public:
  ZipUtilityClass() : JavaClass(std::string(kZipUtilityClass)) {}
  JavaValue CallStatic(std::string_view method, const JavaArgs& args) override {
    if (method != "UnZipFile") return JavaClass::CallStatic(method, args);
    // The arguments are converted before the lock and the log, so a malformed call raises to the
    // caller and is not recorded. Argument 0 is logged but not interpreted.
    const auto type = As<std::int32_t>(Arg(args, 1, method));
    std::string zip = As<std::string>(Arg(args, 2, method));
    std::string out = As<std::string>(Arg(args, 3, method));
    JavaProxyPtr listener = As<JavaProxyPtr>(Arg(args, 4, method));
    ZipScript script;
    {
      std::lock_guard lock(S().mutex);
      S().zip_calls.push_back(Record(method, args));
      // Copied at the time of the call; a later SetZipScript does not change an extraction already
      // requested.
      script = S().zip_script;
    }
    // The call is in the log by now, so a test can see it although the listener never hears
    // anything.
    if (script.never_report) return {};
    // The closure owns its copies, since the caller's arguments may be gone before the thread
    // runs.
    JavaRuntime::StartThread([=, zip = std::move(zip), out = std::move(out)] {
      Extract(type, zip, out, listener, script);
    });
    return {};
  }
};

class UtilityObject final : public JavaObject {
 public:
  UtilityObject() : JavaObject(std::string(kUpgradeUtilityClass)) {}
  JavaValue Call(std::string_view method, const JavaArgs& args) override {
    bool answer;
    {
      std::lock_guard lock(S().mutex);
      // Logged before the name is examined, so an unknown method is recorded here and then raises,
      // unlike on the activity.
      S().utility_calls.push_back(Record(method, args));
      answer = S().answer_dialogs;
    }
    if (method == "checkPermission" || method == "showInstallAlertDialog") {
      // The listener is the last argument, however many come before it. With no arguments, index 0
      // makes Arg raise.
      JavaProxyPtr listener =
          As<JavaProxyPtr>(Arg(args, args.empty() ? 0 : args.size() - 1, method));
      // The answer comes from another thread because a real dialog answers later, not inside the
      // call that opened it. When answers are off, the listener just waits.
      if (answer && listener) JavaRuntime::StartThread([listener] { Report(listener, "onOk"); });
      return {};
    }
    if (method == "soLibFinish" || method == "ExitApp" || method == "startUrl" ||
        method == "installAPK")
      return {};
    return JavaObject::Call(method, args);
  }
};

class UtilityClass final : public JavaClass {
 public:
  UtilityClass() : JavaClass(std::string(kUpgradeUtilityClass)) {}
  JavaValue CallStatic(std::string_view method, const JavaArgs& args) override {
    if (method == "getInstance") return JavaObjectPtr(instance_);
    return JavaClass::CallStatic(method, args);
  }

 private:
  std::shared_ptr<UtilityObject> instance_ = std::make_shared<UtilityObject>();
};

}  // namespace

void Device::SetPackageName(std::string name) {
  std::lock_guard lock(S().mutex);
  S().package_name = std::move(name);
}
void Device::SetSdkInt(int sdk_int) {
  std::lock_guard lock(S().mutex);
  S().sdk_int = sdk_int;
}
std::vector<JavaCall> Device::ActivityCalls() {
  std::lock_guard lock(S().mutex);
  // A copy made under the lock, so the caller can walk it while Java threads add further calls.
  return S().activity_calls;
}
void Device::SetZipScript(ZipScript script) {
  std::lock_guard lock(S().mutex);
  S().zip_script = script;
}
std::vector<JavaCall> Device::ZipCalls() {
  std::lock_guard lock(S().mutex);
  return S().zip_calls;
}
std::vector<JavaCall> Device::UtilityCalls() {
  std::lock_guard lock(S().mutex);
  return S().utility_calls;
}
void Device::SetAnswerDialogs(bool answer) {
  std::lock_guard lock(S().mutex);
  S().answer_dialogs = answer;
}

// Runs when the runtime first needs its classes and again after a reset. It overwrites settings
// and clears logs, so script the device after the classes are installed, for instance after
// JavaRuntime::ResetForTest.
std::vector<std::shared_ptr<JavaClass>> detail::MakeDeviceClasses() {
  {
    std::lock_guard lock(S().mutex);
    S().package_name = "com.corvane.demo";
    S().sdk_int = 30;
    S().activity_calls.clear();
    S().zip_script = {};
    S().zip_calls.clear();
    S().utility_calls.clear();
    S().answer_dialogs = true;
  }
  return {std::make_shared<ActivityHolderClass>(),
          std::make_shared<FileClass>(),
          std::make_shared<IntentClass>(),
          std::make_shared<VersionClass>(),
          std::make_shared<VersionCodesClass>(),
          std::make_shared<FileProviderClass>(),
          std::make_shared<UriClass>(),
          std::make_shared<ZipUtilityClass>(),
          std::make_shared<UtilityClass>(),
          detail::MakeMonitorPluginClass()};
}

}  // namespace corvane::host::android
