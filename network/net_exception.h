// The networking library's error: NetException, with the kind of failure it reports. Every
// failure of an open connection reaches the game's handler as one of these, after which the
// session closes. Thread-safe: errors are immutable once built.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/errors.h"

namespace corvane::network {

enum class ExceptionTypeDefine : std::int32_t {
  SystemErr = 0,
  ExceptionOnConnect = 1,
  ExceptionOnReceive = 2,
  ExceptionOnSend = 3,
  ExceptionOnSSLHandshake = 4,
  ExceptionServerClose = 5,
};

// Declared for the game; nothing in the library reads or sets it.
enum class DisConnectType : std::int32_t {
  None = 0,
  UserClose = 1,
  SystemException = 2,
};

class NetException : public host::Exception {
 public:
  NetException(ExceptionTypeDefine type, std::string message)
      : host::Exception(std::move(message)), exception_type_(type) {}
  ExceptionTypeDefine ExceptionType() const noexcept { return exception_type_; }
  std::string_view TypeName() const noexcept override { return "NetException"; }

 private:
  ExceptionTypeDefine exception_type_;
};

}  // namespace corvane::network
