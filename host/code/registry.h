// Internal to host/code: the process-wide registry behind reflection.h and registration.h.
// One lock guards the record map, the assembly list, each assembly's tables and the
// instantiation map; type data is published through Type's atomic pointer and never changes
// after that, so reads of a type take no lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/code/reflection.h"
#include "host/code/registration.h"

namespace corvane::host::code {
class ImageLoadContext;
}  // namespace corvane::host::code

namespace corvane::host::code::detail {

struct TypeData {
  std::string full_name;
  const Assembly* assembly = nullptr;
  TypeFlags flags = TypeFlags::None;
  bool registered = false;
  Edge base{nullptr, nullptr};
  std::vector<Edge> interfaces;
  std::vector<const Type*> interface_types;
  std::vector<AttributeRecord> attributes;
  std::vector<std::unique_ptr<Method>> methods;
  std::vector<const Method*> method_list;
  std::unique_ptr<Method> constructor;
  const Type* generic_definition = nullptr;  // of a closed type
  std::vector<const Type*> generic_arguments;
  std::vector<GenericParameter> generic_parameters;
};

using InstantiationKey = std::pair<const Type*, std::vector<const Type*>>;

// The assembly that one builder chain (static registration) or one code image fills. An image's
// assembly and types stay private until the image's entry has returned.
class AssemblyState {
 public:
  AssemblyState(Assembly* assembly, bool deferred) : assembly(assembly), deferred(deferred) {}

  Assembly* assembly;
  bool deferred;
  std::unique_ptr<Assembly> owned;  // an image's assembly until it joins the domain
  std::vector<std::pair<Type*, std::unique_ptr<TypeData>>> pending;
  std::vector<std::pair<InstantiationKey, const Type*>> pending_instantiations;
};

struct TypeDraft::Data {
  AssemblyState* state;
  Type* record;
  std::unique_ptr<TypeData> type;
  struct Instantiation {
    Type* record;
    std::unique_ptr<TypeData> type;
  };
  std::vector<Instantiation> instantiations;
};

class Registry {
 public:
  // The registry's one lock; never held while calling out (TypeOf, registrant code).
  static std::unique_lock<std::mutex> Lock();
  static const Type& Intern(const std::type_info& key, const std::string& name, TypeFlags flags,
                            RecordKind kind);
  // Checks that `record` may be defined as `full_name` in the state's assembly.
  static std::unique_ptr<TypeData> BeginType(AssemblyState& state, const Type& record,
                                             std::string_view full_name, TypeFlags flags);
  static void CheckInstantiation(AssemblyState& state, const Type& record,
                                 const InstantiationKey& key);
  static std::unique_ptr<Method> NewMethod(const Type& declaring, MethodDraft draft);
  static std::unique_ptr<Method> NewConstructor(const Type& declaring, FactoryFn factory,
                                                bool is_public);
  static void Commit(TypeDraft::Data& draft) noexcept;
  static Assembly& BuiltinAssembly(std::string_view name);
  static std::unique_ptr<AssemblyState> BeginImage(std::string_view name);
  static const Assembly& PublishImage(ImageLoadContext& context);
  // Every type name an assembly defines, loadable or not.
  static std::vector<std::string> TypeNames(const Assembly& assembly);
  static std::vector<const Assembly*> Assemblies();
  static const Type* FindInstantiation(const InstantiationKey& key);
  // Marks the metadata of `assembly` as loaded; false when it already was.
  static bool MarkMetadataLoaded(const Assembly& assembly);
  static bool MetadataLoaded(const Assembly& assembly);

  // Publishes a record's definition; caller holds the lock.
  static void Define(Type& record, std::unique_ptr<TypeData> data) {
    record.definition_ = std::move(data);
    record.data_.store(record.definition_.get(), std::memory_order_release);
  }
  static Type* Mutable(const Type& type) { return const_cast<Type*>(&type); }
  static const TypeData& Data(const Type& type) { return type.Data(); }
};

}  // namespace corvane::host::code::detail
