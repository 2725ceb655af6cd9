// The JSON reader: text that is no JSON (or nests deeper than the bound) raises ArgumentException
// naming only a byte offset, never the text; a parsed document nests no deeper than the bound,
// holds well-formed UTF-8 only, and writes back to text that parses to the same document. Every
// number in it is read into an integer field exactly or refused with InvalidDataException.
#include <cmath>
#include <cstring>
#include <string>

#include "fuzz/fuzz_target.h"
#include "host/errors.h"
#include "host/json/json.h"
#include "host/text.h"

namespace {

namespace json = corvane::host::json;
namespace host = corvane::host;

void Seeds(corvane::fuzz::Seeds& out) {
  out.Add("record", R"({"a":[1,-2,3.5,"x\u00e9\ud83d\ude00",true,null],"b":{"c":{}}})");
  out.Add("numbers",
          "[0,-0,1e300,-1e300,1e-300,4294967295,4294967296,9223372036854775807,"
          "9223372036854775808,18446744073709551615,18446744073709551616,-9223372036854775808,"
          "-9223372036854775809,2147483647.0,2147483648.0,0.5,-0.5,1E2,"
          "123456789012345678901234567890]");
  out.Add("at-bound", std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']'));
  out.Add("past-bound",
          std::string(json::kMaxDepth + 1, '[') + std::string(json::kMaxDepth + 1, ']'));
  std::string deep_objects;
  for (int i = 0; i < 200; ++i) deep_objects += "{\"k\":";
  out.Add("deep-objects", deep_objects + "1" + std::string(200, '}'));
  std::string many = "{";
  for (int i = 0; i < 500; ++i)
    many += "\"key" + std::to_string(i % 250) + "\":" + std::to_string(i) + ",";
  out.Add("many-keys", many + "\"end\":0}");
  out.Add("non-utf8", "[\"\xff\",\"\xc0\xaf\",\"\xed\xa0\x80\",\"\xf4\x90\x80\x80\",\"\xe2\x82\"]");
  out.Add("bad-escapes", R"(["\ud800","\udc00x","\u00"])");
  out.Add("bom", "\xef\xbb\xbf{}");
}

// Depth of the deepest array or object, walked with a list.
int Depth(const json::Value& root) {
  int deepest = 0;
  std::vector<std::pair<const json::Value*, int>> pending{{&root, 0}};
  while (!pending.empty()) {
    auto [v, depth] = pending.back();
    pending.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *v) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

template <class T>
void CheckInteger(const json::Value& v) {
  try {
    const T t = json::ToInteger<T>(v, "k");
    if (v.is_number_float()) {
      FUZZ_CHECK(static_cast<double>(t) == v.get<double>());
    } else if (v.is_number_unsigned()) {
      FUZZ_CHECK(std::cmp_equal(t, v.get<std::uint64_t>()));
    } else {
      FUZZ_CHECK(std::cmp_equal(t, v.get<std::int64_t>()));
    }
  } catch (const host::InvalidDataException&) {
    if (v.is_number_float()) {
      const double d = v.get<double>();
      // Refused: not whole, or outside T.
      FUZZ_CHECK(d != std::trunc(d) || d < static_cast<double>(std::numeric_limits<T>::min()) ||
                 d >= std::ldexp(1.0, std::numeric_limits<T>::digits));
    } else if (v.is_number_unsigned()) {
      FUZZ_CHECK(std::cmp_greater(v.get<std::uint64_t>(), std::numeric_limits<T>::max()));
    } else {
      const auto i = v.get<std::int64_t>();
      FUZZ_CHECK(std::cmp_less(i, std::numeric_limits<T>::min()) ||
                 std::cmp_greater(i, std::numeric_limits<T>::max()));
    }
  }
}

void CheckValues(const json::Value& root) {
  std::vector<const json::Value*> pending{&root};
  while (!pending.empty()) {
    const json::Value* v = pending.back();
    pending.pop_back();
    if (v->is_string()) FUZZ_CHECK(host::text::IsValidUtf8(v->get_ref<const std::string&>()));
    if (v->is_number()) {
      CheckInteger<std::int32_t>(*v);
      CheckInteger<std::uint32_t>(*v);
      CheckInteger<std::int64_t>(*v);
      CheckInteger<std::uint64_t>(*v);
    }
    if (v->is_object())
      for (const auto& [key, child] : v->items()) FUZZ_CHECK(host::text::IsValidUtf8(key));
    if (v->is_structured())
      for (const auto& child : *v) pending.push_back(&child);
  }
}

// "JSON parse error at byte N." or "JSON parse error (N).": nothing of the input.
bool NamesNoText(std::string_view message) {
  auto number_between = [&](std::string_view head, std::string_view tail) {
    if (message.size() <= head.size() + tail.size() || message.substr(0, head.size()) != head ||
        message.substr(message.size() - tail.size()) != tail)
      return false;
    const auto digits = message.substr(head.size(), message.size() - head.size() - tail.size());
    return digits.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return number_between("JSON parse error at byte ", ".") ||
         number_between("JSON parse error (", ").");
}

}  // namespace

CORVANE_FUZZ_TARGET(json_reader, Seeds) {
  const std::string_view text = corvane::fuzz::AsText(data);
  json::Value document;
  try {
    document = json::Parse(text);
  } catch (const host::ArgumentException& e) {
    FUZZ_CHECK(NamesNoText(e.BareMessage()));
    return;
  }
  FUZZ_CHECK(Depth(document) <= json::kMaxDepth);
  CheckValues(document);
  const std::string written = document.dump();
  FUZZ_CHECK(json::Parse(written) == document);
}
