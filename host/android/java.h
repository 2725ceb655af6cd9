// Java interop on Android, as the engine offers it: classes found by name, static and instance
// calls, static fields, objects made by constructors, and interface proxies (a Java interface
// implemented by our object, called by the Java side, often on a thread of its own). Here the
// Java side is a registry of small C++ objects registered under their Java names; the device's
// classes (device_classes.h) are registered by default. Errors raised by the Java side reach the
// caller as JavaException.
// Threading: everything is thread-safe; a call runs on the calling thread, a proxy's Invoke on
// whatever thread the Java side calls it from.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/errors.h"

namespace corvane::host::android {

class JavaObject;
class JavaProxy;
using JavaObjectPtr = std::shared_ptr<JavaObject>;
using JavaProxyPtr = std::shared_ptr<JavaProxy>;
// null (or void), boolean, int, long, float, double, String, an object, one of our proxies.
using JavaValue = std::variant<std::monostate, bool, std::int32_t, std::int64_t, float, double,
                               std::string, JavaObjectPtr, JavaProxyPtr>;
using JavaArgs = std::vector<JavaValue>;

// A Java throwable: "java.lang.NoSuchMethodError: name" and the like.
class JavaException : public Exception {
 public:
  JavaException(std::string java_class, std::string_view message);
  const std::string& JavaClassName() const noexcept { return java_class_; }
  std::string_view TypeName() const noexcept override { return "AndroidJavaException"; }

 private:
  std::string java_class_;
};

// The value as a call log shows it: null, true, 37, 0.5, the text itself, an object's
// toString(), a proxy's interface name.
std::string ToString(const JavaValue& value);

// The value as T; InvalidCastException for a value of another kind (null reads as an empty
// pointer for the pointer kinds).
template <class T>
T As(const JavaValue& value) {
  if constexpr (std::is_same_v<T, JavaObjectPtr> || std::is_same_v<T, JavaProxyPtr>) {
    if (std::holds_alternative<std::monostate>(value)) return nullptr;
  }
  if (const T* v = std::get_if<T>(&value)) return *v;
  throw InvalidCastException("Java value " + ToString(value) + " is not of the asked kind.");
}

// An object on the Java side.
class JavaObject : public std::enable_shared_from_this<JavaObject> {
 public:
  explicit JavaObject(std::string class_name) : class_name_(std::move(class_name)) {}
  virtual ~JavaObject() = default;
  const std::string& className() const noexcept { return class_name_; }
  // Java's toString(); the class name unless a class says more.
  virtual std::string toString() const { return class_name_; }
  // An instance method; the default raises java.lang.NoSuchMethodError.
  virtual JavaValue Call(std::string_view method, const JavaArgs& args);
  // An instance field; the default raises java.lang.NoSuchFieldError.
  virtual JavaValue Get(std::string_view field);

 private:
  std::string class_name_;
};

// A class on the Java side: its static members and constructors.
class JavaClass {
 public:
  explicit JavaClass(std::string name) : name_(std::move(name)) {}
  virtual ~JavaClass() = default;
  const std::string& name() const noexcept { return name_; }
  // Defaults raise java.lang.NoSuchMethodError / NoSuchFieldError.
  virtual JavaValue CallStatic(std::string_view method, const JavaArgs& args);
  virtual JavaValue GetStatic(std::string_view field);
  virtual JavaObjectPtr New(const JavaArgs& args);

 private:
  std::string name_;
};

// Our implementation of a Java interface. The Java side calls Invoke by method name.
class JavaProxy : public std::enable_shared_from_this<JavaProxy> {
 public:
  explicit JavaProxy(std::string java_interface) : java_interface_(std::move(java_interface)) {}
  virtual ~JavaProxy() = default;
  const std::string& javaInterface() const noexcept { return java_interface_; }
  // The default raises java.lang.NoSuchMethodError.
  virtual JavaValue Invoke(std::string_view method, const JavaArgs& args);

 private:
  std::string java_interface_;
};

[[noreturn]] void ThrowNoSuchMethod(std::string_view owner, std::string_view method);
[[noreturn]] void ThrowNoSuchField(std::string_view owner, std::string_view field);

// The Java side's classes and threads.
class JavaRuntime {
 public:
  // Replaces a class of the same name.
  static void RegisterClass(std::shared_ptr<JavaClass> java_class);
  static void UnregisterClass(std::string_view name);
  // Null when absent.
  static std::shared_ptr<JavaClass> FindClass(std::string_view name);

  // Runs `body` on a new Java thread; an error it raises is logged.
  static void StartThread(std::function<void()> body);
  // Waits until every Java thread started so far has ended; false when `timeout` passed first.
  static bool WaitForThreads(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Joins the Java threads, then puts back the device's default classes in their first state.
  // Never from a Java thread.
  static void ResetForTest();
};

// The engine's handle of a Java class. JavaException java.lang.ClassNotFoundException when no
// class of that name exists.
class AndroidJavaClass {
 public:
  explicit AndroidJavaClass(std::string_view name);
  const std::string& name() const noexcept { return class_->name(); }
  JavaValue CallStatic(std::string_view method, JavaArgs args = {}) const {
    return class_->CallStatic(method, args);
  }
  JavaValue GetStatic(std::string_view field) const { return class_->GetStatic(field); }

 private:
  std::shared_ptr<JavaClass> class_;
};

// The engine's handle of a Java object: made by a constructor of a named class, or wrapping an
// object a call returned (ArgumentNullException for null).
class AndroidJavaObject {
 public:
  AndroidJavaObject(std::string_view class_name, JavaArgs args);
  explicit AndroidJavaObject(JavaObjectPtr object);
  JavaValue Call(std::string_view method, JavaArgs args = {}) const {
    return object_->Call(method, args);
  }
  JavaValue Get(std::string_view field) const { return object_->Get(field); }
  const JavaObjectPtr& object() const noexcept { return object_; }

 private:
  JavaObjectPtr object_;
};

}  // namespace corvane::host::android
