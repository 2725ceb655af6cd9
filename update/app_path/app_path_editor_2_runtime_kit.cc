/*
 * Holds the functions through which editor code supplies its platform name, writable root and
 * script mode. Until Register() replaces them they throw nullTips(), so asking too early fails
 * with one known message.
 */
#include "update/app_path/app_path_editor_2_runtime_kit.h"

#include <utility>

namespace corvane::update::app_path {

AppPathEditor2RuntimeKit& AppPathEditor2RuntimeKit::Instance() {
  // Never deleted, so the reference stays valid even while other static objects are destroyed.
  static AppPathEditor2RuntimeKit& kit = *new AppPathEditor2RuntimeKit;
  return kit;
}

const host::Exception& AppPathEditor2RuntimeKit::nullTips() {
  static const host::Exception& error = *new host::Exception(
      "com.zelt.ostrel.applicationpath error, you have not regitered package, yet as is not "
      "allowed!!!");
  return error;
}

AppPathEditor2RuntimeKit::AppPathEditor2RuntimeKit()
    : GetPlatformName([]() -> std::string { throw nullTips(); }),
      OpreablePath([]() -> std::string { throw nullTips(); }),
      LuaSrcPath([]() -> std::string { throw nullTips(); }),
      GetLuaAbMode([]() -> bool { throw nullTips(); }) {}

void AppPathEditor2RuntimeKit::Register(std::function<std::string()> get_platform_name,
                                        std::string opreable_path, bool get_lua_ab_mode) {
  GetPlatformName = std::move(get_platform_name);
  // The lambda owns its copy of the path.
  OpreablePath = [path = std::move(opreable_path)] { return path; };
  GetLuaAbMode = [get_lua_ab_mode] { return get_lua_ab_mode; };
}

// Assigns into the existing object, so references taken from Instance() earlier remain valid.
void AppPathEditor2RuntimeKit::ResetForTest() { Instance() = AppPathEditor2RuntimeKit(); }

}  // namespace corvane::update::app_path
