#include "host/l10n/string_database.h"

#include <map>

namespace corvane::host::l10n {

namespace {

using Table = std::map<std::string, std::string, std::less<>>;

std::map<std::string, Table, std::less<>>& Tables() {
  static auto& tables = *new std::map<std::string, Table, std::less<>>;
  return tables;
}

}  // namespace

void StringDatabase::SetEntry(std::string_view table, std::string_view entry,
                              std::string_view text) {
  auto it = Tables().find(table);
  if (it == Tables().end()) it = Tables().emplace(std::string(table), Table{}).first;
  it->second.insert_or_assign(std::string(entry), std::string(text));
}

std::optional<std::string> StringDatabase::GetLocalizedString(std::string_view table,
                                                              std::string_view entry) {
  const auto t = Tables().find(table);
  if (t == Tables().end()) return std::nullopt;
  const auto e = t->second.find(entry);
  if (e == t->second.end()) return std::nullopt;
  return e->second;
}

void StringDatabase::ResetForTest() { Tables().clear(); }

}  // namespace corvane::host::l10n
