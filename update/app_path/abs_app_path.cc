/*
 * Builds the platform-independent part of the app's paths as plain text: separator helpers that
 * follow the running platform, and default folders that a provider may override. operablePath()
 * checks for the editor on each call and hands over to one of two virtual functions, while
 * getPbPath() keeps its first non-empty answer, so a later move of the writable root shows in the
 * former only.
 */
#include "update/app_path/abs_app_path.h"

#include <algorithm>

#include "host/engine/application.h"
#include "update/app_path/app_path_editor_2_runtime_kit.h"

namespace corvane::update::app_path {

using host::engine::Application;
using host::engine::RuntimePlatform;

char Ext::DirectorySeparatorChar() {
  return Application::platform() == RuntimePlatform::WindowsPlayer ? '\\' : '/';
}

std::string Ext::FormalPath(std::string_view path) {
  std::string out(path);
  const char separator = DirectorySeparatorChar();
  if (separator != '/') std::replace(out.begin(), out.end(), '/', separator);
  return out;
}

std::string Ext::Combine(std::string_view head, std::string_view tail) {
  if (head.empty()) return std::string(tail);
  if (tail.empty()) return std::string(head);
  std::string out(head);
  const char last = out.back();
  // On Windows either slash counts as an ending: "C:/a/" and "b" give "C:/a/b".
  if (last != '/' && last != DirectorySeparatorChar()) out += DirectorySeparatorChar();
  return out.append(tail);
}

std::string AbsAppPath::applicationPath() { return Application::streamingAssetsPath().string(); }

std::string AbsAppPath::ExtractABPath() { return Application::streamingAssetsPath().string(); }

std::string AbsAppPath::PlatformName() {
  return host::engine::RuntimePlatformName(Application::platform());
}

std::string AbsAppPath::initOpreablePathOnEditor() {
  return Ext::FormalPath(
      Ext::Combine(AppPathEditor2RuntimeKit::Instance().OpreablePath(), PlatformName()) + "/");
}

std::string AbsAppPath::LuaSrcPath() {
  return Ext::FormalPath(Ext::Combine(Application::streamingAssetsPath().string(), "Windows/Lua"));
}

std::string AbsAppPath::operablePath() {
  return Application::isEditor() ? initOpreablePathOnEditor() : initOpreablePath();
}

std::string AbsAppPath::getPbPath() {
  // Empty means not yet computed, so an empty root would be asked for again.
  if (pb_path_.empty()) pb_path_ = initPbRootPath();
  return pb_path_;
}

}  // namespace corvane::update::app_path
