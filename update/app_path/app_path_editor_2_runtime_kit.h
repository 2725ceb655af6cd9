// What the editor registers so that paths resolve inside it: the platform name, the writable
// root and the script mode. On a device nothing registers and nothing asks.
// Threading: main thread.
#pragma once

#include <functional>
#include <string>

#include "host/errors.h"

namespace corvane::update::app_path {

class AppPathEditor2RuntimeKit {
 public:
  // The one kit of the process, created on first use.
  static AppPathEditor2RuntimeKit& Instance();
  // The error every function raises until the editor registered.
  static const host::Exception& nullTips();

  // `GetPlatformName` becomes `get_platform_name`, `OpreablePath` returns `opreable_path` and
  // `GetLuaAbMode` returns `get_lua_ab_mode`; `LuaSrcPath` stays as it was.
  void Register(std::function<std::string()> get_platform_name, std::string opreable_path,
                bool get_lua_ab_mode);

  std::function<std::string()> GetPlatformName;
  std::function<std::string()> OpreablePath;
  std::function<std::string()> LuaSrcPath;
  std::function<bool()> GetLuaAbMode;

  // Back to the unregistered kit.
  static void ResetForTest();

 private:
  AppPathEditor2RuntimeKit();
};

}  // namespace corvane::update::app_path
