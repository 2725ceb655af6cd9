// Error kinds of the networking library that host/errors.h does not offer: the platform's
// index error, raised by the fixed-size reads and writes of a byte buffer that would touch an
// index outside its array. Thread-safe: errors are immutable once built.
#pragma once

#include <string_view>

#include "host/errors.h"

namespace corvane::network {

class IndexOutOfRangeException : public host::SystemException {
 public:
  explicit IndexOutOfRangeException(
      std::string message = "Index was outside the bounds of the array.")
      : host::SystemException(std::move(message)) {}
  std::string_view TypeName() const noexcept override { return "IndexOutOfRangeException"; }
};

}  // namespace corvane::network
