/*
 * Lays out each platform's folders over the shared base: Android and iOS write under the
 * persistent data folder, the browser and Windows under the packaged one. In all four the
 * protocol-data root is the asset-bundle folder, and both derive from operablePath(), so in the
 * editor they follow the editor's root.
 */
#include "update/app_path/app_path_providers.h"

#include "host/engine/application.h"
#include "update/app_path/app_path_sington.h"

namespace corvane::update::app_path {

namespace {

std::string PersistentRoot() { return host::engine::Application::persistentDataPath().string(); }
std::string StreamingRoot() { return host::engine::Application::streamingAssetsPath().string(); }

}  // namespace

std::string AndAppPath::PlatformName() { return "Android"; }
std::string AndAppPath::ExtractABPath() { return PlatformName() + "/"; }
std::string AndAppPath::initOpreablePath() { return Ext::FormalPath(PersistentRoot() + "/"); }
// The root already ends in "/", so "/moved/" gives "/moved//AB/".
std::string AndAppPath::AbPath() { return operablePath() + "/AB/"; }
std::string AndAppPath::initPbRootPath() { return AbPath(); }
std::string AndAppPath::LuaSrcPath() {
  // Adds no "/" of its own, unlike AbPath(), and relies on the root ending in one.
  return AppPathSington::Ins().AppPath().operablePath() + "AB/Lua";
}

std::string IOSAppPath::PlatformName() { return "IOS"; }
std::string IOSAppPath::ExtractABPath() {
  return Ext::Combine(StreamingRoot(), PlatformName()) + "/";
}
std::string IOSAppPath::initOpreablePath() { return Ext::FormalPath(PersistentRoot() + "/"); }
std::string IOSAppPath::AbPath() { return operablePath() + "/AB/"; }
std::string IOSAppPath::initPbRootPath() { return AbPath(); }

std::string WebGLAppPath::applicationPath() { return StreamingRoot(); }
std::string WebGLAppPath::initOpreablePathOnEditor() {
  return Ext::FormalPath(StreamingRoot() + "/WebPlayer/");
}
std::string WebGLAppPath::initOpreablePath() {
  return Ext::FormalPath(StreamingRoot() + "/WebPlayer/");
}
std::string WebGLAppPath::AbPath() { return operablePath(); }
std::string WebGLAppPath::initPbRootPath() { return operablePath(); }

std::string WinAppPath::PlatformName() { return "Windows"; }
std::string WinAppPath::initOpreablePath() {
  // FormalPath() covers the whole text, so on Windows "/app/assets" becomes
  // "\app\assets\Windows\".
  return Ext::FormalPath(StreamingRoot() + "/" + PlatformName() + "/");
}
std::string WinAppPath::AbPath() { return operablePath(); }
std::string WinAppPath::initPbRootPath() { return AbPath(); }

}  // namespace corvane::update::app_path
