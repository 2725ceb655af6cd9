// Lists test assemblies for the life of a test and leaves them out of every scan after it, so
// what one test registers never reaches another test of the same program.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "host/code/reflection.h"

namespace corvane::startup::testdata {

class ListedAssemblies {
 public:
  ListedAssemblies(std::initializer_list<std::string_view> names)
      : names_(names.begin(), names.end()) {
    for (const std::string& name : names_) host::code::SetAssemblyListedForTest(name, true);
  }
  ~ListedAssemblies() {
    for (const std::string& name : names_) host::code::SetAssemblyListedForTest(name, false);
  }
  ListedAssemblies(const ListedAssemblies&) = delete;
  ListedAssemblies& operator=(const ListedAssemblies&) = delete;

 private:
  std::vector<std::string> names_;
};

}  // namespace corvane::startup::testdata
