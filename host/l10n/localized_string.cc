/*
 * Manages the named variables of a string reference as a small vector searched linearly by exact
 * name, which keeps the order of first adding and, through Add, at most one entry per name.
 */
#include "host/l10n/localized_string.h"

#include <algorithm>

#include "host/errors.h"

namespace corvane::host::l10n {

namespace {
template <class V>
auto FindIn(V& variables, std::string_view name) {
  return std::find_if(variables.begin(), variables.end(),
                      [name](const auto& v) { return v.name == name; });
}
}  // namespace

IVariable* LocalizedString::Find(std::string_view name) const noexcept {
  const auto it = FindIn(variables_, name);
  return it == variables_.end() ? nullptr : it->variable.get();
}

// The reference points into the vector, so it must not be held across Add, Remove or Clear.
const VariablePtr& LocalizedString::Get(std::string_view name) const {
  const auto it = FindIn(variables_, name);
  if (it == variables_.end())
    throw ArgumentException("The string reference holds no variable of that name.", "name");
  return it->variable;
}

VariablePtr LocalizedString::Add(std::string_view name, VariablePtr variable) {
  if (!variable) throw ArgumentNullException("variable");
  const auto it = FindIn(variables_, name);
  if (it == variables_.end()) {
    variables_.push_back({std::string(name), std::move(variable)});
    return nullptr;
  }
  // The swap leaves the old variable in the parameter to be returned, while the name keeps its
  // position in the order.
  std::swap(it->variable, variable);
  return variable;
}

VariablePtr LocalizedString::Remove(std::string_view name) {
  const auto it = FindIn(variables_, name);
  if (it == variables_.end()) return nullptr;
  VariablePtr removed = std::move(it->variable);
  variables_.erase(it);
  return removed;
}

}  // namespace corvane::host::l10n
