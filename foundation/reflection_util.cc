#include "foundation/reflection_util.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "host/errors.h"

namespace corvane::foundation {

namespace code = host::code;
using TypeList = ReflectionUtil::TypeList;
using Types = std::vector<const code::Type*>;

namespace {

// A map that many threads read and fill at once; the first value added under a key stays.
class ConcurrentTypeMap {
 public:
  TypeList Find(const code::Type* key) const {
    std::shared_lock lock(mutex_);
    const auto found = map_.find(key);
    return found == map_.end() ? nullptr : found->second;
  }
  void TryAdd(const code::Type* key, TypeList value) {
    std::unique_lock lock(mutex_);
    map_.try_emplace(key, std::move(value));
  }
  void Clear() {
    std::unique_lock lock(mutex_);
    map_.clear();
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<const code::Type*, TypeList> map_;
};

struct State {
  ConcurrentTypeMap type_map;
  // Closed generic bases, keyed by their record (unique per closed type, unlike a text form).
  ConcurrentTypeMap generic_type_cache;
  std::atomic<bool> initialized{false};
  std::mutex lock_object;
};

State& GetState() {
  // Never destroyed: scans on other threads may still run while the process exits.
  static State& state = *new State;
  return state;
}

// Keeps the first occurrence of each type, in order.
TypeList Distinct(const Types& types) {
  Types out;
  out.reserve(types.size());
  std::unordered_set<const code::Type*> seen;
  for (const code::Type* type : types)
    if (seen.insert(type).second) out.push_back(type);
  return std::make_shared<const Types>(std::move(out));
}

// Every type of every assembly, in order; an assembly that lists only some of its types gives
// those, one that fails otherwise gives none.
Types AllTypes(std::span<const code::Assembly* const> assemblies) {
  Types all;
  for (const code::Assembly* assembly : assemblies) {
    if (assembly == nullptr) continue;
    try {
      const Types types = assembly->GetTypes();
      all.insert(all.end(), types.begin(), types.end());
    } catch (const code::ReflectionTypeLoadException& error) {
      all.insert(all.end(), error.Types().begin(), error.Types().end());
    } catch (...) {
    }
  }
  std::erase(all, nullptr);
  return all;
}

bool IsBaseType(const code::Type& type) {
  return (type.IsInterface() || (type.IsAbstract() && !type.IsSealed())) &&
         type.IsDefined<AutoReflectionAttribute>(true) && !type.IsObsolete();
}

// Whether `type` reaches a form of the generic definition `definition`: through its interfaces
// (and its ancestors') for an interface, through its proper base classes for a class.
bool ImplementsGenerically(const code::Type& type, const code::Type& definition) {
  if (definition.IsInterface()) {
    const Types interfaces = type.GetInterfaces();
    return std::any_of(interfaces.begin(), interfaces.end(), [&](const code::Type* i) {
      return i->GetGenericTypeDefinition() == &definition;
    });
  }
  for (const code::Type* base = type.BaseType(); base != nullptr; base = base->BaseType())
    if (base->GetGenericTypeDefinition() == &definition) return true;
  return false;
}

void RegisterBaseType(State& state, const code::Type& base, const Types& all) {
  Types implementations;
  for (const code::Type* type : all) {
    if (type->IsAbstract() || type->IsObsolete()) continue;
    const bool implements = base.IsGenericTypeDefinition() ? ImplementsGenerically(*type, base)
                                                           : base.IsAssignableFrom(*type);
    if (implements) implementations.push_back(type);
  }
  state.type_map.TryAdd(&base, Distinct(implementations));
}

// Runs `work(i)` for every i below `count` on worker threads and returns when all are done;
// the first error is raised again here.
template <class F>
void ParallelFor(std::size_t count, F work) {
  const std::size_t workers =
      std::min<std::size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> next{0};
  std::mutex error_lock;
  std::exception_ptr error;
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
      threads.emplace_back([&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
          try {
            work(i);
          } catch (...) {
            std::lock_guard lock(error_lock);
            if (!error) error = std::current_exception();
          }
        }
      });
    }
  }
  if (error) std::rethrow_exception(error);
}

// Whether the definition can be closed with `arguments`, by its parameters' constraints.
bool CanClose(const code::Type& definition, std::span<const code::Type* const> arguments) {
  const auto parameters = definition.GenericParameters();
  if (parameters.size() != arguments.size()) return false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const code::GenericParameter& parameter = parameters[i];
    const code::Type& argument = *arguments[i];
    for (const code::Type* constraint : parameter.constraints)
      if (!constraint->IsAssignableFrom(argument)) return false;
    const auto has = [&](code::GenericParameterFlags flag) {
      return code::HasFlag(parameter.flags, flag);
    };
    if (has(code::GenericParameterFlags::ReferenceType) && argument.IsValueType()) return false;
    if (has(code::GenericParameterFlags::ValueType) && !argument.IsValueType()) return false;
    // A value type has no parameterless constructor to find.
    if (has(code::GenericParameterFlags::DefaultConstructor) &&
        argument.GetConstructor() == nullptr)
      return false;
  }
  return true;
}

TypeList CloseImplementations(const code::Type& base, const Types& definitions) {
  const auto arguments = base.GenericArguments();
  Types closed;
  for (const code::Type* type : definitions) {
    if (type->IsGenericTypeDefinition()) {
      if (!CanClose(*type, arguments)) continue;
      try {
        closed.push_back(&type->MakeGenericType(arguments));
      } catch (const host::ArgumentException&) {
        // No instantiation with these arguments: this implementation only is skipped.
      }
    } else if (base.IsAssignableFrom(*type)) {
      closed.push_back(type);
    }
  }
  return Distinct(closed);
}

}  // namespace

void ReflectionUtil::Initialize() {
  State& state = GetState();
  if (state.initialized.load(std::memory_order_acquire)) return;
  std::lock_guard lock(state.lock_object);
  if (state.initialized.load(std::memory_order_acquire)) return;
  const auto assemblies = code::GetAssemblies();
  ScanAssembly(assemblies);
  state.initialized.store(true, std::memory_order_release);
}

void ReflectionUtil::ScanAssembly(std::span<const code::Assembly* const> assemblies) {
  State& state = GetState();
  const Types all = AllTypes(assemblies);
  Types bases;
  std::copy_if(all.begin(), all.end(), std::back_inserter(bases),
               [](const code::Type* type) { return IsBaseType(*type); });
  ParallelFor(bases.size(), [&](std::size_t i) { RegisterBaseType(state, *bases[i], all); });
}

TypeList ReflectionUtil::GetImplementations(const code::Type& baseType) {
  State& state = GetState();
  if (TypeList found = state.type_map.Find(&baseType)) return found;
  if (baseType.IsConstructedGenericType()) {
    if (TypeList cached = state.generic_type_cache.Find(&baseType)) return cached;
    if (TypeList definitions = state.type_map.Find(baseType.GetGenericTypeDefinition())) {
      TypeList closed = CloseImplementations(baseType, *definitions);
      state.generic_type_cache.TryAdd(&baseType, closed);
      return closed;
    }
  }
  static const TypeList empty = std::make_shared<const Types>();
  return empty;
}

void ReflectionUtil::ClearCache() {
  State& state = GetState();
  // Not in the middle of a scan, which would set the flag again over emptied maps.
  std::lock_guard lock(state.lock_object);
  state.type_map.Clear();
  state.generic_type_cache.Clear();
  state.initialized.store(false, std::memory_order_release);
}

}  // namespace corvane::foundation
