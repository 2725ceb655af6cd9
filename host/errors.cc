/*
 * Turns errors into the text that logs print. ToString and ErrorText call each other to walk the
 * chain of inner errors. The exception_ptr helpers return an empty string for null and otherwise
 * go through Visit, which tells own, standard and other errors apart.
 */
#include "host/errors.h"

#include <new>
#include <stdexcept>

namespace corvane::host {

// The base is built first, so the message is still whole when the suffix is added and is moved
// only afterwards.
ArgumentException::ArgumentException(std::string message, std::string param_name,
                                     std::exception_ptr inner)
    : SystemException(param_name.empty() ? message : message + " (Parameter '" + param_name + "')",
                      std::move(inner)),
      bare_message_(std::move(message)),
      param_name_(std::move(param_name)) {}

std::string Exception::ToString() const {
  std::string text(TypeName());
  if (!message_.empty()) text += ": " + message_;
  if (inner_) text += " ---> " + ErrorText(inner_);
  return text;
}

namespace {
// Rethrowing gives access to the error behind the pointer, which must not be null. Exception is
// caught before its base std::exception, or own errors would pass as foreign.
template <typename F>
auto Visit(const std::exception_ptr& error, F&& f) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return f(&e, static_cast<const std::exception*>(&e));
  } catch (const std::exception& e) {
    return f(nullptr, &e);
  } catch (...) {
    return f(nullptr, nullptr);
  }
}
}  // namespace

std::string ErrorText(const std::exception& error) {
  if (auto* own = dynamic_cast<const Exception*>(&error)) return own->ToString();
  return std::string("Exception: ") + error.what();
}

std::string ErrorText(const std::exception_ptr& error) {
  if (!error) return {};
  return Visit(error, [](const Exception* own, const std::exception* any) -> std::string {
    if (own) return own->ToString();
    if (any) return ErrorText(*any);
    return "Exception: unknown error";
  });
}

std::string ErrorTypeName(const std::exception_ptr& error) {
  if (!error) return {};
  return Visit(error, [](const Exception* own, const std::exception*) -> std::string {
    return own ? std::string(own->TypeName()) : "Exception";
  });
}

std::string ErrorMessage(const std::exception_ptr& error) {
  if (!error) return {};
  return Visit(error, [](const Exception*, const std::exception* any) -> std::string {
    return any ? any->what() : "unknown error";
  });
}

}  // namespace corvane::host
