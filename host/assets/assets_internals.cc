/*
 * Gives access by name to private state of AssetsImpl and to the constructor of the dynamic
 * locator, in the manner of reflection. A lookup builds a member object from closures on first use
 * and caches it in one process-wide state; values travel as std::any and must match the member's
 * type exactly. A fault set for a name is captured when its member or type is built, so changing
 * the fault drops the cached entry and the next lookup builds a new one.
 */
#include "host/assets/assets_internals.h"

#include <map>
#include <memory>

#include "host/assets/assets.h"
#include "host/assets/dynamic_resource_locator.h"
#include "host/code/type_name.h"
#include "host/errors.h"

namespace corvane::host::assets {

namespace {

using Fault = AssetsInternals::Fault;

// What a member of the wrong type holds.
struct WrongTypeValue {};

struct Definition {
  std::string_view name;
  AssetsMemberKind kind;
};
// FindMember needs both name and kind to match, so a field asked for as a property is not found.
// Every name listed here needs its own branch in MakeMember, whose last line takes whatever is
// left to be OnHandleDestroyed.
constexpr Definition kMembers[] = {
    {internal_names::InstanceProvider, AssetsMemberKind::Property},
    {internal_names::SceneProvider, AssetsMemberKind::Field},
    {internal_names::InitializationOperation, AssetsMemberKind::Field},
    {internal_names::HasStartedInitialization, AssetsMemberKind::Field},
    {internal_names::OnHandleCompleteAction, AssetsMemberKind::Field},
    {internal_names::OnSceneHandleCompleteAction, AssetsMemberKind::Field},
    {internal_names::OnHandleDestroyedAction, AssetsMemberKind::Field},
    {internal_names::OnHandleCompleted, AssetsMemberKind::Method},
    {internal_names::OnSceneHandleCompleted, AssetsMemberKind::Method},
    {internal_names::OnHandleDestroyed, AssetsMemberKind::Method},
};

struct State {
  std::map<std::string, Fault, std::less<>> faults;
  // Members handed out stay alive for the process, so a pointer never dangles when a fault
  // changes; `current` names the one in force.
  std::vector<std::unique_ptr<AssetsMember>> members;
  // The transparent comparison lets a string_view be looked up without building a string.
  std::map<std::string, const AssetsMember*, std::less<>> current;
  std::vector<std::unique_ptr<AssetsType>> types;
  // Null means that the next FindType builds the type again under the fault then in force.
  const AssetsType* dynamic_type = nullptr;
};

// Allocated once and never deleted, so pointers handed out stay usable even while static objects
// are being destroyed at exit.
State& S() {
  static State& state = *new State;
  return state;
}

Fault FaultOf(std::string_view name) {
  auto it = S().faults.find(name);
  return it == S().faults.end() ? Fault::None : it->second;
}

AssetsImpl& Target(AssetsImpl* target) {
  if (!target) throw ArgumentNullException("target");
  return *target;
}

// No conversion takes place: an any holding the int 1 does not fit a bool member and throws. The
// pointer form of any_cast allows this exception in place of std::bad_any_cast.
template <class T>
T Cast(std::any value, std::string_view name) {
  if (T* typed = std::any_cast<T>(&value)) return std::move(*typed);
  throw InvalidCastException("The value does not fit the member " + std::string(name) + ".");
}

// A getter and setter over `T AssetsImpl::*` style access.
template <class T, class Read, class Write>
AssetsMember Make(std::string_view name, AssetsMemberKind kind, Fault fault, Read read,
                  Write write) {
  // The closures outlive this call, so they need a string of their own instead of the view.
  const std::string text(name);
  // The member announces a type private to this file, so a caller comparing types sees a mismatch,
  // and writing a value of the real type throws. Neither closure looks at the target.
  if (fault == Fault::WrongType) {
    return AssetsMember(
        text, kind, typeid(WrongTypeValue), [](AssetsImpl*) { return std::any(WrongTypeValue{}); },
        [text](AssetsImpl*, std::any value) { Cast<WrongTypeValue>(std::move(value), text); });
  }
  // Stays empty for ReadOnly, which SetValue reports as a member that cannot be written.
  // ThrowOnWrite has a setter, but it fails before looking at target or value.
  AssetsMember::Setter set;
  if (fault == Fault::ThrowOnWrite) {
    set = [text](AssetsImpl*, std::any) {
      throw IOException("The member could not be written. member=" + text);
    };
  } else if (fault != Fault::ReadOnly) {
    // The null check and the cast both finish before write is entered, so a rejected value leaves
    // the member unchanged.
    set = [text, write](AssetsImpl* target, std::any value) {
      write(Target(target), Cast<T>(std::move(value), text));
    };
  }
  // The getter returns a copy wrapped as exactly T, in agreement with the announced typeid(T);
  // changing that copy does not change the member.
  return AssetsMember(
      text, kind, typeid(T), [read](AssetsImpl* target) { return std::any(read(Target(target))); },
      std::move(set));
}

// Methods get no getter and no setter, so GetValue and SetValue throw for them and only Bind
// works. With WrongType the member is still found, and the failure comes at Bind.
AssetsMember MakeMethod(std::string_view name, Fault fault,
                        void (AssetsImpl::*method)(const AsyncOperationHandle<>&)) {
  const std::string text(name);
  if (fault == Fault::WrongType) {
    return AssetsMember(text, AssetsMemberKind::Method, typeid(WrongTypeValue), {}, {},
                        [text](AssetsImpl&) -> HandleCallback {
                          throw InvalidCastException(
                              "The method does not bind as a handle "
                              "callback. method=" +
                              text);
                        });
  }
  return AssetsMember(text, AssetsMemberKind::Method, typeid(HandleCallback), {}, {},
                      [method](AssetsImpl& target) -> HandleCallback {
                        // Holds the target by reference, so the target must outlive every callback
                        // bound to it.
                        return [&target, method](const AsyncOperationHandle<>& handle) {
                          (target.*method)(handle);
                        };
                      });
}

std::exception_ptr ConstructorError(Fault fault) {
  if (fault == Fault::ConstructorThrowsWithoutInner)
    return std::make_exception_ptr(
        TargetInvocationException("Exception has been thrown by the target of an invocation."));
  return nullptr;
}

}  // namespace

// --- AssetsMember ---

std::any AssetsMember::GetValue(AssetsImpl* target) const {
  if (!get_) throw InvalidOperationException("The member has no value. member=" + name_);
  return get_(target);
}

void AssetsMember::SetValue(AssetsImpl* target, std::any value) const {
  if (!set_) throw InvalidOperationException("The member cannot be written. member=" + name_);
  set_(target, std::move(value));
}

HandleCallback AssetsMember::Bind(AssetsImpl& target) const {
  if (!bind_) throw InvalidOperationException("The member is not a method. member=" + name_);
  return bind_(target);
}

// Count, order and types must all match: with both range ends given, std::equal also rejects a
// shorter or longer list. The result points into this type's own list.
const AssetsType::Constructor* AssetsType::FindConstructor(
    std::span<const std::type_index> parameters) const {
  for (const auto& constructor : constructors_)
    if (std::equal(constructor.parameters.begin(), constructor.parameters.end(), parameters.begin(),
                   parameters.end()))
      return &constructor;
  return nullptr;
}

// --- AssetsInternals ---

AssetsMember AssetsInternals::MakeMember(std::string_view name, Fault fault) {
  using internal_names::HasStartedInitialization;
  using internal_names::InitializationOperation;
  using internal_names::InstanceProvider;
  using internal_names::OnHandleCompleteAction;
  using internal_names::OnHandleDestroyedAction;
  using internal_names::OnSceneHandleCompleteAction;
  using internal_names::SceneProvider;
  using Kind = AssetsMemberKind;
  // Ignores the target and asks for the instance at each read. Both branches of the conditional
  // have the type AssetsImpl*, so even the null case holds a typed pointer that a cast to
  // AssetsImpl* accepts.
  if (name == internal_names::ImplementationAccessor) {
    return AssetsMember(
        std::string(name), Kind::StaticAccessor, typeid(AssetsImpl*),
        [fault](AssetsImpl*) {
          return std::any(fault == Fault::ReturnsNull ? nullptr : &Assets::Instance());
        },
        {});
  }
  if (name == InstanceProvider)
    return Make<std::shared_ptr<IInstanceProvider>>(
        name, Kind::Property, fault, [](AssetsImpl& a) { return a.instance_provider_; },
        [](AssetsImpl& a, std::shared_ptr<IInstanceProvider> v) {
          a.instance_provider_ = std::move(v);
        });
  if (name == SceneProvider)
    return Make<std::shared_ptr<ISceneProvider>>(
        name, Kind::Field, fault, [](AssetsImpl& a) { return a.scene_provider_; },
        [](AssetsImpl& a, std::shared_ptr<ISceneProvider> v) { a.scene_provider_ = std::move(v); });
  if (name == InitializationOperation)
    return Make<InitializationOperationHandle>(
        name, Kind::Field, fault, [](AssetsImpl& a) { return a.initialization_operation_; },
        [](AssetsImpl& a, InitializationOperationHandle v) {
          a.initialization_operation_ = std::move(v);
        });
  // Once this is true, AssetsImpl no longer starts its own catalog load. Work then waits for the
  // stored operation if that is valid and unfinished, and otherwise runs at once.
  if (name == HasStartedInitialization)
    return Make<bool>(
        name, Kind::Field, fault, [](AssetsImpl& a) { return a.has_started_initialization_; },
        [](AssetsImpl& a, bool v) { a.has_started_initialization_ = v; });
  // Captures the pointer to member, so one pair of closures serves all three callback fields.
  // Storing an empty completed callback makes AssetsImpl::Track skip the destroyed callback too.
  auto callback_field = [&](HandleCallback AssetsImpl::*field) {
    return Make<HandleCallback>(
        name, Kind::Field, fault, [field](AssetsImpl& a) { return a.*field; },
        [field](AssetsImpl& a, HandleCallback v) { a.*field = std::move(v); });
  };
  if (name == OnHandleCompleteAction) return callback_field(&AssetsImpl::on_handle_completed_);
  if (name == OnSceneHandleCompleteAction)
    return callback_field(&AssetsImpl::on_scene_handle_completed_);
  if (name == OnHandleDestroyedAction) return callback_field(&AssetsImpl::on_handle_destroyed_);
  if (name == internal_names::OnHandleCompleted)
    return MakeMethod(name, fault, &AssetsImpl::OnHandleCompleted);
  if (name == internal_names::OnSceneHandleCompleted)
    return MakeMethod(name, fault, &AssetsImpl::OnSceneHandleCompleted);
  return MakeMethod(name, fault, &AssetsImpl::OnHandleDestroyed);
}

// The member of that name in force, made on first use under the fault set for it.
const AssetsMember* AssetsInternals::CurrentMember(std::string_view name) {
  const Fault fault = FaultOf(name);
  if (fault == Fault::Missing) return nullptr;
  auto& s = S();
  auto it = s.current.find(name);
  if (it == s.current.end()) {
    // The map keeps a raw pointer to the heap object, which does not move when the vector grows.
    s.members.push_back(std::make_unique<AssetsMember>(MakeMember(name, fault)));
    it = s.current.emplace(std::string(name), s.members.back().get()).first;
  }
  return it->second;
}

// The accessor is not in kMembers, so this is the only lookup that finds it, and instance members
// are not found here.
const AssetsMember* AssetsInternals::FindStaticMember(std::string_view name) {
  return name == internal_names::ImplementationAccessor ? CurrentMember(name) : nullptr;
}

const AssetsMember* AssetsInternals::FindMember(std::string_view name, AssetsMemberKind kind) {
  for (const auto& d : kMembers)
    if (d.name == name && d.kind == kind) return CurrentMember(name);
  return nullptr;
}

const AssetsType* AssetsInternals::FindType(std::string_view full_name) {
  if (full_name != DynamicLocatorTypeName()) return nullptr;
  const Fault fault = FaultOf(full_name);
  if (fault == Fault::Missing) return nullptr;
  auto& s = S();
  if (!s.dynamic_type) {
    std::vector<AssetsType::Constructor> constructors;
    // With NoConstructor the type is still found, but FindConstructor returns null for any
    // parameter list.
    if (fault != Fault::NoConstructor) {
      // The signature lists AssetsImpl, while the argument itself must be an any holding an
      // AssetsImpl*.
      constructors.push_back(
          {{typeid(AssetsImpl)}, [fault](std::span<std::any> arguments) -> std::any {
             // Thrown outside the try block, so it reaches the caller without an inner exception.
             if (fault == Fault::ConstructorThrowsWithoutInner)
               std::rethrow_exception(ConstructorError(fault));
             // Whatever fails in here, a wrong argument type included, reaches the caller as a
             // TargetInvocationException with the original as its inner exception.
             try {
               if (arguments.size() != 1) throw ArgumentException("One argument is expected.");
               AssetsImpl* impl = std::any_cast<AssetsImpl*>(arguments[0]);
               if (!impl) throw ArgumentNullException("assets");
               if (fault == Fault::ConstructorThrows)
                 throw InvalidOperationException("The dynamic locator refused to be built.");
               // Returns an empty any, not one holding a null locator pointer.
               if (fault == Fault::ReturnsNull) return {};
               // Converted to the interface pointer first, because any_cast needs the exact stored
               // type and callers ask for the interface.
               return std::shared_ptr<IResourceLocator>(
                   std::make_shared<DynamicResourceLocator>(*impl));
             } catch (...) {
               throw TargetInvocationException(
                   "Exception has been thrown by the target of an invocation.",
                   std::current_exception());
             }
           }});
    }
    s.types.push_back(std::make_unique<AssetsType>(DynamicLocatorTypeName(), constructors));
    s.dynamic_type = s.types.back().get();
  }
  return s.dynamic_type;
}

const std::string& AssetsInternals::ImplementationTypeName() {
  return code::TypeName<AssetsImpl>();
}

const std::string& AssetsInternals::DynamicLocatorTypeName() {
  return code::TypeName<DynamicResourceLocator>();
}

void AssetsInternals::SetFaultForTest(std::string_view name, Fault fault) {
  auto& s = S();
  if (fault == Fault::None) {
    s.faults.erase(std::string(name));
  } else {
    s.faults[std::string(name)] = fault;
  }
  // Forces a rebuild under the new fault at the next lookup. Pointers fetched earlier keep the
  // behaviour they were built with.
  s.current.erase(std::string(name));
  if (name == DynamicLocatorTypeName()) s.dynamic_type = nullptr;
}

// Leaves the member and type objects in place, since callers may still hold pointers to them; only
// faults and cached choices are dropped.
void AssetsInternals::ResetForTest() {
  auto& s = S();
  s.faults.clear();
  s.current.clear();
  s.dynamic_type = nullptr;
}

}  // namespace corvane::host::assets
