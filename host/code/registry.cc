/*
 * Keeps the process-wide table of reflected types and moves a type through three stages: an
 * interned placeholder, a private draft and published data. Intern hands out one Type record per
 * C++ type, usable before registration. A TypeDraft collects the definition and its closed
 * generics, and Commit checks them again under the lock. Static registration then publishes at
 * once, while a code image queues its types in AssemblyState until PublishImage publishes them
 * together. Early checks throw to the registrant; a conflict found in Commit is logged and that
 * draft is dropped.
 */
#include "host/code/registry.h"

#include <algorithm>

#include "host/code/code_image.h"
#include "host/log/log.h"
#include "host/text.h"

namespace corvane::host::code {
namespace detail {
namespace {

struct Domain {
  std::mutex mutex;
  // Records are held by pointer, so a Type keeps its address when the map rehashes; references
  // from Intern rely on that.
  std::unordered_map<std::type_index, std::unique_ptr<Type>> records;
  std::vector<std::unique_ptr<Assembly>> assemblies;
  // Maps a definition and its ordered arguments to the closed record. An image's instantiations
  // appear here only once PublishImage runs.
  std::map<InstantiationKey, const Type*> instantiations;
  std::set<const Assembly*> metadata_loaded;
  std::set<std::string, std::less<>> unlisted;  // names left out of the list, for tests
};

// The function-local static is built on first use, so registrations run by static initializers
// find it whatever order the translation units start in.
Domain& State() {
  // Never destroyed: types outlive the statics of every library that reads them.
  static Domain& domain = *new Domain;
  return domain;
}

// "corvane::host::code::detail::TemplateKey<ns::Box>" stands for the template "ns::Box".
std::string FallbackName(const std::string& name, RecordKind kind) {
  if (kind != RecordKind::GenericDefinition) return name;
  // Takes the first '<' and the last '>', so brackets inside the argument survive:
  // "K<ns::A<int>::B>" gives "ns::A<int>::B".
  const std::size_t open = name.find('<');
  const std::size_t close = name.rfind('>');
  if (open == std::string::npos || close == std::string::npos || close < open) return name;
  return name.substr(open + 1, close - open - 1);
}

// Adds the flags that others imply, for placeholders and registered types alike. Later code can
// then test Abstract alone and cover interfaces too, as AddInstantiation does.
TypeFlags Normalized(TypeFlags flags) {
  if (HasFlag(flags, TypeFlags::Interface)) flags = flags | TypeFlags::Abstract;
  if (HasFlag(flags, TypeFlags::ValueType)) flags = flags | TypeFlags::Sealed;
  return flags;
}

[[noreturn]] void ThrowAlreadyRegistered(const std::string& name) {
  throw InvalidOperationException("Type '" + name + "' is already registered.");
}

// A type committed by an image waits in the state with its record still unregistered, so checks
// must ask here as well as look at the registered flag.
bool Pending(const AssemblyState& state, const Type* record) {
  return std::any_of(state.pending.begin(), state.pending.end(),
                     [record](const auto& entry) { return entry.first == record; });
}

// Reads the shared map, so the caller must hold the lock. The second search covers instantiations
// this image has queued but not yet published.
bool InstantiationTaken(const AssemblyState& state, const InstantiationKey& key) {
  if (State().instantiations.contains(key)) return true;
  return std::any_of(state.pending_instantiations.begin(), state.pending_instantiations.end(),
                     [&key](const auto& entry) { return entry.first == key; });
}

}  // namespace

// std::mutex is not recursive, so a holder must not call another function that takes this lock.
// That is why Commit uses Pending and InstantiationTaken directly instead of CheckInstantiation.
std::unique_lock<std::mutex> Registry::Lock() { return std::unique_lock(State().mutex); }

const Type& Registry::Intern(const std::type_info& key, const std::string& name, TypeFlags flags,
                             RecordKind kind) {
  // The placeholder is built before locking, which keeps the critical section short, and is thrown
  // away if the record exists.
  auto fallback = std::make_unique<TypeData>();
  fallback->full_name = FallbackName(name, kind);
  fallback->flags = Normalized(flags);
  auto lock = Lock();
  auto& slot = State().records[std::type_index(key)];
  // The first caller's name and flags win; later calls for the same key get the existing record
  // and their arguments are ignored.
  if (!slot) slot.reset(new Type(std::type_index(key), std::move(fallback)));
  return *slot;
}

// Returns data owned by the caller and stores nothing in the registry. The name is not reserved,
// so another thread may still take it before Commit, which repeats these checks.
std::unique_ptr<TypeData> Registry::BeginType(AssemblyState& state, const Type& record,
                                              std::string_view full_name, TypeFlags flags) {
  if (text::IsBlank(full_name)) throw ArgumentException("A type needs a full name.", "full_name");
  auto data = std::make_unique<TypeData>();
  data->full_name = std::string(full_name);
  data->assembly = state.assembly;
  data->flags = Normalized(flags);
  data->registered = true;
  auto lock = Lock();
  if (record.Data().registered || Pending(state, &record)) ThrowAlreadyRegistered(data->full_name);
  // Commit adds names to this set even for a deferred image, so two types with one name inside an
  // image are caught here.
  if (state.assembly->type_names_.contains(full_name)) {
    throw InvalidOperationException("Assembly '" + state.assembly->Name() +
                                    "' already has a type named '" + data->full_name + "'.");
  }
  return data;
}

// Rejects two different clashes: the closed record already has a definition, or another record
// already stands for the same definition and arguments.
void Registry::CheckInstantiation(AssemblyState& state, const Type& record,
                                  const InstantiationKey& key) {
  auto lock = Lock();
  if (record.Data().registered || Pending(state, &record))
    ThrowAlreadyRegistered(record.FullName());
  if (InstantiationTaken(state, key)) {
    throw InvalidOperationException("An instantiation of '" + key.first->FullName() +
                                    "' with these arguments is already registered.");
  }
}

// Builds the method without a token; Commit assigns that once the type is accepted, so a rejected
// draft uses up no numbers.
std::unique_ptr<Method> Registry::NewMethod(const Type& declaring, MethodDraft draft) {
  std::unique_ptr<Method> method(new Method());
  method->name_ = std::move(draft.name);
  method->declaring_type_ = &declaring;
  method->is_static_ = draft.is_static;
  method->flags_ = draft.flags;
  method->parameters_ = std::move(draft.parameters);
  method->return_type_ = draft.return_type;
  method->attributes_ = std::move(draft.attributes);
  method->invoke_ = draft.invoke;
  method->typed_ = draft.typed;
  method->signature_ = draft.signature;
  return method;
}

std::unique_ptr<Method> Registry::NewConstructor(const Type& declaring, FactoryFn factory,
                                                 bool is_public) {
  // TypeOf must not run under the registry lock, so this function has to be called without it. The
  // static keeps the lookup to the first call.
  static const Type& kVoid = TypeOf<void>();
  std::unique_ptr<Method> method(new Method());
  method->name_ = ".ctor";
  method->declaring_type_ = &declaring;
  method->is_public_ = is_public;
  method->return_type_ = &kVoid;
  method->factory_ = factory;
  return method;
}

void Registry::Commit(TypeDraft::Data& draft) noexcept {
  AssemblyState& state = *draft.state;
  Assembly& assembly = *state.assembly;
  const std::string name = draft.type->full_name;
  auto lock = Lock();
  // Checks ran when the draft began; only a registration racing on another thread gets here.
  bool taken = draft.record->Data().registered || Pending(state, draft.record) ||
               assembly.type_names_.contains(name);
  // Tests the closed types together with the definition before anything changes, so a draft is
  // accepted whole or not at all.
  for (auto& instantiation : draft.instantiations) {
    taken = taken || instantiation.record->Data().registered ||
            Pending(state, instantiation.record) ||
            InstantiationTaken(state, {draft.record, instantiation.type->generic_arguments});
  }
  if (taken) {
    // Released first because the lock is not held while calling out to other code. The clash is
    // logged rather than thrown since Commit is noexcept.
    lock.unlock();
    log::Error("Type registration ignored: '" + name + "' is already registered.");
    return;
  }
  auto number = [&assembly](Method* method) {
    if (method == nullptr) return;
    // The low part is the method's one-based place in the assembly's table: the first method gets
    // 0x06000001 and the tenth 0x0600000A.
    method->token_ = static_cast<std::int32_t>(0x06000000u | (assembly.methods_.size() + 1));
    assembly.methods_.push_back(method);
  };
  // Numbers the constructor, then methods in the order added, then closed types' constructors. In
  // an empty assembly, a type with a factory, two methods and one closed type with a factory uses
  // 1 to 4; a missing constructor uses no number. This must precede publishing, which moves the
  // data away and lets readers see it without a lock.
  number(draft.type->constructor.get());
  for (auto& method : draft.type->methods) number(method.get());
  for (auto& instantiation : draft.instantiations) number(instantiation.type->constructor.get());
  // Only the definition joins the assembly's list, so TypeNames does not report closed types such
  // as "ns::Box[ns::Item]".
  assembly.types_.push_back(draft.record);
  assembly.type_names_.insert(name);

  auto publish = [&state](Type* record, std::unique_ptr<TypeData> data) {
    if (state.deferred) {
      state.pending.emplace_back(record, std::move(data));
    } else {
      Define(*record, std::move(data));
    }
  };
  publish(draft.record, std::move(draft.type));
  for (auto& instantiation : draft.instantiations) {
    // The key copies the arguments before publish below moves the type data out and leaves the
    // pointer null.
    InstantiationKey key{draft.record, instantiation.type->generic_arguments};
    if (state.deferred) {
      state.pending_instantiations.emplace_back(std::move(key), instantiation.record);
    } else {
      State().instantiations.emplace(std::move(key), instantiation.record);
    }
    publish(instantiation.record, std::move(instantiation.type));
  }
  draft.instantiations.clear();
}

// Finds or creates, so repeated registrations under one name fill the same assembly. Assemblies
// from code images are skipped, and one of those may carry the same name.
Assembly& Registry::BuiltinAssembly(std::string_view name) {
  auto lock = Lock();
  for (auto& assembly : State().assemblies) {
    if (!assembly->from_code_image_ && assembly->name_ == name) return *assembly;
  }
  State().assemblies.emplace_back(new Assembly(std::string(name), false));
  return *State().assemblies.back();
}

std::unique_ptr<AssemblyState> Registry::BeginImage(std::string_view name) {
  std::unique_ptr<Assembly> assembly(new Assembly(std::string(name), true));
  // The state keeps a raw pointer and then takes ownership; moving the unique_ptr leaves the
  // assembly's address unchanged. No lock is needed, as nothing is shared yet.
  auto state = std::make_unique<AssemblyState>(assembly.get(), true);
  state->owned = std::move(assembly);
  return state;
}

const Assembly& Registry::PublishImage(ImageLoadContext& context) {
  if (!context.state_) throw BadImageFormatException("The code image declared no assembly.");
  AssemblyState& state = *context.state_;
  auto lock = Lock();
  // Checks both queues before defining anything, so a clash throws with the domain untouched. The
  // checks are needed again because other registrations may have taken a record since the image's
  // Commit, which sees only its own queue.
  for (auto& [record, data] : state.pending) {
    if (record->Data().registered) ThrowAlreadyRegistered(data->full_name);
  }
  for (auto& [key, record] : state.pending_instantiations) {
    if (State().instantiations.contains(key)) ThrowAlreadyRegistered(record->FullName());
  }
  for (auto& [record, data] : state.pending) Define(*record, std::move(data));
  for (auto& [key, record] : state.pending_instantiations) {
    State().instantiations.emplace(std::move(key), record);
  }
  state.pending.clear();
  state.pending_instantiations.clear();
  State().assemblies.push_back(std::move(state.owned));
  // The lock is still held, so the last entry is the assembly just added.
  return *State().assemblies.back();
}

std::vector<std::string> Registry::TypeNames(const Assembly& assembly) {
  auto lock = Lock();
  std::vector<std::string> names;
  names.reserve(assembly.types_.size());
  for (const Type* type : assembly.types_) names.push_back(type->FullName());
  return names;
}

// Returns a snapshot. Names are matched against the unlisted set, so hiding a name hides both a
// built-in and an image assembly that carry it; lookup by BuiltinAssembly is unaffected.
std::vector<const Assembly*> Registry::Assemblies() {
  auto lock = Lock();
  std::vector<const Assembly*> out;
  out.reserve(State().assemblies.size());
  for (auto& assembly : State().assemblies) {
    if (!State().unlisted.contains(assembly->name_)) out.push_back(assembly.get());
  }
  return out;
}

// Arguments match by record and order, so (A, B) and (B, A) are different keys. Returns null when
// nothing published matches.
const Type* Registry::FindInstantiation(const InstantiationKey& key) {
  auto lock = Lock();
  auto it = State().instantiations.find(key);
  return it == State().instantiations.end() ? nullptr : it->second;
}

bool Registry::MarkMetadataLoaded(const Assembly& assembly) {
  auto lock = Lock();
  // Insertion tests and marks in one step under the lock, so of two threads racing on an assembly
  // exactly one gets true.
  return State().metadata_loaded.insert(&assembly).second;
}

bool Registry::MetadataLoaded(const Assembly& assembly) {
  auto lock = Lock();
  return State().metadata_loaded.contains(&assembly);
}

const Type& Intern(const std::type_info& key, const std::string& name, TypeFlags flags,
                   RecordKind kind) {
  return Registry::Intern(key, name, flags, kind);
}

// ---- TypeDraft ----

namespace {

// Raised once a closed type exists. Closing copies the definition's attributes and checks its
// parameter count at that moment, so later changes would not reach types already closed.
[[noreturn]] void ThrowDefinitionOrder(const TypeData& type) {
  throw InvalidOperationException("Generic definition '" + type.full_name +
                                  "': declare its parameters, base, interfaces and attributes "
                                  "before Close.");
}

}  // namespace

TypeDraft::TypeDraft(AssemblyState& state, const Type& record, std::string_view full_name,
                     TypeFlags flags, bool generic_definition) {
  // The definition flag comes only from the bool; a caller who passes it among the flags is
  // refused, which keeps the two from disagreeing.
  if (generic_definition) {
    flags = flags | TypeFlags::GenericDefinition;
  } else if (HasFlag(flags, TypeFlags::GenericDefinition)) {
    throw InvalidOperationException("Type '" + std::string(full_name) +
                                    "': generic definitions are registered with Generic<>().");
  }
  data_.reset(new Data{
      &state, Registry::Mutable(record), Registry::BeginType(state, record, full_name, flags), {}});
}

// The moves and destructor are defaulted here, where Data is a complete type. A draft destroyed
// before Commit registers nothing.
TypeDraft::TypeDraft(TypeDraft&&) noexcept = default;
TypeDraft& TypeDraft::operator=(TypeDraft&&) noexcept = default;
TypeDraft::~TypeDraft() = default;

// Needs a live draft: Commit releases the data, and the setters below depend on it in the same
// way.
TypeFlags TypeDraft::Flags() const noexcept { return data_->type->flags; }

void TypeDraft::SetBase(Edge base) {
  TypeData& type = *data_->type;
  if (!data_->instantiations.empty()) ThrowDefinitionOrder(type);
  // A null type marks the base as unset, so the first non-null base fills the slot and another
  // call throws.
  if (type.base.type != nullptr) {
    throw InvalidOperationException("Type '" + type.full_name + "' has a base already.");
  }
  type.base = base;
}

void TypeDraft::AddInterface(Edge interface) {
  TypeData& type = *data_->type;
  if (!data_->instantiations.empty()) ThrowDefinitionOrder(type);
  if (std::find(type.interface_types.begin(), type.interface_types.end(), interface.type) !=
      type.interface_types.end()) {
    throw InvalidOperationException("Type '" + type.full_name + "' declares interface '" +
                                    interface.type->FullName() + "' twice.");
  }
  // The two lists grow together, so index i in one describes the same interface as index i in the
  // other.
  type.interfaces.push_back(interface);
  type.interface_types.push_back(interface.type);
}

namespace {

void AddAttributeTo(std::vector<AttributeRecord>& attributes, AttributeRecord attribute,
                    const std::string& owner) {
  // The incoming attribute's own allow_multiple decides: when it is false, one earlier record of
  // the same type is enough to refuse it.
  if (!attribute.allow_multiple &&
      std::any_of(attributes.begin(), attributes.end(),
                  [&attribute](const AttributeRecord& a) { return a.type == attribute.type; })) {
    throw InvalidOperationException("Attribute '" + attribute.type->FullName() +
                                    "' may be applied once to '" + owner + "'.");
  }
  attributes.push_back(std::move(attribute));
}

}  // namespace

void TypeDraft::AddAttribute(AttributeRecord attribute) {
  TypeData& type = *data_->type;
  if (!data_->instantiations.empty()) ThrowDefinitionOrder(type);
  AddAttributeTo(type.attributes, std::move(attribute), type.full_name);
}

// Allowed after Close, unlike the base or attributes, because closed types receive their own
// factory through AddInstantiation.
void TypeDraft::SetFactory(FactoryFn factory, bool is_public) {
  TypeData& type = *data_->type;
  if (type.constructor) {
    throw InvalidOperationException("Type '" + type.full_name + "' has a factory already.");
  }
  type.constructor = Registry::NewConstructor(*data_->record, factory, is_public);
}

void TypeDraft::AddMethod(MethodDraft method) {
  TypeData& type = *data_->type;
  if (text::IsBlank(method.name) || method.name == ".ctor") {
    throw ArgumentException("A method needs a name of its own.", "name");
  }
  // Compares names only, so two methods that differ just in parameters cannot share a name.
  if (std::any_of(type.methods.begin(), type.methods.end(),
                  [&method](const auto& m) { return m->Name() == method.name; })) {
    throw InvalidOperationException("Type '" + type.full_name + "' has a method named '" +
                                    method.name + "' already.");
  }
  // Attributes pass one by one into a fresh list, so a duplicate within the same method draft is
  // found.
  std::vector<AttributeRecord> attributes;
  for (auto& attribute : method.attributes) {
    AddAttributeTo(attributes, std::move(attribute), type.full_name + "." + method.name);
  }
  method.attributes = std::move(attributes);
  auto& added = type.methods.emplace_back(Registry::NewMethod(*data_->record, std::move(method)));
  // The raw pointer stays valid as the owning vector grows, because the method itself is held by
  // unique_ptr.
  type.method_list.push_back(added.get());
}

void TypeDraft::AddGenericParameter(std::string_view name, GenericParameterFlags flags,
                                    std::vector<const Type*> constraints) {
  TypeData& type = *data_->type;
  if (!HasFlag(type.flags, TypeFlags::GenericDefinition)) {
    throw InvalidOperationException("Type '" + type.full_name + "' is no generic definition.");
  }
  if (!data_->instantiations.empty()) ThrowDefinitionOrder(type);
  // The position is the size before the push, so parameters are numbered from 0 in the order
  // declared.
  type.generic_parameters.push_back({std::string(name),
                                     static_cast<int>(type.generic_parameters.size()), flags,
                                     std::move(constraints)});
}

void TypeDraft::AddInstantiation(const Type& record, std::vector<const Type*> arguments, Edge base,
                                 std::vector<Edge> interfaces, FactoryFn factory) {
  TypeData& definition = *data_->type;
  if (arguments.size() != definition.generic_parameters.size()) {
    throw InvalidOperationException("Generic definition '" + definition.full_name + "' declares " +
                                    std::to_string(definition.generic_parameters.size()) +
                                    " parameters; Close got " + std::to_string(arguments.size()) +
                                    " arguments.");
  }
  // CheckInstantiation sees only committed types, so closing the same record twice within this
  // draft has to be caught here.
  for (const auto& instantiation : data_->instantiations) {
    if (instantiation.record == &record) ThrowAlreadyRegistered(record.FullName());
  }
  Registry::CheckInstantiation(*data_->state, record, {data_->record, arguments});

  auto type = std::make_unique<TypeData>();
  // Joins the argument names with commas and no spaces: "ns::Map" closed over "A" and "B" becomes
  // "ns::Map[A,B]".
  type->full_name = definition.full_name + "[";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) type->full_name += ",";
    type->full_name += arguments[i]->FullName();
  }
  type->full_name += "]";
  type->assembly = definition.assembly;
  // Dropping this flag is what tells a closed type from its definition; the rest, such as
  // Abstract, carry over.
  type->flags = definition.flags & ~TypeFlags::GenericDefinition;
  type->registered = true;
  type->base = base;
  for (const Edge& edge : interfaces) {
    type->interfaces.push_back(edge);
    type->interface_types.push_back(edge.type);
  }
  type->attributes = definition.attributes;
  // A factory supplied for an abstract or value type is ignored without an error. Interfaces are
  // covered too, since Normalized gave their definition the Abstract flag.
  constexpr TypeFlags kNoFactory = TypeFlags::Abstract | TypeFlags::ValueType;
  if (factory != nullptr && (type->flags & kNoFactory) == TypeFlags::None) {
    type->constructor = Registry::NewConstructor(record, factory, true);
  }
  type->generic_definition = data_->record;
  // Moved last, after the check, the count and the name have used the arguments.
  type->generic_arguments = std::move(arguments);
  data_->instantiations.push_back({Registry::Mutable(record), std::move(type)});
}

// Does nothing on a moved-from or already committed draft. The data is released whether the
// registry accepted it or logged a clash, so a draft gets one attempt.
void TypeDraft::Commit() noexcept {
  if (!data_) return;
  Registry::Commit(*data_);
  data_.reset();
}

// Registers from a constructor, so a static object of this type runs the body during static
// initialization.
StaticRegistration::StaticRegistration(std::string_view assembly_name, RegisterFn body) {
  RegisterTypes(assembly_name, body);
}

}  // namespace detail

// Works on names alone, so the assembly need not exist yet. Repeating a call with the same value
// changes nothing.
void SetAssemblyListedForTest(std::string_view name, bool listed) {
  auto lock = detail::Registry::Lock();
  auto& unlisted = detail::State().unlisted;
  if (listed) {
    // The set's transparent comparator lets find take the string_view directly; erasing by
    // iterator then avoids building a std::string.
    if (auto it = unlisted.find(name); it != unlisted.end()) unlisted.erase(it);
  } else {
    unlisted.emplace(name);
  }
}

void RegisterTypes(std::string_view assembly_name, detail::RegisterFn body) {
  if (text::IsBlank(assembly_name)) {
    throw ArgumentException("An assembly needs a name.", "assembly_name");
  }
  // Not deferred, so each commit publishes at once and types committed before the body throws stay
  // registered. The state lives on this stack frame and drafts point to it, so they must not
  // outlive the call.
  detail::AssemblyState state(&detail::Registry::BuiltinAssembly(assembly_name), false);
  AssemblyBuilder builder(state);
  body(builder);
}

ImageLoadContext::ImageLoadContext() = default;
// Destroying a context that was not published frees its private assembly and queued type data; the
// domain never saw them.
ImageLoadContext::~ImageLoadContext() = default;

void ImageLoadContext::Register(std::string_view assembly_name, detail::RegisterFn body) {
  if (state_) throw InvalidOperationException("A code image declares one assembly.");
  if (text::IsBlank(assembly_name)) {
    throw ArgumentException("A code image's assembly needs a name.", "assembly_name");
  }
  // The state is stored before the body runs, so a body that throws still leaves this context used
  // and a second Register is refused. Types wait in the state until PublishImage.
  state_ = detail::Registry::BeginImage(assembly_name);
  AssemblyBuilder builder(*state_);
  body(builder);
}

}  // namespace corvane::host::code
