// Reads the field values an instance template gives a component: each field of its JSON kind,
// and no field the component does not know.
//
//   void Slider::ApplyTemplateFields(const nlohmann::json& fields) {
//     TemplateFieldReader read(fields, "Slider");
//     SetValue(read.Float("value", value_));
//     read.Finish();
//   }
//
// Threading: any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::host::ui {

class TemplateFieldReader {
 public:
  // InvalidDataException unless `fields` is an object; `type` names the component in errors.
  TemplateFieldReader(const nlohmann::json& fields, std::string_view type);

  // The field's value, or `fallback` when it is absent; InvalidDataException for a value of
  // another kind (or a number out of the float range).
  float Float(std::string_view key, float fallback);
  std::string Text(std::string_view key, std::string_view fallback);

  // InvalidDataException naming the first field that no read asked for.
  void Finish() const;

 private:
  const nlohmann::json* Find(std::string_view key);
  [[noreturn]] void Fail(std::string_view what, std::string_view key) const;

  const nlohmann::json& fields_;
  std::string type_;
  std::vector<std::string> known_;
};

}  // namespace corvane::host::ui
