// Reading JSON replies into plain records: the text is parsed strictly, the fields leniently (a
// missing field, or one of a type that cannot stand for it, keeps its default). Pure functions.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corvane::startup::json_fields {

// The parsed document; ArgumentException "JSON parse error at byte N." when `text` is no JSON.
// The message never quotes the text.
nlohmann::json Parse(std::string_view text);

// A string as it is; a number or boolean as its JSON text, so "code": 0 reads as "0".
void ReadText(const nlohmann::json& j, const char* key, std::string& out);
// An integer that fits 32 bits.
void ReadInt32(const nlohmann::json& j, const char* key, std::int32_t& out);
// The member when it is an object, else null.
const nlohmann::json* FindObject(const nlohmann::json& j, const char* key);

}  // namespace corvane::startup::json_fields
