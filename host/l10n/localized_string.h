// A string reference: a table, an entry of it and the named variables with which the entry's
// pattern is formatted. A text binder owns one; used as a variable it is a nested localized
// string, formatted with its own table, entry and variables.
// Threading: main thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/l10n/variable.h"

namespace corvane::host::l10n {

class LocalizedString final : public IVariable {
 public:
  struct NamedVariable {
    std::string name;
    VariablePtr variable;
  };

  LocalizedString() = default;
  // Variables are shared objects: a copy would let two references give one variable back.
  LocalizedString(const LocalizedString&) = delete;
  LocalizedString& operator=(const LocalizedString&) = delete;

  const std::string& TableReference() const noexcept { return table_; }
  const std::string& TableEntryReference() const noexcept { return entry_; }
  void SetTableReference(std::string_view table) { table_.assign(table); }
  void SetTableEntryReference(std::string_view entry) { entry_.assign(entry); }
  void SetReference(std::string_view table, std::string_view entry) {
    SetTableReference(table);
    SetTableEntryReference(entry);
  }

  // The variables in the order they were first added under their names.
  const std::vector<NamedVariable>& Variables() const noexcept { return variables_; }
  std::size_t Count() const noexcept { return variables_.size(); }
  bool Contains(std::string_view name) const noexcept { return Find(name) != nullptr; }
  // The variable of that name, or null.
  IVariable* Find(std::string_view name) const noexcept;
  // The variable of that name; ArgumentException naming "name" when there is none.
  const VariablePtr& Get(std::string_view name) const;
  // Adds `variable` under `name`, in the place of one already under that name, and returns the
  // one it replaced (null when none). ArgumentNullException for a null variable.
  VariablePtr Add(std::string_view name, VariablePtr variable);
  // Removes the variable of that name and returns it (null when none).
  VariablePtr Remove(std::string_view name);
  void Clear() noexcept { variables_.clear(); }

  VariableValue GetSourceValue() const override { return this; }

 private:
  std::string table_;
  std::string entry_;
  std::vector<NamedVariable> variables_;
};

}  // namespace corvane::host::l10n
