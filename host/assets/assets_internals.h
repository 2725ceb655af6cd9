// The asset system's internal state, reached by member name and type, as a subsystem that takes
// over the initialisation needs it: the implementation object behind the facade (its static
// accessor), the instance provider (a property), the scene provider, the initialisation
// operation, the has-started flag and the three handle callbacks (fields), the three handlers
// (methods) and the dynamic locator type with its constructor. Callers check what they find
// (present, of the expected value type, writable) before they use it.
//
// A test seam makes any member missing, of the wrong type, read-only, failing on write or
// returning null, and the constructor missing or failing, so callers' checks can be exercised.
// Threading: main thread.
#pragma once

#include <any>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "host/assets/assets_impl.h"

namespace corvane::host::assets {

namespace internal_names {
inline constexpr std::string_view ImplementationAccessor = "Instance";
inline constexpr std::string_view InstanceProvider = "InstanceProvider";
inline constexpr std::string_view SceneProvider = "SceneProvider";
inline constexpr std::string_view InitializationOperation = "InitializationOperation";
inline constexpr std::string_view HasStartedInitialization = "HasStartedInitialization";
inline constexpr std::string_view OnHandleCompleteAction = "OnHandleCompleteAction";
inline constexpr std::string_view OnSceneHandleCompleteAction = "OnSceneHandleCompleteAction";
inline constexpr std::string_view OnHandleDestroyedAction = "OnHandleDestroyedAction";
inline constexpr std::string_view OnHandleCompleted = "OnHandleCompleted";
inline constexpr std::string_view OnSceneHandleCompleted = "OnSceneHandleCompleted";
inline constexpr std::string_view OnHandleDestroyed = "OnHandleDestroyed";
}  // namespace internal_names

// Value types of the members, as the state holds them.
using InitializationOperationHandle = AsyncOperationHandle<std::shared_ptr<IResourceLocator>>;

enum class AssetsMemberKind { StaticAccessor, Property, Field, Method };

// One member of the implementation type (or the facade's accessor).
class AssetsMember {
 public:
  using Getter = std::function<std::any(AssetsImpl*)>;
  using Setter = std::function<void(AssetsImpl*, std::any)>;
  using Binder = std::function<HandleCallback(AssetsImpl&)>;

  AssetsMember(std::string name, AssetsMemberKind kind, std::type_index value_type, Getter get,
               Setter set, Binder bind = {})
      : name_(std::move(name)),
        kind_(kind),
        value_type_(value_type),
        get_(std::move(get)),
        set_(std::move(set)),
        bind_(std::move(bind)) {}

  const std::string& Name() const noexcept { return name_; }
  AssetsMemberKind Kind() const noexcept { return kind_; }
  // The type of the member's value; for a method, the callback type it binds to.
  std::type_index ValueType() const noexcept { return value_type_; }
  bool CanWrite() const noexcept { return static_cast<bool>(set_); }

  // The value on `target` (the accessor ignores it). InvalidOperationException for a method.
  std::any GetValue(AssetsImpl* target) const;
  // InvalidOperationException when the member cannot be written; InvalidCastException for a
  // value of another type; the member's own failure otherwise.
  void SetValue(AssetsImpl* target, std::any value) const;
  // A method bound to `target`. InvalidOperationException for anything but a method.
  HandleCallback Bind(AssetsImpl& target) const;

  template <class T>
  T Get(AssetsImpl* target) const {
    std::any value = GetValue(target);
    if (const T* typed = std::any_cast<T>(&value)) return *typed;
    throw InvalidCastException("The member " + name_ + " holds another type.");
  }
  template <class T>
  void Set(AssetsImpl* target, T value) const {
    SetValue(target, std::any(std::move(value)));
  }

 private:
  std::string name_;
  AssetsMemberKind kind_;
  std::type_index value_type_;
  Getter get_;
  Setter set_;
  Binder bind_;
};

// A type of the implementation's module with its constructors.
class AssetsType {
 public:
  struct Constructor {
    std::vector<std::type_index> parameters;
    // Raises TargetInvocationException whose inner error is the constructor's own.
    std::function<std::any(std::span<std::any> arguments)> invoke;
  };

  AssetsType(std::string full_name, std::vector<Constructor> constructors)
      : full_name_(std::move(full_name)), constructors_(std::move(constructors)) {}
  const std::string& FullName() const noexcept { return full_name_; }
  const std::vector<Constructor>& Constructors() const noexcept { return constructors_; }
  // The constructor taking exactly these parameter types, or null.
  const Constructor* FindConstructor(std::span<const std::type_index> parameters) const;

 private:
  std::string full_name_;
  std::vector<Constructor> constructors_;
};

class AssetsInternals {
 public:
  // A static member of the facade (the implementation accessor), or null.
  static const AssetsMember* FindStaticMember(std::string_view name);
  // A member of the implementation type of that kind, or null.
  static const AssetsMember* FindMember(std::string_view name, AssetsMemberKind kind);
  // A type defined beside the implementation type, by full name, or null.
  static const AssetsType* FindType(std::string_view full_name);
  // The implementation type's full name and the dynamic locator type's.
  static const std::string& ImplementationTypeName();
  static const std::string& DynamicLocatorTypeName();

  enum class Fault {
    None,
    Missing,       // the member or type is not found
    WrongType,     // the member reports and holds another value type
    ReadOnly,      // the member cannot be written
    ThrowOnWrite,  // writing raises IOException
    ReturnsNull,   // the accessor reads null; the constructor returns nothing
    NoConstructor,
    ConstructorThrows,              // with an inner error
    ConstructorThrowsWithoutInner,  // the invocation error alone
  };
  // Applies to the member or type of that name until ResetForTest.
  static void SetFaultForTest(std::string_view name, Fault fault);
  static void ResetForTest();

 private:
  static AssetsMember MakeMember(std::string_view name, Fault fault);
  static const AssetsMember* CurrentMember(std::string_view name);
};

}  // namespace corvane::host::assets
