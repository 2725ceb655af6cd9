// A variable that carries a list of texts into the localization service; formatted as the
// texts joined (see host/l10n/string_database.h).
// Threading: main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/l10n/variable.h"

namespace corvane::ui::localization {

class LocalizedListVariable final : public host::l10n::IVariable {
 public:
  using Values = std::shared_ptr<std::vector<std::string>>;

  // The array itself, shared with whoever gave it; may be missing.
  const Values& Value() const noexcept { return value_; }
  void SetValue(Values value) noexcept { value_ = std::move(value); }
  // The value becomes missing.
  void Clear() noexcept { value_.reset(); }

  host::l10n::VariableValue GetSourceValue() const override {
    return value_ ? std::span<const std::string>(*value_) : std::span<const std::string>();
  }

 private:
  Values value_;
};

}  // namespace corvane::ui::localization
