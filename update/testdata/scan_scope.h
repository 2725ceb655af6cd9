// Keeps the plug-in scans of one test to the assemblies it names: they are listed for the test's
// life and left out of every scan after it, so what one test registers never reaches another
// test of the program. The built-in plug-in assemblies of the update library stay listed
// unless the test leaves them out; they are listed again afterwards.
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "host/code/reflection.h"

namespace corvane::update::testdata {

inline constexpr std::array<std::string_view, 3> kBuiltInPluginAssemblies = {
    "Corvane.OnlineUpdate.Common", "Corvane.OnlineUpdate.Plugin.MiniGame",
    "Corvane.OnlineUpdate.Plugin.QQ"};

class ScanScope {
 public:
  explicit ScanScope(std::initializer_list<std::string_view> listed, bool with_built_ins = false)
      : listed_(listed.begin(), listed.end()) {
    for (const std::string& name : listed_) host::code::SetAssemblyListedForTest(name, true);
    for (std::string_view name : kBuiltInPluginAssemblies)
      host::code::SetAssemblyListedForTest(name, with_built_ins);
  }
  ~ScanScope() {
    for (const std::string& name : listed_) host::code::SetAssemblyListedForTest(name, false);
    for (std::string_view name : kBuiltInPluginAssemblies)
      host::code::SetAssemblyListedForTest(name, true);
  }
  ScanScope(const ScanScope&) = delete;
  ScanScope& operator=(const ScanScope&) = delete;

 private:
  std::vector<std::string> listed_;
};

}  // namespace corvane::update::testdata
