/*
 * Holds the application and screen settings in two process-wide records, reached through App() and
 * Scr(), that the static methods read and write. Setters and requests mostly just store values;
 * quitting and opening a URL are noted here for others to read. Loading and the data folders are
 * passed on to the static installers and the file-system layer. Nothing takes a lock, so calls
 * must stay on one thread.
 */
#include "host/engine/application.h"

#include "host/engine/static_installer.h"
#include "host/errors.h"
#include "host/fs/fs.h"

namespace corvane::host::engine {

namespace {

struct AppState {
  std::string version = "1.0.0";
  int target_frame_rate = -1;
  RuntimePlatform platform = RuntimePlatform::Android;
  NetworkReachability reachability = NetworkReachability::ReachableViaLocalAreaNetwork;
  bool quit = false;
  int exit_code = 0;
  std::vector<std::string> urls;
};

struct ScreenState {
  int sleep_timeout = SleepTimeout::SystemSetting;
  int width = 1080;
  int height = 1920;
  float dpi = 440;
  // Empty means that no area was set, which safeArea() answers with the whole screen.
  std::optional<Rect> safe_area;
  std::vector<Rect> cutouts;
  ScreenOrientation orientation = ScreenOrientation::Portrait;
};

AppState& App() {
  // The record is created on first use and never deleted, so it stays valid for code that runs
  // during static destruction. Scr() works the same way.
  static AppState& state = *new AppState;
  return state;
}
ScreenState& Scr() {
  static ScreenState& state = *new ScreenState;
  return state;
}

}  // namespace

const char* RuntimePlatformName(RuntimePlatform platform) noexcept {
  switch (platform) {
    case RuntimePlatform::Android:
      return "Android";
    case RuntimePlatform::IPhonePlayer:
      return "IPhonePlayer";
    case RuntimePlatform::WebGLPlayer:
      return "WebGLPlayer";
    case RuntimePlatform::LinuxPlayer:
      return "LinuxPlayer";
    case RuntimePlatform::WindowsPlayer:
      return "WindowsPlayer";
    case RuntimePlatform::OSXPlayer:
      return "OSXPlayer";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "Unknown";
}

void Application::Load() { StaticInstallers::RunPending(); }

const std::string& Application::version() { return App().version; }
void Application::SetVersion(std::string version) { App().version = std::move(version); }
int Application::targetFrameRate() { return App().target_frame_rate; }
void Application::SetTargetFrameRate(int fps) { App().target_frame_rate = fps; }
RuntimePlatform Application::platform() { return App().platform; }
void Application::SetPlatform(RuntimePlatform platform) { App().platform = platform; }
// Derived from the current platform at each call, so SetPlatform changes the answer at once.
bool Application::isMobilePlatform() {
  return App().platform == RuntimePlatform::Android ||
         App().platform == RuntimePlatform::IPhonePlayer;
}
NetworkReachability Application::internetReachability() { return App().reachability; }
void Application::SetInternetReachability(NetworkReachability reachability) {
  App().reachability = reachability;
}

void Application::Quit(int exit_code) {
  AppState& s = App();
  if (s.quit) return;  // the first request decides the exit code
  // Sets the flag that blocks later requests: after Quit(3), a Quit(5) returns early and the code
  // stays 3.
  s.quit = true;
  s.exit_code = exit_code;
}
bool Application::quitRequested() { return App().quit; }
int Application::exitCode() { return App().exit_code; }
void Application::OpenURL(std::string url) { App().urls.push_back(std::move(url)); }
const std::vector<std::string>& Application::openedURLs() { return App().urls; }

std::filesystem::path Application::persistentDataPath() { return fs::PersistentDataPath(); }
std::filesystem::path Application::streamingAssetsPath() { return fs::PackagedDataPath(); }

// Assigns into the existing record instead of replacing it, so references returned earlier by
// version() or openedURLs() stay valid and now show the defaults.
void Application::ResetForTest() { App() = AppState{}; }

int Screen::sleepTimeout() { return Scr().sleep_timeout; }
void Screen::SetSleepTimeout(int timeout) { Scr().sleep_timeout = timeout; }
int Screen::width() { return Scr().width; }
int Screen::height() { return Scr().height; }
float Screen::dpi() { return Scr().dpi; }
void Screen::SetResolution(int width, int height) {
  // Checked before either field is written, so a refused size leaves the old width and height in
  // place.
  if (width <= 0 || height <= 0)
    throw ArgumentOutOfRangeException("width", "The screen size must be positive.");
  Scr().width = width;
  Scr().height = height;
}
void Screen::SetDpi(float dpi) { Scr().dpi = dpi; }
Rect Screen::safeArea() {
  const ScreenState& s = Scr();
  // The fallback uses the current size, so it follows SetResolution: 1080 by 1920 gives Rect{0, 0,
  // 1080, 1920}. An area set explicitly does not change with the resolution.
  return s.safe_area.value_or(
      Rect{0, 0, static_cast<float>(s.width), static_cast<float>(s.height)});
}
// Passing an empty optional returns to the whole-screen answer.
void Screen::SetSafeArea(std::optional<Rect> area) { Scr().safe_area = area; }
std::vector<Rect> Screen::cutouts() { return Scr().cutouts; }
void Screen::SetCutouts(std::vector<Rect> cutouts) { Scr().cutouts = std::move(cutouts); }
ScreenOrientation Screen::orientation() { return Scr().orientation; }
void Screen::SetOrientation(ScreenOrientation orientation) { Scr().orientation = orientation; }
void Screen::ResetForTest() { Scr() = ScreenState{}; }

}  // namespace corvane::host::engine
