/*
 * Turns the manifest's initializer list into method calls. Dispatch indexes the manifest's
 * assemblies by name, sorts the items and passes them one at a time to DispatchItem, which checks
 * the item, finds its loaded assembly, resolves and verifies the method and invokes it. The
 * process-wide set of invoked methods is the state kept between dispatches: a key goes in before
 * its method is resolved and comes out again on failure. The first failed item stops the loop, and
 * methods that returned before it stay recorded.
 */
#include "hotcode/hot_code_runtime_initialize_dispatcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/code/reflection.h"
#include "host/errors.h"
#include "host/text.h"

namespace corvane::hotcode {
namespace {

using host::code::Assembly;
using host::code::Method;
using Item = HotCodeRuntimeInitializeItem;

// A method of one loaded assembly object, by token.
struct InvocationKey {
  // Compared by address, so equal tokens in two assembly objects give different keys.
  const Assembly* assembly;
  std::int32_t metadata_token;

  bool operator==(const InvocationKey&) const = default;
};

struct InvocationKeyHash {
  std::size_t operator()(const InvocationKey& key) const noexcept {
    // The step through uint32_t keeps a negative token from being sign-extended when size_t is
    // wider.
    const auto token = static_cast<std::size_t>(static_cast<std::uint32_t>(key.metadata_token));
    if (key.assembly == nullptr) return token;
    return (std::hash<const Assembly*>{}(key.assembly) * 397) ^ token;
  }
};

using InvokedSet = std::unordered_set<InvocationKey, InvocationKeyHash>;

InvokedSet& InvokedMethods() {
  static InvokedSet& invoked = *new InvokedSet;
  return invoked;
}

void Append(HotCodeLoadReport* report, std::string_view line) {
  if (report) report->Append(line);
}

std::string Suffix(const Item& item) {
  return fmt::format("{}, type={}, method={}", item.AssemblyName, item.DeclaringTypeFullName,
                     item.MethodName);
}

// Absent and empty are one value here: the manifest reader keeps an absent Md5 empty.
bool Md5Equal(std::string_view a, std::string_view b) {
  return host::text::EqualsIgnoreAsciiCase(a, b);
}

using AssemblyMap = std::unordered_map<std::string_view, const HotCodeAssemblyItem*>;

// The map's keys are views of the manifest's strings and its values point at the manifest's
// entries, so it may be used only while the manifest lives unchanged.
bool TryBuildAssemblyMap(const HotCodeCodePackManifest& manifest, AssemblyMap& map,
                         HotCodeLoadReport* report) {
  // The list is never absent in this form of the manifest: an absent key reads as empty, which
  // leaves every item without its assembly and so fails each one with the MD5 line.
  for (const std::optional<HotCodeAssemblyItem>& entry : manifest.HotUpdateAssemblies) {
    // Passed over rather than refused: DispatchItem rejects a blank assembly name before it looks
    // in the map, so no item can need such an entry.
    if (!entry || host::text::IsBlank(entry->AssemblyName)) continue;
    // emplace keeps the first entry and gives false for a second one of exactly the same name.
    if (!map.emplace(entry->AssemblyName, &*entry).second) {
      Append(report,
             "runtime initialize failed: duplicate manifest assembly=" + entry->AssemblyName);
      return false;
    }
  }
  return true;
}

// By token first; a token that names nothing or no ordinary method falls back to the method of
// that name that the named type declares (one per name in this reflection, so never ambiguous).
const Method* ResolveMethod(const Assembly& assembly, const Item& item) {
  try {
    const Method& method = assembly.ResolveMethod(item.MetadataToken);
    // A constructor's token is no error here; control leaves the try block and goes on to the
    // name.
    if (!method.IsConstructor()) return &method;
  } catch (...) {
    // Not found by token: by name below.
  }
  // Outside the try block, so an error raised from here on reaches DispatchItem, which erases the
  // key and rethrows.
  const host::code::Type* type = assembly.GetType(item.DeclaringTypeFullName);
  if (type == nullptr) return nullptr;
  const Method* method = type->GetMethod(item.MethodName);
  return method != nullptr && method->IsStatic() ? method : nullptr;
}

// Applied however the method was found, because a token can resolve to a valid method of another
// type. The null test must stay first, since the later terms dereference the pointer. The call
// passes neither an instance nor arguments, hence the demand for a static method without
// parameters.
bool Matches(const Method* method, const Item& item) {
  return method != nullptr && method->IsStatic() && !method->IsConstructor() &&
         !method->IsGeneric() && method->Parameters().empty() &&
         method->DeclaringType().FullName() == item.DeclaringTypeFullName &&
         method->Name() == item.MethodName;
}

// `success` decides whether the dispatch goes on, `invoked` whether the item is counted; a skipped
// item is {true, false}.
struct ItemOutcome {
  bool success;
  bool invoked;
};

ItemOutcome DispatchItem(const std::optional<Item>& entry, const AssemblyMap& map,
                         const HotCodeAssemblyLoader& loader, HotCodeLoadReport* report) {
  // A token of 0 refuses the item even when its type and name would find a method.
  if (!entry || host::text::IsBlank(entry->AssemblyName) ||
      host::text::IsBlank(entry->DeclaringTypeFullName) || host::text::IsBlank(entry->MethodName) ||
      entry->MetadataToken == 0) {
    Append(report, "runtime initialize failed: invalid index item");
    return {false, false};
  }
  const Item& item = *entry;
  const auto listed = map.find(item.AssemblyName);
  if (listed == map.end() || !Md5Equal(item.AssemblyMd5, listed->second->Md5)) {
    Append(report, "runtime initialize failed: manifest MD5 mismatch. assembly=" + Suffix(item));
    return {false, false};
  }
  const Assembly* assembly = nullptr;
  bool loaded_from_code_pack = false;
  if (!loader.TryGetLoadedAssembly(item.AssemblyName, assembly, loaded_from_code_pack) ||
      assembly == nullptr) {
    Append(report, "runtime initialize failed: assembly not loaded. assembly=" + item.AssemblyName);
    return {false, false};
  }
  // Tested after the MD5 comparison, so even an item that ends up skipped must be listed in the
  // manifest with a matching MD5.
  if (!loaded_from_code_pack) {
    Append(report,
           "runtime initialize skipped: assembly already existed. assembly=" + Suffix(item));
    return {true, false};
  }
  const InvocationKey key{assembly, item.MetadataToken};
  // The insert both tests and records. With the key in place before the call, a dispatch started
  // from inside the method finds it and skips the item.
  if (!InvokedMethods().insert(key).second) {
    Append(report, "runtime initialize skipped: already invoked. assembly=" + Suffix(item));
    return {true, false};
  }
  // From here every failure forgets the key, so a later load tries the method again.
  const Method* method = nullptr;
  try {
    method = ResolveMethod(*assembly, item);
  } catch (...) {
    InvokedMethods().erase(key);
    throw;
  }
  if (!Matches(method, item)) {
    InvokedMethods().erase(key);
    Append(report, fmt::format("runtime initialize failed: method mismatch. assembly={}, type={}, "
                               "method={}, token={}",
                               item.AssemblyName, item.DeclaringTypeFullName, item.MethodName,
                               item.MetadataToken));
    return {false, false};
  }
  try {
    method->Invoke();
  } catch (const host::TargetInvocationException& wrapper) {
    InvokedMethods().erase(key);
    // The method's own error is the wrapper's inner one.
    const std::exception_ptr own =
        wrapper.InnerException() ? wrapper.InnerException() : std::current_exception();
    Append(report, fmt::format("runtime initialize failed: invocation exception. assembly={}, "
                               "error={}",
                               Suffix(item), host::ErrorText(own)));
    return {false, false};
  } catch (...) {
    InvokedMethods().erase(key);
    Append(report,
           fmt::format("runtime initialize failed: reflection exception. assembly={}, error={}",
                       Suffix(item), host::ErrorText(std::current_exception())));
    return {false, false};
  }
  // Load type 0 alone gives late=False; type 1, for example, is written as
  // loadType=BeforeSceneLoad, late=True.
  Append(report,
         fmt::format("runtime initialize invoked. assembly={}, loadType={}, late={}", Suffix(item),
                     HotCodeRuntimeInitializeDispatcher::LoadTypeName(item.LoadType),
                     host::text::BoolText(item.LoadType != 0)));
  return {true, true};
}

}  // namespace

std::string HotCodeRuntimeInitializeDispatcher::LoadTypeName(std::int32_t load_type) {
  switch (load_type) {
    case 0:
      return "AfterSceneLoad";
    case 1:
      return "BeforeSceneLoad";
    case 2:
      return "AfterAssembliesLoaded";
    case 3:
      return "BeforeSplashScreen";
    case 4:
      return "SubsystemRegistration";
    default:
      return std::to_string(load_type);
  }
}

bool HotCodeRuntimeInitializeDispatcher::Dispatch(const HotCodeCodePackManifest* manifest,
                                                  const HotCodeAssemblyLoader* assembly_loader,
                                                  HotCodeLoadReport* report) {
  // Tested before the loader, so a null loader is accepted when there is nothing to run.
  if (manifest == nullptr || manifest->RuntimeInitializeItems.empty()) {
    Append(report, "runtime initialize: none");
    return true;
  }
  if (assembly_loader == nullptr) {
    Append(report, "runtime initialize failed: assembly loader missing");
    return false;
  }
  AssemblyMap map;
  // The whole map is built before the first item, so a duplicate assembly name ends the dispatch
  // with no method invoked.
  if (!TryBuildAssemblyMap(*manifest, map, report)) return false;

  // Sorting pointers leaves the manifest's own list in its order and copies no item.
  std::vector<const std::optional<Item>*> ordered;
  ordered.reserve(manifest->RuntimeInitializeItems.size());
  for (const std::optional<Item>& entry : manifest->RuntimeInitializeItems) {
    ordered.push_back(&entry);
  }
  const auto order = [](const std::optional<Item>* entry) {
    // An absent item gets the largest order, so items with smaller orders run before it ends the
    // dispatch as invalid.
    return *entry ? (*entry)->InvocationOrder : std::numeric_limits<std::int32_t>::max();
  };
  // std::sort promises nothing about equal elements, so items that share an InvocationOrder have
  // no set order among themselves.
  std::sort(ordered.begin(), ordered.end(),
            [&order](const auto* a, const auto* b) { return order(a) < order(b); });

  int invoked = 0;
  for (const std::optional<Item>* entry : ordered) {
    const ItemOutcome outcome = DispatchItem(*entry, map, *assembly_loader, report);
    if (!outcome.success) return false;
    if (outcome.invoked) ++invoked;
  }
  // `indexed` counts the skipped items as well: three items that all ran in an earlier load give
  // indexed=3, invoked=0.
  Append(report, fmt::format("runtime initialize completed. indexed={}, invoked={}",
                             manifest->RuntimeInitializeItems.size(), invoked));
  return true;
}

void HotCodeRuntimeInitializeDispatcher::ResetForTest() { InvokedMethods().clear(); }

}  // namespace corvane::hotcode
