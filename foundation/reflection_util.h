// ReflectionUtil: which concrete types implement a base type marked with AutoReflectionAttribute,
// found by one scan of the loaded code per process (host/code), so later questions are map
// lookups. The scan registers the base types in parallel on worker threads. A closed form of a
// marked generic base gets its generic implementations closed with the same arguments on
// demand, through the instantiations their registrants built; the answer is cached.
// Threading: any thread. The scan runs once under a lock; lookups take no lock of the scan.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "host/code/reflection.h"

namespace corvane::foundation {

// Marks a base type (an interface or a non-sealed abstract class) whose implementations the scan
// collects; a class also counts as marked when one of its base classes is.
struct AutoReflectionAttribute {
  static constexpr bool AllowMultiple = false;
  static constexpr bool Inherited = true;
};

class ReflectionUtil {
 public:
  // Shared by every caller: never changed once handed out.
  using TypeList = std::shared_ptr<const std::vector<const host::code::Type*>>;

  ReflectionUtil() = delete;

  // The one-time scan over the assemblies loaded now.
  static void Initialize();
  // The scan over `assemblies`, without the one-time guard: adds lists for base types that have
  // none and leaves the others.
  static void ScanAssembly(std::span<const host::code::Assembly* const> assemblies);
  // The implementations of `baseType`; empty for a type that is no marked base, and for every
  // type before Initialize.
  static TypeList GetImplementations(const host::code::Type& baseType);
  template <class T>
  static TypeList GetImplementations() {
    return GetImplementations(host::code::TypeOf<T>());
  }
  // Forgets every answer, so the next Initialize scans again.
  static void ClearCache();
};

}  // namespace corvane::foundation
