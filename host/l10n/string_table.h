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

// The entries of the table text. Invalid UTF-8 is decoded with U+FFFD. InvalidDataException for
// text that is not JSON, is not one object, holds a value other than a text, or names an entry
// twice; the message gives the byte offset, never the input.
StringTable ParseStringTable(std::string_view json);

}  // namespace corvane::host::l10n
