/*
 * Turns JSON text into a document and copies single members into plain fields; a reader that
 * cannot use a member leaves the output as the caller set it.
 */
#include "startup/json_fields.h"

#include <limits>

#include "host/errors.h"

namespace corvane::startup::json_fields {

nlohmann::json Parse(std::string_view text) {
  // The reader's own message quotes the text it choked on; replies may carry keys.
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // Reports the position alone, which locates the fault without repeating any content.
    throw host::ArgumentException("JSON parse error at byte " + std::to_string(e.byte) + ".");
  } catch (const nlohmann::json::exception& e) {
    throw host::ArgumentException("JSON parse error (" + std::to_string(e.id) + ").");
  }
}

void ReadText(const nlohmann::json& j, const char* key, std::string& out) {
  if (!j.is_object()) return;
  auto it = j.find(key);
  if (it == j.end()) return;
  if (it->is_string()) {
    out = it->get<std::string>();
  } else if (it->is_number() || it->is_boolean()) {
    // True becomes "true" and 1.5 becomes "1.5"; null, arrays and objects leave `out` unchanged.
    out = it->dump();
  }
}

void ReadInt32(const nlohmann::json& j, const char* key, std::int32_t& out) {
  if (!j.is_object()) return;
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return;
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  // The library parses non-negative integers as unsigned. 3000000000 is above 2147483647 and is
  // ignored, not wrapped to a negative number.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(kMax)) out = static_cast<std::int32_t>(v);
  } else {
    auto v = it->get<std::int64_t>();
    if (v >= kMin && v <= kMax) out = static_cast<std::int32_t>(v);
  }
}

const nlohmann::json* FindObject(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  // Points into `j`, so it is valid only while the document lives unchanged.
  return it != j.end() && it->is_object() ? &*it : nullptr;
}

}  // namespace corvane::startup::json_fields
