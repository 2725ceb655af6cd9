// The app's native loader library "bootstrap": the ABI name inside the native-library archive
// names, and the folder to load the native libraries from at the next start.
// Threading: any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvane::update::mobile_upgrade {

class Bootstrap {
 public:
  static std::string get_arch_abi();
  // The library passes an empty `_apk_path` and only logs the returned text.
  static std::string use_data_dir(const std::string& _data_path, const std::string& _apk_path);
};

}  // namespace corvane::update::mobile_upgrade
