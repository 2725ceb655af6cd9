#include "host/l10n/string_table.h"

#include <nlohmann/json.hpp>

#include "host/errors.h"
#include "host/text.h"

namespace corvane::host::l10n {

namespace {

// A flat reader: the table is one object of texts, so nothing nests below depth 1 and no
// document tree is built.
class TableReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TableReader(StringTable& table) : table_(table) {}
  const std::string& error() const noexcept { return error_; }

  bool null() override { return NotText(); }
  bool boolean(bool) override { return NotText(); }
  bool number_integer(number_integer_t) override { return NotText(); }
  bool number_unsigned(number_unsigned_t) override { return NotText(); }
  bool number_float(number_float_t, const string_t&) override { return NotText(); }
  bool binary(binary_t&) override { return NotText(); }
  bool start_array(std::size_t) override { return NotText(); }
  bool end_array() override { return NotText(); }
  bool start_object(std::size_t) override {
    if (depth_++ == 0) return true;
    return NotText();
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool key(string_t& key) override {
    key_ = std::move(key);
    return true;
  }
  bool string(string_t& value) override {
    if (depth_ != 1) return Fail("The string table is not an object.");
    if (!table_.emplace(std::move(key_), std::move(value)).second)
      return Fail("The string table names an entry twice. entry=" +
                  std::to_string(table_.size() + 1));
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    // The library's own message quotes the input, so only the offset is kept.
    return Fail("The string table is not valid JSON. offset=" + std::to_string(position));
  }

 private:
  bool NotText() {
    return Fail(depth_ == 0 ? "The string table is not an object."
                            : "The string table holds an entry that is not a text. entry=" +
                                  std::to_string(table_.size() + 1));
  }
  bool Fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  StringTable& table_;
  std::string key_;
  std::string error_;
  int depth_ = 0;
};

}  // namespace

StringTable ParseStringTable(std::string_view json) {
  const std::string text = host::text::ToValidUtf8(json);
  StringTable table;
  TableReader reader(table);
  const bool ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok)
    throw InvalidDataException(reader.error().empty() ? "The string table is not valid JSON."
                                                      : reader.error());
  return table;
}

}  // namespace corvane::host::l10n
