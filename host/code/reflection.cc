/*
 * Answers reflection queries from registered data: it walks type relations, finds attributes,
 * creates objects and calls methods late bound. Each Type reads its facts from a TypeData record,
 * and relations are followed through the base and interface edges stored there. Creating an
 * instance goes through the constructor's Invoke, and both the target and the arguments of a call
 * are converted by the same pointer walk, CastTo. Errors thrown by invoked code are wrapped in
 * TargetInvocationException, while errors in the request itself come out unwrapped. An assembly's
 * type and method lists are read under the registry lock.
 */
#include "host/code/reflection.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "host/code/registry.h"

namespace corvane::host::code {

using detail::Registry;
using detail::TypeData;

namespace {

const char* const kInvocationMessage = "Exception has been thrown by the target of an invocation.";

// Puts each loader error on a line of its own below the general sentence, in the order in which
// the types failed.
std::string LoaderMessage(const std::vector<std::exception_ptr>& errors) {
  std::string message = "Unable to load one or more of the requested types.";
  for (const auto& error : errors) message += "\n" + ErrorMessage(error);
  return message;
}

// The first type among `type`'s bases and interfaces, itself included, that no registrant
// registered; null when all were.
const Type* MissingDependency(const Type& type) {
  // Searches depth first: the type itself, then its base chain, then its interfaces in stored
  // order. If both a base and an interface are unregistered, the base is the one reported. The
  // recursion ends only because base and interface edges form no cycle.
  const TypeData& data = Registry::Data(type);
  if (!data.registered) return &type;
  if (data.base.type != nullptr) {
    if (const Type* missing = MissingDependency(*data.base.type)) return missing;
  }
  for (const Type* interface : data.interface_types) {
    if (const Type* missing = MissingDependency(*interface)) return missing;
  }
  return nullptr;
}

// Walks upward from `from` and counts a type as reaching itself. An interface inherited along two
// paths may be visited twice, which costs time but does not change the answer.
bool Reaches(const Type& from, const Type& target) {
  if (&from == &target) return true;
  const TypeData& data = Registry::Data(from);
  if (data.base.type != nullptr && Reaches(*data.base.type, target)) return true;
  return std::any_of(data.interface_types.begin(), data.interface_types.end(),
                     [&target](const Type* i) { return Reaches(*i, target); });
}

// Appends each interface, then that interface's own parents, and the base class's interfaces last.
// For C with base B and interface I1, where I1 extends I0 and B implements I2, the result is I1,
// I0, I2. The search in `out` keeps an interface that is reached twice from being listed twice.
void CollectInterfaces(const Type& type, std::vector<const Type*>& out) {
  const TypeData& data = Registry::Data(type);
  for (const Type* interface : data.interface_types) {
    if (std::find(out.begin(), out.end(), interface) == out.end()) out.push_back(interface);
    CollectInterfaces(*interface, out);
  }
  if (data.base.type != nullptr) CollectInterfaces(*data.base.type, out);
}

// Must be called from inside a catch block; elsewhere current_exception is null and the wrapper
// would carry no cause.
[[noreturn]] void ThrowInvocation() {
  throw TargetInvocationException(kInvocationMessage, std::current_exception());
}

// Only the factory runs inside the try, so an exception from the constructor is wrapped like one
// from a method. The result pairs the object with the type it was created as, which later casts
// start from.
Instance Construct(const Type& type, detail::FactoryFn factory) {
  std::shared_ptr<void> object;
  try {
    object = factory();
  } catch (...) {
    ThrowInvocation();
  }
  return Instance(std::move(object), &type);
}

// Flags are tested first, then each constraint type. A constraint also accepts the constraint type
// itself as argument, because IsAssignableFrom holds for equal types.
bool Satisfies(const GenericParameter& parameter, const Type& argument) {
  using F = GenericParameterFlags;
  if (HasFlag(parameter.flags, F::ReferenceType) && argument.IsValueType()) return false;
  if (HasFlag(parameter.flags, F::ValueType) && !argument.IsValueType()) return false;
  // Value types are always constructible without arguments, though they list no constructor.
  if (HasFlag(parameter.flags, F::DefaultConstructor) && !argument.IsValueType() &&
      argument.GetConstructor() == nullptr) {
    return false;
  }
  return std::all_of(parameter.constraints.begin(), parameter.constraints.end(),
                     [&argument](const Type* c) { return c->IsAssignableFrom(argument); });
}

}  // namespace

// The base class is initialised before the members, so LoaderMessage reads the errors before they
// are moved into loader_exceptions_.
ReflectionTypeLoadException::ReflectionTypeLoadException(
    std::vector<const Type*> types, std::vector<std::exception_ptr> loader_exceptions)
    : SystemException(LoaderMessage(loader_exceptions)),
      types_(std::move(types)),
      loader_exceptions_(std::move(loader_exceptions)) {}

namespace detail {

// Types are compared by address, so a record of a derived attribute type does not match. The first
// matching record wins, and the pointer returned refers to the value which that record holds.
const void* FindAttribute(std::span<const AttributeRecord> attributes, const Type& type) {
  for (const AttributeRecord& attribute : attributes) {
    if (attribute.type == &type) return attribute.value.get();
  }
  return nullptr;
}

void ThrowSignatureMismatch(const Method&) {
  throw ArgumentException(
      "Cannot bind to the target method because its signature is not compatible with that of "
      "the delegate type.");
}

}  // namespace detail

// ---- Type ----

Type::Type(std::type_index key, std::unique_ptr<TypeData> fallback)
    : key_(key), fallback_(std::move(fallback)), data_(fallback_.get()) {}

// Destroying the fallback data needs the complete TypeData, which is known in this file.
Type::~Type() = default;

const std::string& Type::FullName() const noexcept { return Data().full_name; }
std::string_view Type::Name() const noexcept { return ShortName(Data().full_name); }
const Assembly* Type::GetAssembly() const noexcept { return Data().assembly; }
bool Type::IsRegistered() const noexcept { return Data().registered; }
TypeFlags Type::Flags() const noexcept { return Data().flags; }

// True for an open definition as well as for a constructed type; the two queries that follow tell
// them apart.
bool Type::IsGenericType() const noexcept {
  return IsGenericTypeDefinition() || Data().generic_definition != nullptr;
}
bool Type::IsConstructedGenericType() const noexcept {
  return Data().generic_definition != nullptr;
}
// A definition returns itself, a constructed type the definition it was made from, and a
// non-generic type null.
const Type* Type::GetGenericTypeDefinition() const noexcept {
  return IsGenericTypeDefinition() ? this : Data().generic_definition;
}
std::span<const Type* const> Type::GenericArguments() const noexcept {
  return Data().generic_arguments;
}
std::span<const GenericParameter> Type::GenericParameters() const noexcept {
  return Data().generic_parameters;
}

// Nothing is instantiated at run time: this only finds a closed type that was registered
// beforehand. Wrong arity, a null argument and a broken constraint are reported first, each with
// its own error, so the last exception means that the arguments were valid but the combination was
// not registered.
const Type& Type::MakeGenericType(std::span<const Type* const> arguments) const {
  if (!IsGenericTypeDefinition()) {
    throw InvalidOperationException(
        "'" + FullName() +
        "' is not a generic type definition. MakeGenericType may only be called on a type for "
        "which IsGenericTypeDefinition is true.");
  }
  const auto parameters = GenericParameters();
  if (arguments.size() != parameters.size()) {
    throw ArgumentException(
        "The number of generic arguments provided doesn't equal the arity of the generic type "
        "definition.",
        "typeArguments");
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // Must come before Satisfies, which takes the argument by reference.
    if (arguments[i] == nullptr) throw ArgumentNullException("typeArguments");
    if (!Satisfies(parameters[i], *arguments[i])) {
      throw ArgumentException("GenericArguments[" + std::to_string(i) + "], '" +
                                  arguments[i]->FullName() + "', on '" + FullName() +
                                  "' violates the constraint of type '" + parameters[i].name + "'.",
                              "typeArguments");
    }
  }
  // The key is the definition plus the arguments in order, so [A, B] and [B, A] are different
  // instantiations.
  const Type* closed = Registry::FindInstantiation(
      {this, std::vector<const Type*>(arguments.begin(), arguments.end())});
  if (closed == nullptr) {
    std::string names;
    for (const Type* argument : arguments) {
      names += (names.empty() ? "" : ",") + argument->FullName();
    }
    throw ArgumentException(
        "No instantiation of '" + FullName() + "' with [" + names + "] was registered.",
        "typeArguments");
  }
  return *closed;
}

const Type* Type::BaseType() const noexcept { return Data().base.type; }
std::span<const Type* const> Type::DeclaredInterfaces() const noexcept {
  return Data().interface_types;
}

// Includes interfaces inherited from bases and from other interfaces, unlike DeclaredInterfaces,
// which returns just the type's own list.
std::vector<const Type*> Type::GetInterfaces() const {
  std::vector<const Type*> out;
  CollectInterfaces(*this, out);
  return out;
}

// The direction flips here: the walk starts at `other` and looks for this type among its
// ancestors.
bool Type::IsAssignableFrom(const Type& other) const noexcept { return Reaches(other, *this); }

// Starts at the base, so a type is not a subclass of itself, and interfaces are not followed.
bool Type::IsSubclassOf(const Type& other) const noexcept {
  for (const Type* base = BaseType(); base != nullptr; base = base->BaseType()) {
    if (base == &other) return true;
  }
  return false;
}

// An attribute on the type itself counts whatever its `inherited` flag says; on a base it counts
// only with that flag set. The nearest base wins.
const void* Type::FindAttribute(const Type& type, bool inherit) const noexcept {
  if (const void* own = detail::FindAttribute(Data().attributes, type)) return own;
  if (!inherit) return nullptr;
  for (const Type* base = BaseType(); base != nullptr; base = base->BaseType()) {
    for (const auto& attribute : Registry::Data(*base).attributes) {
      if (attribute.type == &type && attribute.inherited) return attribute.value.get();
    }
  }
  return nullptr;
}

// Results run from the type itself to its farthest base. If class and base both carry the
// attribute, a repeatable one gives both values and a single-use one gives just the class's, since
// the walk stops there.
std::vector<const void*> Type::FindAttributes(const Type& type, bool inherit) const {
  std::vector<const void*> out;
  for (const auto& attribute : Data().attributes) {
    if (attribute.type == &type) out.push_back(attribute.value.get());
  }
  if (!inherit) return out;
  for (const Type* base = BaseType(); base != nullptr; base = base->BaseType()) {
    for (const auto& attribute : Registry::Data(*base).attributes) {
      if (attribute.type != &type || !attribute.inherited) continue;
      // A single-use attribute of a nearer class hides the ancestors'.
      if (!attribute.allow_multiple && !out.empty()) return out;
      out.push_back(attribute.value.get());
    }
  }
  return out;
}

std::span<const Method* const> Type::GetMethods() const noexcept { return Data().method_list; }

const Method* Type::GetMethod(std::string_view name) const noexcept {
  for (const Method* method : Data().method_list) {
    if (method->Name() == name) return method;
  }
  return nullptr;
}

// A type holds at most one constructor here. A non-public one is reported as absent unless the
// caller asks for it with `non_public`.
const Method* Type::GetConstructor(bool non_public) const noexcept {
  const Method* constructor = Data().constructor.get();
  if (constructor == nullptr || (!constructor->IsPublic() && !non_public)) return nullptr;
  return constructor;
}

// The generic and abstract checks come first so that the error names the real obstacle instead of
// a missing constructor. The any_cast relies on constructors having a factory, for which Invoke
// returns an Instance. An exception from the constructor itself arrives as
// TargetInvocationException.
Instance Type::CreateInstance(bool non_public) const {
  if (IsGenericTypeDefinition()) {
    throw ArgumentException("Cannot create an instance of " + FullName() +
                                " because Type.ContainsGenericParameters is true.",
                            "type");
  }
  if (IsAbstract()) {
    throw MissingMethodException("Cannot create an instance of abstract type '" + FullName() +
                                 "'.");
  }
  const Method* constructor = GetConstructor(non_public);
  if (constructor == nullptr) {
    throw MissingMethodException("No parameterless constructor defined for type '" + FullName() +
                                 "'.");
  }
  return std::any_cast<Instance>(constructor->Invoke());
}

// Finds a path from this type to `target` and adjusts the pointer at each step, since with
// multiple inheritance a base or interface part can lie at another address than the whole object.
// Null means a null object or no path. Edges without a cast function are not followed, so a base
// that Reaches accepts can still be out of reach here.
void* Type::CastTo(void* object, const Type& target) const noexcept {
  if (object == nullptr) return nullptr;
  if (this == &target) return object;
  const TypeData& data = Data();
  if (data.base.cast != nullptr) {
    if (void* cast = data.base.type->CastTo(data.base.cast(object), target)) return cast;
  }
  for (const detail::Edge& edge : data.interfaces) {
    if (edge.cast == nullptr) continue;
    if (void* cast = edge.type->CastTo(edge.cast(object), target)) return cast;
  }
  return nullptr;
}

// ---- Method ----

void* Method::ResolveTarget(ObjectRef target) const {
  // A static method ignores whatever target the caller passed.
  if (is_static_) return nullptr;
  if (target.Get() == nullptr || target.GetType() == nullptr) {
    throw ArgumentException("Non-static method requires a target.", "obj");
  }
  // Goes from the object's stored type to the declaring type, so a method declared on a base
  // receives a pointer to that base part of the object.
  void* self = target.GetType()->CastTo(target.Get(), *declaring_type_);
  if (self == nullptr) throw ArgumentException("Object does not match target type.", "obj");
  return self;
}

// The span refers to the list's own storage, which lives until this call returns.
std::any Method::Invoke(ObjectRef target, std::initializer_list<Argument> args) const {
  return Invoke(target, std::span<const Argument>(args.begin(), args.size()));
}

// Checks run in a fixed order: open generic, argument count, target, then each argument. The
// method is called only after each argument has been converted, so a bad last argument leaves no
// partial effect.
std::any Method::Invoke(ObjectRef target, std::span<const Argument> args) const {
  if (IsGeneric()) {
    throw InvalidOperationException(
        "Late bound operations cannot be performed on types or methods for which "
        "ContainsGenericParameters is true.");
  }
  if (args.size() != parameters_.size()) throw ArgumentException("Parameter count mismatch.");
  // Constructors leave here, before a target is resolved, because there is no object yet.
  if (factory_ != nullptr) return Construct(*declaring_type_, factory_);
  void* self = ResolveTarget(target);

  // Up to eight arguments use the array on the stack; a ninth switches to the vector. Both are
  // declared at this level because `slots` points into one of them until the call is over.
  std::array<void*, 8> inline_slots{};
  std::vector<void*> heap_slots;
  void** slots = inline_slots.data();
  if (args.size() > inline_slots.size()) {
    heap_slots.resize(args.size());
    slots = heap_slots.data();
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Parameter& parameter = parameters_[i];
    const Argument& arg = args[i];
    // The slot points at the caller's own value, not a copy, so a by-reference parameter writes
    // straight through to it. An argument without a type gives null and is refused below.
    void* value = arg.type != nullptr ? arg.type->CastTo(arg.value, *parameter.type) : nullptr;
    // A const argument may go to a const reference or a by-value parameter, but not to a reference
    // the method can write through.
    const bool writes = parameter.is_by_ref && !parameter.is_const;
    if (value == nullptr || (writes && arg.is_const)) {
      throw ArgumentException("Object of type '" +
                              (arg.type != nullptr ? arg.type->FullName() : "null") +
                              "' cannot be converted to type '" + parameter.type->FullName() +
                              (writes ? "&" : "") + "'.");
    }
    slots[i] = value;
  }
  // The conversions stay outside this try, so a caller can tell a rejected argument from an
  // exception thrown by the method.
  try {
    return invoke_(self, slots);
  } catch (...) {
    ThrowInvocation();
  }
}

// ---- Assembly ----

std::vector<const Type*> Assembly::GetTypes() const {
  // The list is copied under the lock and examined after its release, so the lock is not held
  // during the dependency walk and the building of errors.
  std::vector<const Type*> snapshot;
  {
    auto lock = Registry::Lock();
    snapshot = types_;
  }
  std::vector<const Type*> loaded;
  std::vector<std::exception_ptr> errors;
  loaded.reserve(snapshot.size());
  for (const Type* type : snapshot) {
    // One unusable type does not hide the others: it is left out and its error recorded. With
    // three types of which one has an unregistered base, the exception carries two types and one
    // error.
    if (const Type* missing = MissingDependency(*type)) {
      errors.push_back(std::make_exception_ptr(
          TypeLoadException("Could not load type '" + type->FullName() + "' from assembly '" +
                            name_ + "' because type '" + missing->FullName() +
                            "', which it derives from or implements, is not registered.")));
    } else {
      loaded.push_back(type);
    }
  }
  if (!errors.empty()) throw ReflectionTypeLoadException(std::move(loaded), std::move(errors));
  return loaded;
}

// Null stands for two cases: no type of that name, or one whose bases or interfaces are not all
// registered. The second is the case in which GetTypes throws.
const Type* Assembly::GetType(std::string_view full_name) const {
  const Type* found = nullptr;
  {
    auto lock = Registry::Lock();
    for (const Type* type : types_) {
      if (type->FullName() == full_name) {
        found = type;
        break;
      }
    }
  }
  return found != nullptr && MissingDependency(*found) == nullptr ? found : nullptr;
}

const Method& Assembly::ResolveMethod(std::int32_t metadata_token) const {
  // Made unsigned so that the shift below brings in zeros for a negative token too.
  const auto token = static_cast<std::uint32_t>(metadata_token);
  const std::uint32_t row = token & 0x00FFFFFFu;
  {
    auto lock = Registry::Lock();
    // The high byte must be 0x06 and the rest is a row counted from one: 0x06000003 gives row 3
    // and methods_[2]. Testing `row >= 1` first keeps row 0 from wrapping round to a huge index.
    if ((token >> 24) == 0x06u && row >= 1 && row <= methods_.size()) return *methods_[row - 1];
  }
  // The text takes 11 characters with its terminator: "0x", eight digits and the null.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", token);
  throw ArgumentOutOfRangeException("metadataToken", std::string("Token ") + text +
                                                         " is not a valid method token in the "
                                                         "scope of assembly '" +
                                                         name_ + "'.");
}

std::vector<const Assembly*> GetAssemblies() { return Registry::Assemblies(); }

}  // namespace corvane::host::code
