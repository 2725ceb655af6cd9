// Reflection over loaded code: the assemblies of the process in load order, each with its types
// in definition order; per type its full and short name, base chain, interfaces, flags,
// attributes with their values, factories, casts to the interfaces it implements and its methods
// with metadata tokens; generic definitions closed with the instantiations that their
// registrants built. Types are registered with host/code/registration.h; `TypeOf<T>()` is the
// record of a C++ type.
//
// Threading: types are registered when libraries load (static registration) and when a code
// image is loaded. A type becomes visible whole, and its data never changes afterwards. Every
// read here (listings, lookups, attributes, casts, instance creation, invocation) is safe from
// any thread at any time, also while registrations go on; a listing is a snapshot. Records live
// for the whole process, so pointers and references to them never dangle.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "host/code/type_name.h"
#include "host/errors.h"

namespace corvane::host::code {

class Assembly;
class Method;
class Type;

namespace detail {
class Registry;
struct TypeData;
}  // namespace detail

// ---- Errors of the reflection layer -------------------------------------------------------

#define CORVANE_CODE_EXCEPTION(Name)                                      \
  class Name : public SystemException {                                   \
   public:                                                                \
    using SystemException::SystemException;                               \
    std::string_view TypeName() const noexcept override { return #Name; } \
  }

// A constructor or method that a call needs does not exist (no parameterless constructor).
CORVANE_CODE_EXCEPTION(MissingMethodException);
// A type cannot be loaded: its base or one of its interfaces was never registered.
CORVANE_CODE_EXCEPTION(TypeLoadException);
// Bytes handed to the interpreter are not a loadable code image.
CORVANE_CODE_EXCEPTION(BadImageFormatException);

#undef CORVANE_CODE_EXCEPTION

// Listing an assembly's types failed for some of them. `Types()` holds those that loaded, in
// definition order; `LoaderExceptions()` one error per type that did not.
class ReflectionTypeLoadException : public SystemException {
 public:
  ReflectionTypeLoadException(std::vector<const Type*> types,
                              std::vector<std::exception_ptr> loader_exceptions);
  std::string_view TypeName() const noexcept override { return "ReflectionTypeLoadException"; }
  const std::vector<const Type*>& Types() const noexcept { return types_; }
  const std::vector<std::exception_ptr>& LoaderExceptions() const noexcept {
    return loader_exceptions_;
  }

 private:
  std::vector<const Type*> types_;
  std::vector<std::exception_ptr> loader_exceptions_;
};

// ---- Flags ---------------------------------------------------------------------------------

enum class TypeFlags : std::uint32_t {
  None = 0,
  Abstract = 1u << 0,
  Sealed = 1u << 1,
  Interface = 1u << 2,  // implies Abstract
  ValueType = 1u << 3,  // implies Sealed; value types have no public parameterless constructor
  Obsolete = 1u << 4,   // not inherited
  GenericDefinition = 1u << 5,
  ByRefLike = 1u << 6,  // a structure that may only live on the stack or by reference
};

// Constraints of one generic parameter.
enum class GenericParameterFlags : std::uint32_t {
  None = 0,
  ReferenceType = 1u << 0,       // the argument must not be a value type
  ValueType = 1u << 1,           // the argument must be a value type
  DefaultConstructor = 1u << 2,  // the argument must have a public parameterless constructor
};

enum class MethodFlags : std::uint32_t {
  None = 0,
  Generic = 1u << 0,  // stands for an open generic method: listed, never invoked
};

#define CORVANE_CODE_FLAG_OPERATORS(E)                                                           \
  constexpr E operator|(E a, E b) noexcept {                                                     \
    return static_cast<E>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));        \
  }                                                                                              \
  constexpr E operator&(E a, E b) noexcept {                                                     \
    return static_cast<E>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));        \
  }                                                                                              \
  constexpr E operator~(E a) noexcept { return static_cast<E>(~static_cast<std::uint32_t>(a)); } \
  constexpr bool HasFlag(E set, E flag) noexcept { return flag != E::None && (set & flag) == flag; }
CORVANE_CODE_FLAG_OPERATORS(TypeFlags)
CORVANE_CODE_FLAG_OPERATORS(GenericParameterFlags)
CORVANE_CODE_FLAG_OPERATORS(MethodFlags)
#undef CORVANE_CODE_FLAG_OPERATORS

// The record of a C++ type. An unregistered type still has one (its demangled name, no
// assembly, flags C++ can tell), so any type can be a parameter or a generic argument.
template <class T>
const Type& TypeOf();

// The record of a generic definition: a class template whose parameters are all types.
template <template <class...> class G>
const Type& GenericOf();

// ---- Objects and arguments -----------------------------------------------------------------

// An object created through reflection, kept alive by shared ownership, with its type.
class Instance {
 public:
  Instance() = default;
  Instance(std::shared_ptr<void> object, const Type* type)
      : object_(std::move(object)), type_(type) {}

  explicit operator bool() const noexcept { return object_ != nullptr; }
  void* Get() const noexcept { return object_.get(); }
  const Type* GetType() const noexcept { return type_; }
  // The object as `I` (its type, a base or an interface), sharing ownership; null when the
  // type does not reach `I`.
  template <class I>
  std::shared_ptr<I> As() const;

 private:
  std::shared_ptr<void> object_;
  const Type* type_ = nullptr;
};

// A borrowed object and its type: the target of an instance method. Empty for static calls.
class ObjectRef {
 public:
  ObjectRef() = default;
  ObjectRef(const Instance& instance) noexcept  // NOLINT(google-explicit-constructor)
      : object_(instance.Get()), type_(instance.GetType()) {}
  template <class T>
  static ObjectRef To(T& object) noexcept {
    static_assert(!std::is_const_v<T>, "methods may change their target");
    return ObjectRef(&object, &TypeOf<T>());
  }

  void* Get() const noexcept { return object_; }
  const Type* GetType() const noexcept { return type_; }

 private:
  ObjectRef(void* object, const Type* type) noexcept : object_(object), type_(type) {}
  void* object_ = nullptr;
  const Type* type_ = nullptr;
};

// One argument of a reflective call. It borrows the value: build it inside the call
// expression, e.g. `method.Invoke({}, {Arg(count), Arg(std::string("x"))})`.
struct Argument {
  const Type* type;
  void* value;
  bool is_const;
};

template <class T>
Argument Arg(T& value) noexcept {
  using V = std::remove_cv_t<T>;
  return {&TypeOf<V>(), const_cast<V*>(&value), std::is_const_v<T>};
}
template <class T>
Argument Arg(const T&& value) noexcept {
  return {&TypeOf<T>(), const_cast<T*>(&value), true};
}

// One parameter of a method. `is_by_ref` for a reference parameter; `is_const` when the
// method cannot change what a reference parameter refers to.
struct Parameter {
  const Type* type;
  bool is_by_ref;
  bool is_const;
};

// Constraint data of one generic parameter of a definition.
struct GenericParameter {
  std::string name;
  int position;
  GenericParameterFlags flags;
  std::vector<const Type*> constraints;  // base class or interfaces the argument must reach
};

namespace detail {

using CastFn = void* (*)(void*);
using InvokeFn = std::any (*)(void* self, void* const* args);
using ErasedFn = void (*)();
using FactoryFn = std::shared_ptr<void> (*)();

// One applied attribute: a copy of the attribute object and how it is used.
struct AttributeRecord {
  const Type* type;
  std::shared_ptr<const void> value;
  bool inherited;
  bool allow_multiple;
};

const void* FindAttribute(std::span<const AttributeRecord> attributes, const Type& type);

}  // namespace detail

// ---- Methods -------------------------------------------------------------------------------

// A registered method or parameterless constructor (named ".ctor").
class Method {
 public:
  Method(const Method&) = delete;
  Method& operator=(const Method&) = delete;

  const std::string& Name() const noexcept { return name_; }
  const Type& DeclaringType() const noexcept { return *declaring_type_; }
  // 0x06000001 for the first method of an assembly, counted in registration order.
  std::int32_t MetadataToken() const noexcept { return token_; }
  bool IsStatic() const noexcept { return is_static_; }
  bool IsConstructor() const noexcept { return factory_ != nullptr; }
  bool IsPublic() const noexcept { return is_public_; }
  // An open generic method; it cannot be invoked.
  bool IsGeneric() const noexcept { return HasFlag(flags_, MethodFlags::Generic); }
  std::span<const Parameter> Parameters() const noexcept { return parameters_; }
  const Type& ReturnType() const noexcept { return *return_type_; }

  template <class A>
  const A* GetAttribute() const {
    return static_cast<const A*>(detail::FindAttribute(attributes_, TypeOf<A>()));
  }
  template <class A>
  bool IsDefined() const {
    return GetAttribute<A>() != nullptr;
  }

  // Calls the method; `target` is ignored for a static method. The result is empty for a
  // method without one; a constructor yields its new Instance. Misuse (wrong target, argument
  // count or types, a generic method) raises an argument or invalid-operation error; an error
  // raised by the method itself arrives as the inner error of a TargetInvocationException.
  std::any Invoke(ObjectRef target = {}, std::initializer_list<Argument> args = {}) const;
  std::any Invoke(ObjectRef target, std::span<const Argument> args) const;

  // A typed callable for the method, bound to `target` (which must outlive it) for an instance
  // method. `Sig` must be the method's own signature, e.g. `void(Event&)`; anything else raises
  // an ArgumentException, as binding a delegate of another signature does.
  template <class Sig>
  std::function<Sig> Bind(ObjectRef target = {}) const;

 private:
  friend class detail::Registry;
  template <class R, class... A>
  struct Binder;
  Method() = default;
  void* ResolveTarget(ObjectRef target) const;

  std::string name_;
  const Type* declaring_type_ = nullptr;
  std::int32_t token_ = 0;
  bool is_static_ = false;
  bool is_public_ = true;
  MethodFlags flags_ = MethodFlags::None;
  std::vector<Parameter> parameters_;
  const Type* return_type_ = nullptr;
  std::vector<detail::AttributeRecord> attributes_;
  detail::InvokeFn invoke_ = nullptr;
  detail::ErasedFn typed_ = nullptr;  // R (*)(void* self, A...)
  const std::type_info* signature_ = nullptr;
  detail::FactoryFn factory_ = nullptr;
};

// ---- Types ---------------------------------------------------------------------------------

class Type {
 public:
  Type(const Type&) = delete;
  Type& operator=(const Type&) = delete;
  ~Type();

  // "Corvane.Startup.Foo" as registered; a closed generic appends its arguments:
  // "Game.Box`1[int]". Unregistered types carry their demangled C++ name.
  const std::string& FullName() const noexcept;
  // "Foo", "Box`1".
  std::string_view Name() const noexcept;
  // Null for unregistered types.
  const Assembly* GetAssembly() const noexcept;
  // Registered by a registrant (not only mentioned).
  bool IsRegistered() const noexcept;

  TypeFlags Flags() const noexcept;
  bool IsAbstract() const noexcept { return HasFlag(Flags(), TypeFlags::Abstract); }
  bool IsSealed() const noexcept { return HasFlag(Flags(), TypeFlags::Sealed); }
  bool IsInterface() const noexcept { return HasFlag(Flags(), TypeFlags::Interface); }
  bool IsValueType() const noexcept { return HasFlag(Flags(), TypeFlags::ValueType); }
  bool IsObsolete() const noexcept { return HasFlag(Flags(), TypeFlags::Obsolete); }
  bool IsByRefLike() const noexcept { return HasFlag(Flags(), TypeFlags::ByRefLike); }
  bool IsGenericTypeDefinition() const noexcept {
    return HasFlag(Flags(), TypeFlags::GenericDefinition);
  }
  // A definition or one of its closed instantiations.
  bool IsGenericType() const noexcept;
  bool IsConstructedGenericType() const noexcept;
  // The definition itself for a definition, the definition of a closed type, else null.
  const Type* GetGenericTypeDefinition() const noexcept;
  // Of a closed type: its arguments in order.
  std::span<const Type* const> GenericArguments() const noexcept;
  // Of a definition: its parameters with their constraints.
  std::span<const GenericParameter> GenericParameters() const noexcept;
  // Closes a definition with `arguments` through the instantiation its registrant built.
  // Raises InvalidOperationException when this is no definition, ArgumentException for a
  // wrong argument count, an argument that violates a constraint, or arguments no registrant
  // built an instantiation for.
  const Type& MakeGenericType(std::span<const Type* const> arguments) const;
  const Type& MakeGenericType(std::initializer_list<const Type*> arguments) const {
    return MakeGenericType(std::span<const Type* const>(arguments.begin(), arguments.size()));
  }

  // Null for a type without a registered base class.
  const Type* BaseType() const noexcept;
  // The interfaces this type itself declares.
  std::span<const Type* const> DeclaredInterfaces() const noexcept;
  // Every interface it implements: its own, theirs and its ancestors', each once.
  std::vector<const Type*> GetInterfaces() const;
  // True when an object of `other` is also one of this type: the same type, a class that has
  // this one in its base chain, or a type that implements this interface.
  bool IsAssignableFrom(const Type& other) const noexcept;
  // True when `other` is a proper ancestor in the base chain.
  bool IsSubclassOf(const Type& other) const noexcept;

  // Attributes of type A on this type; with `inherit`, also those that A lets classes inherit
  // from the base chain (not from interfaces). A single-use attribute yields the nearest.
  template <class A>
  const A* GetAttribute(bool inherit = true) const {
    return static_cast<const A*>(FindAttribute(TypeOf<A>(), inherit));
  }
  template <class A>
  std::vector<const A*> GetAttributes(bool inherit = true) const {
    std::vector<const A*> out;
    for (const void* a : FindAttributes(TypeOf<A>(), inherit))
      out.push_back(static_cast<const A*>(a));
    return out;
  }
  template <class A>
  bool IsDefined(bool inherit = true) const {
    return GetAttribute<A>(inherit) != nullptr;
  }

  // Methods this type declares, in registration order.
  std::span<const Method* const> GetMethods() const noexcept;
  // The declared method of that name, or null.
  const Method* GetMethod(std::string_view name) const noexcept;
  // The parameterless constructor: public only, or also a non-public one. Null when none.
  const Method* GetConstructor(bool non_public = false) const noexcept;
  // A new object made by the parameterless constructor (a non-public one only with
  // `non_public`). Raises MissingMethodException when there is none or the type is abstract;
  // an error raised by the constructor arrives inside a TargetInvocationException.
  Instance CreateInstance(bool non_public = false) const;

  // Converts a pointer to an object of this type into a pointer to the same object as
  // `target` (itself, a base or an interface); null when this type does not reach `target`.
  void* CastTo(void* object, const Type& target) const noexcept;

 private:
  friend class detail::Registry;
  Type(std::type_index key, std::unique_ptr<detail::TypeData> fallback);
  const detail::TypeData& Data() const noexcept { return *data_.load(std::memory_order_acquire); }
  const void* FindAttribute(const Type& type, bool inherit) const noexcept;
  std::vector<const void*> FindAttributes(const Type& type, bool inherit) const;

  std::type_index key_;
  std::unique_ptr<detail::TypeData> fallback_;
  std::unique_ptr<detail::TypeData> definition_;
  std::atomic<const detail::TypeData*> data_;
};

// ---- Assemblies ----------------------------------------------------------------------------

class Assembly {
 public:
  Assembly(const Assembly&) = delete;
  Assembly& operator=(const Assembly&) = delete;

  // The simple name, e.g. "Corvane.Startup".
  const std::string& Name() const noexcept { return name_; }
  // Loaded from a code image at run time, rather than built into the program.
  bool IsFromCodeImage() const noexcept { return from_code_image_; }
  // The types in definition order. Raises ReflectionTypeLoadException, holding the types that
  // did load, when some type's base or interfaces were never registered.
  std::vector<const Type*> GetTypes() const;
  // The loadable type of that full name, or null.
  const Type* GetType(std::string_view full_name) const;
  // The method or constructor with that metadata token. Raises ArgumentOutOfRangeException
  // (parameter "metadataToken") when the assembly has none.
  const Method& ResolveMethod(std::int32_t metadata_token) const;

 private:
  friend class detail::Registry;
  Assembly(std::string name, bool from_code_image)
      : name_(std::move(name)), from_code_image_(from_code_image) {}

  std::string name_;
  bool from_code_image_;
  // Guarded by the registry's lock.
  std::vector<const Type*> types_;
  std::set<std::string, std::less<>> type_names_;
  std::vector<const Method*> methods_;  // in token order
};

// The assemblies of the process in load order (a snapshot).
std::vector<const Assembly*> GetAssemblies();

// Tests only: while unlisted, the assemblies of this name stay registered but are left out of
// GetAssemblies and so of every scan; listed again, they return in their load order. Lets each
// test of a program see only the test assemblies it lists, whatever the others registered.
void SetAssemblyListedForTest(std::string_view name, bool listed);

// ---- Implementation details of the templates above ----------------------------------------

namespace detail {

template <template <class...> class G>
struct TemplateKey {};

enum class RecordKind { Plain, GenericDefinition };
const Type& Intern(const std::type_info& key, const std::string& name, TypeFlags flags,
                   RecordKind kind);

template <class T>
constexpr TypeFlags KnownFlags() noexcept {
  TypeFlags flags = TypeFlags::None;
  if constexpr (std::is_abstract_v<T>) flags = flags | TypeFlags::Abstract;
  if constexpr (std::is_final_v<T>) flags = flags | TypeFlags::Sealed;
  if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    flags = flags | TypeFlags::ValueType | TypeFlags::Sealed;
  }
  return flags;
}

}  // namespace detail

template <class T>
const Type& TypeOf() {
  static_assert(!std::is_reference_v<T>, "a reference is no type of object");
  using V = std::remove_cv_t<T>;
  static const Type& type =
      detail::Intern(typeid(V), TypeName<V>(), detail::KnownFlags<V>(), detail::RecordKind::Plain);
  return type;
}

template <template <class...> class G>
const Type& GenericOf() {
  static const Type& type =
      detail::Intern(typeid(detail::TemplateKey<G>), TypeName<detail::TemplateKey<G>>(),
                     TypeFlags::GenericDefinition, detail::RecordKind::GenericDefinition);
  return type;
}

template <class I>
std::shared_ptr<I> Instance::As() const {
  if (!object_ || !type_) return nullptr;
  void* cast = type_->CastTo(object_.get(), TypeOf<I>());
  return cast ? std::shared_ptr<I>(object_, static_cast<I*>(cast)) : nullptr;
}

namespace detail {
[[noreturn]] void ThrowSignatureMismatch(const Method& method);
}  // namespace detail

template <class R, class... A>
struct Method::Binder {
  static std::function<R(A...)> Bind(const Method& method, ObjectRef target) {
    if (method.signature_ == nullptr || *method.signature_ != typeid(R(A...))) {
      detail::ThrowSignatureMismatch(method);
    }
    void* self = method.ResolveTarget(target);
    auto fn = reinterpret_cast<R (*)(void*, A...)>(method.typed_);
    return [fn, self](A... args) -> R { return fn(self, std::forward<A>(args)...); };
  }
};

template <class Sig>
std::function<Sig> Method::Bind(ObjectRef target) const {
  return []<class R, class... A>(const Method& m, ObjectRef t, R (*)(A...)) {
    return Binder<R, A...>::Bind(m, t);
  }(*this, target, static_cast<std::add_pointer_t<Sig>>(nullptr));
}

}  // namespace corvane::host::code
