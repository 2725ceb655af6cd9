/*
 * Turns JSON text into a string table, all or nothing: one value that is not a text throws, and no
 * partial table is returned.
 */
#include "host/l10n/string_table.h"

#include "host/errors.h"
#include "host/json/json.h"

namespace corvane::host::l10n {

StringTable ParseStringTable(std::string_view text) {
  json::Value document;
  try {
    document = json::Parse(text);
  } catch (const ArgumentException&) {
    throw InvalidDataException("The string table is not valid JSON.", std::current_exception());
  }
  if (!document.is_object()) throw InvalidDataException("The string table is not an object.");
  StringTable table;
  for (auto& [key, value] : document.items()) {
    if (!value.is_string())
      throw InvalidDataException("The string table holds an entry that is not a text.");
    // The document is local, so its texts can be moved out instead of copied.
    table.emplace(key, std::move(value.get_ref<std::string&>()));
  }
  return table;
}

}  // namespace corvane::host::l10n
