// What the plug-in scans of channel startup, of the platform contracts and of the update flow
// share: listing an assembly's loadable types, picking the concrete types that implement a
// plug-in interface and creating them, naming a plug-in object's type, and the handler lists
// kept by priority. For the shell and the libraries built on it, not for the game.
// Threading: the helpers keep no state; callers guard their lists.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "host/code/reflection.h"
#include "host/code/type_name.h"
#include "host/errors.h"

namespace corvane::startup::plugin {

// The loadable types of `assembly` in definition order. When only some of them load,
// `on_partial` receives the error and the types that did load are returned.
std::vector<const host::code::Type*> LoadableTypes(
    const host::code::Assembly& assembly,
    const std::function<void(const std::exception& error)>& on_partial);

// A type the scans instantiate: neither abstract nor an interface, and implementing `I`.
template <class I>
bool IsPlugin(const host::code::Type& type) {
  return !type.IsAbstract() && !type.IsInterface() &&
         host::code::TypeOf<I>().IsAssignableFrom(type);
}

// A new object of a plug-in type as `I`; raises what creating it raised (MissingMethodException
// when the constructor that `non_public` allows is missing).
template <class I>
std::shared_ptr<I> Create(const host::code::Type& type, bool non_public) {
  std::shared_ptr<I> object = type.CreateInstance(non_public).As<I>();
  if (!object) {
    throw host::InvalidCastException("Type '" + type.FullName() + "' cannot be used as '" +
                                     host::code::TypeOf<I>().FullName() + "'.");
  }
  return object;
}

// The full name of an object's concrete type, for log lines.
template <class T>
std::string TypeNameOf(const T& object) {
  return host::code::Demangle(typeid(object).name());
}

// Puts `handler` into `handlers` in place of every handler of the same concrete type and sorts
// the list by priority, highest first. Priorities are read before the list changes, so a
// handler whose Priority raises leaves the list as it was.
template <class H>
void ReplaceByTypeAndSort(std::vector<std::shared_ptr<H>>& handlers, std::shared_ptr<H> handler) {
  const std::type_info& type = typeid(*handler);
  std::vector<std::pair<std::int32_t, std::shared_ptr<H>>> ranked;
  ranked.reserve(handlers.size() + 1);
  for (auto& existing : handlers) {
    if (typeid(*existing) != type) ranked.emplace_back(existing->Priority(), existing);
  }
  ranked.emplace_back(handler->Priority(), std::move(handler));
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::shared_ptr<H>> sorted;
  sorted.reserve(ranked.size());
  for (auto& entry : ranked) sorted.push_back(std::move(entry.second));
  handlers.swap(sorted);
}

}  // namespace corvane::startup::plugin
