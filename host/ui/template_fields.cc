/*
 * Looks up typed values in a JSON object and notes each key asked for, so that Finish, called
 * after the last read, can refuse the fields left over. The object is held by reference and must
 * outlive the reader.
 */
#include "host/ui/template_fields.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/errors.h"

namespace corvane::host::ui {

TemplateFieldReader::TemplateFieldReader(const nlohmann::json& fields, std::string_view type)
    : fields_(fields), type_(type) {
  // A lookup in an array finds nothing, so without this check each read would quietly return its
  // fallback.
  if (!fields.is_object())
    throw InvalidDataException("The template fields are not an object. type=" + type_);
}

const nlohmann::json* TemplateFieldReader::Find(std::string_view key) {
  // Noted whether or not the field is present; a Finish called too early would refuse fields still
  // to be read.
  known_.emplace_back(key);
  const auto it = fields_.find(key);
  return it == fields_.end() ? nullptr : &*it;
}

float TemplateFieldReader::Float(std::string_view key, float fallback) {
  const nlohmann::json* value = Find(key);
  if (!value) return fallback;
  if (!value->is_number()) Fail("is not a number", key);
  // Checked as a double before narrowing: 1e300 is finite here but does not fit a float.
  const double number = value->get<double>();
  if (!std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max())
    Fail("is out of range", key);
  return static_cast<float>(number);
}

std::string TemplateFieldReader::Text(std::string_view key, std::string_view fallback) {
  const nlohmann::json* value = Find(key);
  if (!value) return std::string(fallback);
  if (!value->is_string()) Fail("is not a text", key);
  return value->get<std::string>();
}

void TemplateFieldReader::Finish() const {
  for (const auto& [key, value] : fields_.items())
    if (std::find(known_.begin(), known_.end(), key) == known_.end()) Fail("is unknown", key);
}

void TemplateFieldReader::Fail(std::string_view what, std::string_view key) const {
  throw InvalidDataException("The template field " + std::string(what) + ". type=" + type_ +
                             ", field=" + std::string(key));
}

}  // namespace corvane::host::ui
