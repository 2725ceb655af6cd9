/*
 * Keeps string tables in one process-wide map, from locale to table to entry, and turns an entry's
 * pattern into text. A lookup stores the outcome of its first packaged read, and SetEntry and
 * LoadTable write into the same map. TryFormat builds a Formatter for one call, which fixes the
 * locale and the fallback choice, finds the pattern, then walks it and writes each placeholder's
 * value by its type. A nested string goes through the same lookup and walk again, one level
 * deeper. The map has no lock, so callers must stay on one thread.
 */
#include "host/l10n/string_database.h"

#include <fmt/format.h>

#include <cmath>
#include <iterator>
#include <map>

#include "host/engine/resources.h"
#include "host/errors.h"
#include "host/l10n/localization_settings.h"
#include "host/l10n/string_table.h"
#include "host/log/log.h"
#include "host/text.h"

namespace corvane::host::l10n {

namespace {

constexpr int kMaxNesting = 8;
constexpr int kMaxPrecision = 99;

// A table that was looked for but not found is kept as absent, so a lookup does the packaged
// read once per locale and table.
struct TableRecord {
  bool present = false;
  StringTable entries;
};
using LocaleTables = std::map<std::string, TableRecord, std::less<>>;
using Locales = std::map<std::string, LocaleTables, std::less<>>;

// The map is allocated once and never destroyed, so code that runs during static destruction can
// still reach it.
Locales& AllLocales() {
  static auto& locales = *new Locales;
  return locales;
}

// A locale seen for the first time gets an empty set of tables. std::map nodes do not move, so
// references to other records and patterns stay valid when a nested string loads a further table.
LocaleTables& TablesOf(std::string_view locale) {
  auto it = AllLocales().find(locale);
  if (it == AllLocales().end())
    it = AllLocales().emplace(std::string(locale), LocaleTables{}).first;
  return it->second;
}

const TableRecord& Table(std::string_view locale, std::string_view table) {
  LocaleTables& tables = TablesOf(locale);
  if (auto it = tables.find(table); it != tables.end()) return it->second;
  TableRecord record;
  const std::string name = fmt::format("Localization/{}/{}", locale, table);
  try {
    if (auto text = engine::Resources::LoadText(name)) {
      record.entries = ParseStringTable(*text);
      // Set only once the parse has returned. If it throws, the record is still stored below, as
      // absent, and the error is not logged again on the next lookup.
      record.present = true;
    }
  } catch (const std::exception& e) {
    log::Error(
        fmt::format("[Localization] Cannot read the string table. locale={}, table={}, ex={}",
                    locale, table, ErrorText(e)));
  }
  return tables.emplace(std::string(table), std::move(record)).first->second;
}

// Null covers both an absent table and a missing entry. An entry with empty text is still found,
// so it does not trigger the fallback.
const std::string* FindPattern(std::string_view locale, std::string_view table,
                               std::string_view entry) {
  const TableRecord& record = Table(locale, table);
  if (!record.present) return nullptr;
  const auto it = record.entries.find(entry);
  return it == record.entries.end() ? nullptr : &it->second;
}

class Formatter {
 public:
  // An explicit choice by the caller wins; the project setting counts only for UseProjectSettings.
  Formatter(std::string_view locale, FallbackBehavior fallback)
      : locale_(locale.empty() ? std::string_view(LocalizationSettings::SelectedLocale()) : locale),
        fallback_(fallback == FallbackBehavior::UseFallback ||
                  (fallback == FallbackBehavior::UseProjectSettings &&
                   LocalizationSettings::UseFallback())) {}

  const std::string* Find(std::string_view table, std::string_view entry) const {
    if (const std::string* pattern = FindPattern(locale_, table, entry)) return pattern;
    const std::string& project = LocalizationSettings::ProjectLocale();
    // When the locale already is the project locale, a second search would only repeat the first.
    if (fallback_ && project != locale_) return FindPattern(project, table, entry);
    return nullptr;
  }

  void Format(std::string& out, std::string_view pattern, std::span<const VariableValue> args,
              const LocalizedString* variables, std::string_view table, std::string_view entry,
              int depth) const {
    std::size_t i = 0;
    while (i < pattern.size()) {
      const std::size_t brace = pattern.find_first_of("{}", i);
      if (brace == std::string_view::npos) {
        out.append(pattern.substr(i));
        return;
      }
      out.append(pattern.substr(i, brace - i));
      const char c = pattern[brace];
      // Doubled braces are tested before placeholders, from left to right: "{{{0}}}" with 1 gives
      // "{", then the value, then "}", so "{1}".
      if (brace + 1 < pattern.size() && pattern[brace + 1] == c) {  // "{{" or "}}"
        out.push_back(c);
        i = brace + 2;
        continue;
      }
      if (c == '}') Fail("has a closing brace without an opening one", table, entry);
      // The next brace of either kind must be the closing one. In "{0{1}}" it is an opening brace,
      // so the pattern is refused; a format can therefore hold no braces.
      const std::size_t close = pattern.find_first_of("{}", brace + 1);
      if (close == std::string_view::npos || pattern[close] != '}')
        Fail("has a placeholder that is not closed", table, entry);
      const std::string_view body = pattern.substr(brace + 1, close - brace - 1);
      // Only the first colon splits, so a list separator may itself contain colons, and its spaces
      // are kept: "{items: and }" has the format " and ".
      const std::size_t colon = body.find(':');
      const std::string_view name = body.substr(0, colon);
      const std::string_view format =
          colon == std::string_view::npos ? std::string_view() : body.substr(colon + 1);
      Write(out, Lookup(name, args, variables, table, entry), format, table, entry, depth);
      i = close + 1;
    }
  }

 private:
  [[noreturn]] static void Fail(std::string_view what, std::string_view table,
                                std::string_view entry) {
    throw FormatException(fmt::format("The pattern {}. table={}, entry={}", what, table, entry));
  }

  static VariableValue Lookup(std::string_view name, std::span<const VariableValue> args,
                              const LocalizedString* variables, std::string_view table,
                              std::string_view entry) {
    // Variables come first, so one named "0" hides the positional argument 0.
    if (variables)
      if (const IVariable* v = variables->Find(name)) return v->GetSourceValue();
    // At most nine digits are accepted, which keeps the index below 1000000000 and free of
    // overflow. Longer numbers, other names and the empty name end in the exception.
    if (!name.empty() && name.size() <= 9 &&
        name.find_first_not_of("0123456789") == std::string_view::npos) {
      std::size_t index = 0;
      for (char d : name) index = index * 10 + static_cast<std::size_t>(d - '0');
      if (index < args.size()) return args[index];
    }
    throw FormatException(
        fmt::format("The pattern names a value that is not given. table={}, entry={}, name={}",
                    table, entry, name));
  }

  // The count of a "D<n>" or "F<n>" format; -1 when the letter is not `letter` or the count is
  // not a number up to kMaxPrecision.
  static int Count(std::string_view format, char letter, int default_count) {
    if (format.empty() || (format[0] != letter && format[0] != letter + ('a' - 'A'))) return -1;
    if (format.size() == 1) return default_count;
    // No more than two digits may follow the letter: "D05" gives 5, while "D100" has four
    // characters and gives -1. The digit search starts at 1 to skip the letter.
    if (format.size() > 3 || format.find_first_not_of("0123456789", 1) != std::string_view::npos)
      return -1;
    int n = 0;
    for (char d : format.substr(1)) n = n * 10 + (d - '0');
    return n <= kMaxPrecision ? n : -1;
  }

  template <class Int>
  static void WriteInteger(std::string& out, Int value, std::string_view format,
                           std::string_view table, std::string_view entry) {
    if (format.empty()) {
      fmt::format_to(std::back_inserter(out), "{}", value);
    } else if (int digits = Count(format, 'D', 0); digits >= 0) {
      std::uint64_t magnitude = static_cast<std::uint64_t>(value);
      if constexpr (std::is_signed_v<Int>) {
        if (value < 0) {
          out.push_back('-');
          // Unsigned subtraction gives the magnitude even for the smallest 64-bit value, which has
          // no positive signed counterpart. The sign is already written, so the width counts
          // digits only: -42 with D5 becomes "-00042".
          magnitude = 0 - magnitude;
        }
      }
      fmt::format_to(std::back_inserter(out), "{:0{}}", magnitude, digits);
    } else if (int decimals = Count(format, 'F', 2); decimals >= 0) {
      // The zeros are appended as text and the value never passes through floating point, so large
      // 64-bit integers keep all their digits.
      fmt::format_to(std::back_inserter(out), "{}", value);
      if (decimals > 0) {
        out.push_back('.');
        out.append(static_cast<std::size_t>(decimals), '0');
      }
    } else {
      Fail("has a number format it does not know", table, entry);
    }
  }

  template <class Float>
  static void WriteFloat(std::string& out, Float value, std::string_view format,
                         std::string_view table, std::string_view entry) {
    // NaN and infinities are written before the format is looked at, so F2 does not change them.
    if (std::isnan(value)) {
      out.append("NaN");
    } else if (std::isinf(value)) {
      out.append(value < 0 ? "-Infinity" : "Infinity");
    } else if (format.empty()) {
      // Only the characters added by this call are searched for the exponent; an "e" in the text
      // before them must stay as it is.
      const std::size_t start = out.size();
      fmt::format_to(std::back_inserter(out), "{}", value);
      for (std::size_t k = start; k < out.size(); ++k)
        if (out[k] == 'e') out[k] = 'E';
    } else if (int decimals = Count(format, 'F', 2); decimals >= 0) {
      fmt::format_to(std::back_inserter(out), "{:.{}f}", value, decimals);
    } else {
      Fail("has a number format it does not know", table, entry);
    }
  }

  void Write(std::string& out, const VariableValue& value, std::string_view format,
             std::string_view table, std::string_view entry, int depth) const {
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          // An empty value writes nothing. This branch must stay, because the last one
          // dereferences the value as a nested string.
          if constexpr (std::is_same_v<V, std::monostate>) {
          } else if constexpr (std::is_same_v<V, bool>) {
            out.append(host::text::BoolText(v));
          } else if constexpr (std::is_integral_v<V>) {
            WriteInteger(out, v, format, table, entry);
          } else if constexpr (std::is_floating_point_v<V>) {
            WriteFloat(out, v, format, table, entry);
          } else if constexpr (std::is_same_v<V, std::string_view>) {
            out.append(v);
          } else if constexpr (std::is_same_v<V, std::span<const std::string>>) {
            const std::string_view separator = format.empty() ? std::string_view(", ") : format;
            for (std::size_t k = 0; k < v.size(); ++k) {
              // The separator goes before each item but the first, so an empty list writes
              // nothing.
              if (k) out.append(separator);
              out.append(v[k]);
            }
          } else {
            WriteNested(out, *v, table, entry, depth);
          }
        },
        value);
  }

  void WriteNested(std::string& out, const LocalizedString& nested, std::string_view table,
                   std::string_view entry, int depth) const {
    // The outer pattern has depth 0, so nested patterns run at depths 1 to 8 and a ninth level
    // fails. This also ends a string that contains itself.
    if (depth >= kMaxNesting) Fail("nests strings too deep", table, entry);
    const std::string* pattern = Find(nested.TableReference(), nested.TableEntryReference());
    if (!pattern)
      throw FormatException(fmt::format("The nested string is not in its table. table={}, entry={}",
                                        nested.TableReference(), nested.TableEntryReference()));
    // No positional arguments are passed down, so {0} in a nested pattern needs a variable named
    // "0" on the nested string itself.
    Format(out, *pattern, {}, &nested, nested.TableReference(), nested.TableEntryReference(),
           depth + 1);
  }

  std::string_view locale_;
  bool fallback_;
};

}  // namespace

void StringDatabase::SetEntry(std::string_view table, std::string_view entry,
                              std::string_view text) {
  SetEntry(LocalizationSettings::SelectedLocale(), table, entry, text);
}

void StringDatabase::SetEntry(std::string_view locale, std::string_view table,
                              std::string_view entry, std::string_view text) {
  LocaleTables& tables = TablesOf(locale);
  auto it = tables.find(table);
  // The new record is made without a packaged read, and later lookups use it as it stands. A
  // record stored as absent becomes present below.
  if (it == tables.end()) it = tables.emplace(std::string(table), TableRecord{}).first;
  it->second.present = true;
  it->second.entries.insert_or_assign(std::string(entry), std::string(text));
}

void StringDatabase::LoadTable(std::string_view locale, std::string_view table,
                               std::string_view json) {
  // Parsing comes before the map is touched, so a throw leaves the old table in place. On success
  // the whole table is replaced, including entries added by SetEntry.
  TableRecord record{true, ParseStringTable(json)};
  TablesOf(locale).insert_or_assign(std::string(table), std::move(record));
}

bool StringDatabase::TryFormat(std::string& out, std::string_view table, std::string_view entry,
                               std::span<const VariableValue> args,
                               const LocalizedString* variables, std::string_view locale,
                               FallbackBehavior fallback) {
  const Formatter formatter(locale, fallback);
  const std::string* pattern = formatter.Find(table, entry);
  // The pattern is found before anything is appended, which is what keeps `out` unchanged on
  // false.
  if (!pattern) return false;
  formatter.Format(out, *pattern, args, variables, table, entry, 0);
  return true;
}

std::optional<std::string> StringDatabase::GetLocalizedString(std::string_view table,
                                                              std::string_view entry,
                                                              std::span<const VariableValue> args,
                                                              std::string_view locale,
                                                              FallbackBehavior fallback) {
  std::string out;
  if (!TryFormat(out, table, entry, args, nullptr, locale, fallback)) return std::nullopt;
  return out;
}

void StringDatabase::ResetForTest() { AllLocales().clear(); }

}  // namespace corvane::host::l10n
