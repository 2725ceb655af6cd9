// The one reader of JSON text from outside (servers, packages, the data folder): nesting is
// bounded, so nothing built from a document recurses deeper than kMaxDepth; ill-formed UTF-8 is
// decoded as the platform does (each maximal subpart becomes U+FFFD) instead of refused; parse
// errors name a byte offset and never quote the text. The field readers take a number into an
// integer only when it is a whole number inside the field's range.
// Threading: pure functions, any thread.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::host::json {

using Value = nlohmann::json;

// Arrays and objects nested deeper than this are a parse error.
inline constexpr int kMaxDepth = 64;

// The parsed document. ArgumentException "JSON parse error at byte N." for text that is no JSON
// or nests deeper than kMaxDepth (N counts from 1, in the text after UTF-8 replacement).
Value Parse(std::string_view text);

// InvalidDataException "Invalid JSON value for '<key>'.".
[[noreturn]] void ThrowInvalidValue(std::string_view key);

// The member `key` of an object; null when `j` is no object, the key is absent or its value is
// null.
const Value* Find(const Value& j, std::string_view key);
// As Find, but InvalidDataException naming "(root)" when `j` is no object.
const Value* FindMember(const Value& j, std::string_view key);
// The member when it is an object, else null.
const Value* FindObject(const Value& j, std::string_view key);

// `v` as an integer of type T within [min, max]: an integer, or a floating-point number that is
// whole. Anything else, or a number out of range, is InvalidDataException naming `key`.
template <std::integral T>
requires(!std::same_as<T, bool>) T
    ToInteger(const Value& v, std::string_view key, T min = std::numeric_limits<T>::min(),
              T max = std::numeric_limits<T>::max()) {
  auto fits = [&](auto n) { return std::cmp_greater_equal(n, min) && std::cmp_less_equal(n, max); };
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (fits(u)) return static_cast<T>(u);
  } else if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (fits(i)) return static_cast<T>(i);
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    // 2^digits is exact as a double; the cast is defined only inside (-2^digits, 2^digits).
    const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
    const double lowest = std::is_signed_v<T> ? -limit : 0.0;
    if (std::isfinite(d) && d == std::trunc(d) && d >= lowest && d < limit) {
      const T t = static_cast<T>(d);
      if (fits(t)) return t;
    }
  }
  ThrowInvalidValue(key);
}

// Strict readers, for records of ours: a missing or null member keeps `out`; a member of another
// kind (for an integer field: anything but an integer literal, 1.0 included), or a number out of
// range, is InvalidDataException naming the key; so is a `j` that is no object (naming "(root)").
void Read(const Value& j, std::string_view key, std::string& out);
void Read(const Value& j, std::string_view key, bool& out);
void Read(const Value& j, std::string_view key, std::vector<std::string>& out);
template <std::integral T>
requires(!std::same_as<T, bool>) void Read(const Value& j, std::string_view key, T& out,
                                           T min = std::numeric_limits<T>::min(),
                                           T max = std::numeric_limits<T>::max()) {
  const Value* v = FindMember(j, key);
  if (!v) return;
  if (!v->is_number_integer()) ThrowInvalidValue(key);
  out = ToInteger<T>(*v, key, min, max);
}
// The member's value when present and not null, else nullopt.
template <class T, class... Range>
void Read(const Value& j, std::string_view key, std::optional<T>& out, Range... range) {
  if (!FindMember(j, key)) {
    out.reset();
    return;
  }
  T value{};
  Read(j, key, value, range...);
  out = std::move(value);
}

// Loose readers, as the platform's record reader fills plain records from replies: a missing
// member, or one of a kind that cannot stand for the field, keeps `out`, as does a `j` that is no
// object. A text field takes a number or boolean as its JSON text ("code": 0 reads as "0"). An
// integer field takes a number only when it is whole and in range; any other number is
// InvalidDataException naming the key.
void ReadLoose(const Value& j, std::string_view key, std::string& out);
template <std::integral T>
requires(!std::same_as<T, bool>) void ReadLoose(const Value& j, std::string_view key, T& out) {
  const Value* v = Find(j, key);
  if (v && v->is_number()) out = ToInteger<T>(*v, key);
}

}  // namespace corvane::host::json
