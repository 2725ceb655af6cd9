// Application and screen settings the system reads or sets: version, target frame rate,
// platform, quit and open-URL requests (recorded; a quit ends the player's run), the data
// folders, the network reachability (set by tests), and the screen's size, safe area and sleep
// timeout.
// Threading: main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/engine/math.h"

namespace corvane::host::engine {

enum class RuntimePlatform {
  Android,
  IPhonePlayer,
  WebGLPlayer,
  LinuxPlayer,
  WindowsPlayer,
  OSXPlayer,
};
const char* RuntimePlatformName(RuntimePlatform platform) noexcept;

// How the device reaches the internet, as the player reports it.
enum class NetworkReachability {
  NotReachable,
  ReachableViaCarrierDataNetwork,
  ReachableViaLocalAreaNetwork,
};

class Application {
 public:
  // Runs the static installers not run yet, in registration order. The player calls it once
  // before the first scene.
  static void Load();

  static const std::string& version();
  static void SetVersion(std::string version);  // "1.0.0" until set
  static int targetFrameRate();                 // -1: the platform's default
  static void SetTargetFrameRate(int frames_per_second);
  static RuntimePlatform platform();  // Android until set
  static void SetPlatform(RuntimePlatform platform);
  static bool isMobilePlatform();
  static bool isEditor() { return false; }
  // ReachableViaLocalAreaNetwork until set.
  static NetworkReachability internetReachability();
  static void SetInternetReachability(NetworkReachability reachability);

  // Recorded; the player ends its run after the frame in which quit was asked.
  static void Quit(int exit_code = 0);
  static bool quitRequested();
  static int exitCode();
  // Recorded only: no browser here.
  static void OpenURL(std::string url);
  static const std::vector<std::string>& openedURLs();

  // The persistent data folder and the packaged data folder (host/fs roots).
  static std::filesystem::path persistentDataPath();
  static std::filesystem::path streamingAssetsPath();

  static void ResetForTest();
};

// Screen sleep settings.
struct SleepTimeout {
  static constexpr int NeverSleep = -1;
  static constexpr int SystemSetting = -2;
};

enum class ScreenOrientation { Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight };

class Screen {
 public:
  static int sleepTimeout();  // SleepTimeout::SystemSetting until set
  static void SetSleepTimeout(int timeout);
  // Pixels; 1080 x 1920 until a test sets them.
  static int width();
  static int height();
  static float dpi();
  static void SetResolution(int width, int height);
  static void SetDpi(float dpi);
  // The area free of display cut-outs; the whole screen until set.
  static Rect safeArea();
  static void SetSafeArea(std::optional<Rect> area);
  static std::vector<Rect> cutouts();
  static void SetCutouts(std::vector<Rect> cutouts);
  static ScreenOrientation orientation();
  static void SetOrientation(ScreenOrientation orientation);

  static void ResetForTest();
};

}  // namespace corvane::host::engine
