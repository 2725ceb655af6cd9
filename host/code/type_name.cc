/*
 * Turns mangled type names into readable text and cuts full names down to their last component,
 * keeping no state.
 */
#include "host/code/type_name.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace corvane::host::code {

std::string Demangle(const char* mangled) {
  int status = 0;
  // __cxa_demangle allocates the text with malloc, so it must be released with free, not delete.
  std::unique_ptr<char, void (*)(void*)> text(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(mangled);
}

std::string_view ShortName(std::string_view full_name) noexcept {
  // Generic arguments may hold dots and colons of their own, so cut them off first.
  const std::size_t args = full_name.find_first_of("[<");
  if (args != std::string_view::npos) full_name = full_name.substr(0, args);
  const std::size_t dot = full_name.rfind('.');
  const std::size_t colon = full_name.rfind("::");
  std::size_t start = 0;
  if (dot != std::string_view::npos) start = dot + 1;
  // The separator further right wins: in "a.b::C" the dot gives start 2 and the colons give 5,
  // leaving "C".
  if (colon != std::string_view::npos && colon + 2 > start) start = colon + 2;
  return full_name.substr(start);
}

}  // namespace corvane::host::code
