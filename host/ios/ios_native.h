// The iOS native side as the system meets it: the three native functions of the app's upgrade
// plug-in (a stand-in that records its calls), and messages the native side sends to a scene
// object by name, delivered on the main thread to the object's components that receive them.
// Threading: the native functions and SendMessage on any thread; message delivery on the main
// thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

extern "C" {
// Extract a packaged archive into a folder; reports come back as "onUnZip" messages.
void pCallAssetUnZip(const char* zipFile, const char* targetPath);
// Show the tip with its button, then open the store address.
void pGotoUrl(const char* tipWords, const char* okWords, const char* channelApkUrl);
void pSdkQuitGame(const char* quitInfo);
}

namespace corvane::host::ios {

struct NativeCall {
  std::string function;
  std::vector<std::string> args;  // a null text shows as "null"
  friend bool operator==(const NativeCall&, const NativeCall&) = default;
};

// A component that takes the native side's messages.
class MessageReceiver {
 public:
  virtual ~MessageReceiver() = default;
  // True when the component has the method.
  virtual bool ReceiveMessage(std::string_view method, const std::string& argument) = 0;
};

class NativeSide {
 public:
  static std::vector<NativeCall> Calls();
  // The native side sends `method` with `argument` to the active object named `object`: at the
  // next frame's posted work, every component of it that is a MessageReceiver receives it. A
  // missing object or method is a warning line, as the engine reports it.
  static void SendMessage(std::string object, std::string method, std::string argument);
  static void ResetForTest();
};

}  // namespace corvane::host::ios
