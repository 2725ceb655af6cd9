// The error kinds the system raises and prints. Each carries an optional inner error and knows
// its short type name, so log lines can print "Type: message" with the chain of inner errors.
// Thread-safe: errors are immutable once built.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::host {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message = {}, std::exception_ptr inner = nullptr)
      : message_(std::move(message)), inner_(std::move(inner)) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  // The error this one wraps, or null.
  const std::exception_ptr& InnerException() const noexcept { return inner_; }
  // Short type name, e.g. "InvalidOperationException".
  virtual std::string_view TypeName() const noexcept { return "Exception"; }
  // "Type: message" followed by " ---> " and the text of each inner error.
  std::string ToString() const;

 private:
  std::string message_;
  std::exception_ptr inner_;
};

#define CORVANE_DECLARE_EXCEPTION(Name, Base)                             \
  class Name : public Base {                                              \
   public:                                                                \
    using Base::Base;                                                     \
    std::string_view TypeName() const noexcept override { return #Name; } \
  }

CORVANE_DECLARE_EXCEPTION(SystemException, Exception);
CORVANE_DECLARE_EXCEPTION(InvalidOperationException, SystemException);
CORVANE_DECLARE_EXCEPTION(ObjectDisposedException, InvalidOperationException);
CORVANE_DECLARE_EXCEPTION(InvalidDataException, SystemException);
CORVANE_DECLARE_EXCEPTION(IOException, SystemException);
CORVANE_DECLARE_EXCEPTION(EndOfStreamException, IOException);
CORVANE_DECLARE_EXCEPTION(FileNotFoundException, IOException);
CORVANE_DECLARE_EXCEPTION(DirectoryNotFoundException, IOException);
CORVANE_DECLARE_EXCEPTION(UnauthorizedAccessException, SystemException);
CORVANE_DECLARE_EXCEPTION(CryptographicException, SystemException);
CORVANE_DECLARE_EXCEPTION(NotSupportedException, SystemException);
CORVANE_DECLARE_EXCEPTION(PlatformNotSupportedException, NotSupportedException);
CORVANE_DECLARE_EXCEPTION(NotImplementedException, SystemException);
CORVANE_DECLARE_EXCEPTION(ArithmeticException, SystemException);
CORVANE_DECLARE_EXCEPTION(OverflowException, ArithmeticException);
CORVANE_DECLARE_EXCEPTION(FormatException, SystemException);
CORVANE_DECLARE_EXCEPTION(InvalidCastException, SystemException);
CORVANE_DECLARE_EXCEPTION(TimeoutException, SystemException);
CORVANE_DECLARE_EXCEPTION(OperationCanceledException, SystemException);
CORVANE_DECLARE_EXCEPTION(TargetInvocationException, Exception);

#undef CORVANE_DECLARE_EXCEPTION

// Argument errors name the parameter; the message gains "(Parameter 'name')" as .NET prints it.
class ArgumentException : public SystemException {
 public:
  explicit ArgumentException(std::string message = {}, std::string param_name = {},
                             std::exception_ptr inner = nullptr);
  const std::string& ParamName() const noexcept { return param_name_; }
  // The message without the parameter suffix.
  const std::string& BareMessage() const noexcept { return bare_message_; }
  std::string_view TypeName() const noexcept override { return "ArgumentException"; }

 private:
  std::string bare_message_;
  std::string param_name_;
};

class ArgumentNullException : public ArgumentException {
 public:
  // Like .NET, the single-argument form takes the parameter name.
  explicit ArgumentNullException(std::string param_name = {},
                                 std::string message = "Value cannot be null.")
      : ArgumentException(std::move(message), std::move(param_name)) {}
  std::string_view TypeName() const noexcept override { return "ArgumentNullException"; }
};

class ArgumentOutOfRangeException : public ArgumentException {
 public:
  explicit ArgumentOutOfRangeException(
      std::string param_name = {},
      std::string message = "Specified argument was out of the range of valid values.")
      : ArgumentException(std::move(message), std::move(param_name)) {}
  std::string_view TypeName() const noexcept override { return "ArgumentOutOfRangeException"; }
};

// Text form of any caught error: our own hierarchy prints its chain, anything else
// prints as "Exception: what()".
std::string ErrorText(const std::exception_ptr& error);
std::string ErrorText(const std::exception& error);
// The short type name of a caught error ("Exception" for foreign ones).
std::string ErrorTypeName(const std::exception_ptr& error);
// The message of a caught error, empty for a null pointer.
std::string ErrorMessage(const std::exception_ptr& error);

}  // namespace corvane::host
