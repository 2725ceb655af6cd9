#include "host/json/json.h"

#include "host/errors.h"
#include "host/text.h"

namespace corvane::host::json {

namespace {

struct TooDeep {};

[[noreturn]] void ThrowParseError(std::size_t byte) {
  throw ArgumentException("JSON parse error at byte " + std::to_string(byte) + ".");
}

// The 1-based offset of the first opening bracket nested deeper than kMaxDepth. Called only once
// the parser got that far, so the text before it is well-formed and strings are tracked right.
std::size_t TooDeepAt(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return i + 1;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return text.size();
}

Value ParseValid(std::string_view text) {
  // The callback sees each container before it is filled; refusing there keeps every later
  // step (copy, dump, destruction) bounded by kMaxDepth.
  const Value::parser_callback_t bound = [](int depth, Value::parse_event_t event, Value&) {
    if ((event == Value::parse_event_t::object_start ||
         event == Value::parse_event_t::array_start) &&
        depth >= kMaxDepth)
      throw TooDeep{};
    return true;
  };
  try {
    return Value::parse(text, bound);
  } catch (const TooDeep&) {
    ThrowParseError(TooDeepAt(text));
  } catch (const Value::parse_error& e) {
    // The reader's own message quotes the text it choked on; replies may carry keys.
    ThrowParseError(e.byte);
  } catch (const Value::exception& e) {
    throw ArgumentException("JSON parse error (" + std::to_string(e.id) + ").");
  }
}

}  // namespace

Value Parse(std::string_view text) {
  if (text::IsValidUtf8(text)) return ParseValid(text);
  return ParseValid(text::ToValidUtf8(text));
}

void ThrowInvalidValue(std::string_view key) {
  throw InvalidDataException("Invalid JSON value for '" + std::string(key) + "'.");
}

const Value* Find(const Value& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

const Value* FindMember(const Value& j, std::string_view key) {
  if (!j.is_object()) ThrowInvalidValue("(root)");
  return Find(j, key);
}

const Value* FindObject(const Value& j, std::string_view key) {
  const Value* v = Find(j, key);
  return v && v->is_object() ? v : nullptr;
}

void Read(const Value& j, std::string_view key, std::string& out) {
  const Value* v = FindMember(j, key);
  if (!v) return;
  if (!v->is_string()) ThrowInvalidValue(key);
  out = v->get_ref<const std::string&>();
}

void Read(const Value& j, std::string_view key, bool& out) {
  const Value* v = FindMember(j, key);
  if (!v) return;
  if (!v->is_boolean()) ThrowInvalidValue(key);
  out = v->get<bool>();
}

void Read(const Value& j, std::string_view key, std::vector<std::string>& out) {
  const Value* v = FindMember(j, key);
  if (!v) return;
  if (!v->is_array()) ThrowInvalidValue(key);
  std::vector<std::string> items;
  items.reserve(v->size());
  for (const Value& item : *v) {
    if (!item.is_string()) ThrowInvalidValue(key);
    items.push_back(item.get_ref<const std::string&>());
  }
  out = std::move(items);
}

void ReadLoose(const Value& j, std::string_view key, std::string& out) {
  const Value* v = Find(j, key);
  if (!v) return;
  if (v->is_string()) {
    out = v->get_ref<const std::string&>();
  } else if (v->is_number() || v->is_boolean()) {
    out = v->dump();
  }
}

}  // namespace corvane::host::json
