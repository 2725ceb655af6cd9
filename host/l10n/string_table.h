// Reading a packaged string table: a JSON object whose members are the table's entries, each
// an entry key and its pattern text, e.g. {"greeting": "Hello, {0}!"}.
// Threading: any thread (pure function).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace corvane::host::l10n {

using StringTable = std::map<std::string, std::string, std::less<>>;

// The entries of the table text, read through the shared JSON reader (ill-formed UTF-8 decoded
// with U+FFFD; an entry named twice keeps its last text). InvalidDataException for text that is
// not JSON (the inner error gives the byte offset), is not one object, or holds a value other
// than a text; no message quotes the input.
StringTable ParseStringTable(std::string_view json);

}  // namespace corvane::host::l10n
