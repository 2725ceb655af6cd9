// Demangled C++ names of types: the full name the system prints for a type whose text it does
// not fix. Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <typeinfo>

namespace corvane::host::code {

// The readable form of a mangled name; the name itself when it cannot be demangled.
std::string Demangle(const char* mangled);

// The demangled C++ name of T, e.g. "corvane::startup::StartupShellMain".
template <class T>
const std::string& TypeName() {
  static const std::string name = Demangle(typeid(T).name());
  return name;
}

// The short name: the last component of a dotted or C++-qualified name, without generic
// arguments ("Box`1" of "Game.Box`1[int]", "Foo" of "ns::Foo<int>").
std::string_view ShortName(std::string_view full_name) noexcept;

}  // namespace corvane::host::code
