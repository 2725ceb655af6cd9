/*
 * Keeps the registry of Java classes by name and the threads that play the Java side. Each
 * registry access first makes sure the default classes are installed, and the AndroidJava handles
 * look a class up once and then call it directly. Registry and threads have separate locks, and
 * neither is held while a class or a thread body runs its own code. ResetForTest ends the threads
 * before it swaps the classes, so old threads do not meet the new set.
 */
#include "host/android/java.h"

#include <fmt/format.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "host/android/device_classes.h"
#include "host/log/log.h"

namespace corvane::host::android {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<JavaClass>, std::less<>> classes;
  bool installed = false;
};

// Reached from Java threads: never destroyed.
Registry& R() {
  static Registry& r = *new Registry;
  return r;
}

// `running` counts bodies that have not ended, while `threads` keeps the handles of ended ones
// too, until ResetForTest joins them.
struct Threads {
  std::mutex mutex;
  std::condition_variable idle;
  std::vector<std::thread> threads;
  int running = 0;
};
Threads& T() {
  static Threads& t = *new Threads;
  return t;
}

void EnsureInstalled() {
  // The default classes are built outside the lock: their constructors may look classes up.
  {
    std::lock_guard lock(R().mutex);
    if (R().installed) return;
    // Set before the classes are built, so a constructor that looks a class up returns from the
    // nested call instead of building the set again.
    R().installed = true;
  }
  for (auto& c : detail::MakeDeviceClasses()) {
    std::lock_guard lock(R().mutex);
    // Leaves a class already registered under that name in place.
    R().classes.try_emplace(c->name(), std::move(c));
  }
}

}  // namespace

JavaException::JavaException(std::string java_class, std::string_view message)
    : Exception(message.empty() ? java_class : java_class + ": " + std::string(message)),
      java_class_(std::move(java_class)) {}

std::string ToString(const JavaValue& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int32_t i) const { return std::to_string(i); }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(float f) const { return fmt::format("{}", f); }
    std::string operator()(double d) const { return fmt::format("{}", d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const JavaObjectPtr& o) const { return o ? o->toString() : "null"; }
    std::string operator()(const JavaProxyPtr& p) const { return p ? p->javaInterface() : "null"; }
  };
  return std::visit(Visitor{}, value);
}

void ThrowNoSuchMethod(std::string_view owner, std::string_view method) {
  throw JavaException("java.lang.NoSuchMethodError", fmt::format("{}.{}", owner, method));
}
void ThrowNoSuchField(std::string_view owner, std::string_view field) {
  throw JavaException("java.lang.NoSuchFieldError", fmt::format("{}.{}", owner, field));
}

JavaValue JavaObject::Call(std::string_view method, const JavaArgs&) {
  ThrowNoSuchMethod(class_name_, method);
}
JavaValue JavaObject::Get(std::string_view field) { ThrowNoSuchField(class_name_, field); }

JavaValue JavaClass::CallStatic(std::string_view method, const JavaArgs&) {
  ThrowNoSuchMethod(name_, method);
}
JavaValue JavaClass::GetStatic(std::string_view field) { ThrowNoSuchField(name_, field); }
// "<init>" is the JVM's own name for a constructor.
JavaObjectPtr JavaClass::New(const JavaArgs&) { ThrowNoSuchMethod(name_, "<init>"); }

JavaValue JavaProxy::Invoke(std::string_view method, const JavaArgs&) {
  ThrowNoSuchMethod(java_interface_, method);
}

void JavaRuntime::RegisterClass(std::shared_ptr<JavaClass> java_class) {
  if (!java_class) throw ArgumentNullException("java_class");
  EnsureInstalled();
  std::lock_guard lock(R().mutex);
  R().classes.insert_or_assign(java_class->name(), std::move(java_class));
}

void JavaRuntime::UnregisterClass(std::string_view name) {
  // Installing first matters: otherwise the next lookup would install the defaults and bring the
  // removed class back.
  EnsureInstalled();
  std::lock_guard lock(R().mutex);
  if (auto it = R().classes.find(name); it != R().classes.end()) R().classes.erase(it);
}

std::shared_ptr<JavaClass> JavaRuntime::FindClass(std::string_view name) {
  EnsureInstalled();
  std::lock_guard lock(R().mutex);
  auto it = R().classes.find(name);
  // The returned pointer shares ownership, so the class outlives its removal or replacement for
  // whoever holds it.
  return it == R().classes.end() ? nullptr : it->second;
}

void JavaRuntime::StartThread(std::function<void()> body) {
  std::lock_guard lock(T().mutex);
  // Counted before the thread exists, so WaitForThreads cannot see zero between the start and the
  // body's first step.
  ++T().running;
  T().threads.emplace_back([body = std::move(body)] {
    try {
      body();
    } catch (const std::exception& e) {
      log::Error("Java thread ended with an error: " + std::string(e.what()));
    } catch (...) {
      log::Error("Java thread ended with an unknown error.");
    }
    // Taken after the body has ended, so the body itself may start further threads.
    std::lock_guard lock(T().mutex);
    if (--T().running == 0) T().idle.notify_all();
  });
}

bool JavaRuntime::WaitForThreads(std::chrono::milliseconds timeout) {
  std::unique_lock lock(T().mutex);
  // The count is tested before waiting, so this returns at once when nothing runs. Threads started
  // during the wait are waited for as well.
  return T().idle.wait_for(lock, timeout, [] { return T().running == 0; });
}

void JavaRuntime::ResetForTest() {
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(T().mutex);
      // The handles are taken out under the lock but joined without it, since an ending thread
      // needs the same lock to lower the count.
      threads.swap(T().threads);
    }
    if (threads.empty()) break;
    for (auto& t : threads) t.join();  // a joined thread may have started another
  }
  std::map<std::string, std::shared_ptr<JavaClass>, std::less<>> old;
  {
    std::lock_guard lock(R().mutex);
    old.swap(R().classes);
    // Makes the call below build a fresh set, which also resets the device's settings and logs.
    R().installed = false;
  }
  old.clear();  // outside the lock: a class's destructor may look classes up
  EnsureInstalled();
}

AndroidJavaClass::AndroidJavaClass(std::string_view name) : class_(JavaRuntime::FindClass(name)) {
  if (!class_) throw JavaException("java.lang.ClassNotFoundException", name);
}

AndroidJavaObject::AndroidJavaObject(std::string_view class_name, JavaArgs args) {
  auto java_class = JavaRuntime::FindClass(class_name);
  if (!java_class) throw JavaException("java.lang.ClassNotFoundException", class_name);
  // A constructor that returns null is reported like a missing one, so a finished handle holds an
  // object.
  object_ = java_class->New(args);
  if (!object_) ThrowNoSuchMethod(class_name, "<init>");
}

AndroidJavaObject::AndroidJavaObject(JavaObjectPtr object) : object_(std::move(object)) {
  if (!object_) throw ArgumentNullException("object");
}

}  // namespace corvane::host::android
