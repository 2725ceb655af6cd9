// The library's iOS side: a persistent object "[ PackageIOSContext ]" that receives the native
// side's messages by name ("onUnZip", the extraction report) and hands them to the action
// registered under their event id.
// Threading: main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "host/engine/component.h"
#include "host/ios/ios_native.h"

namespace corvane::update::mobile_upgrade {

struct IOSCallEventId {
  static constexpr std::int32_t UN_ZIP = 20000;
};

class PackageIOSContext : public host::engine::ComponentOf<PackageIOSContext>,
                          public host::ios::MessageReceiver {
 public:
  static constexpr const char* kObjectName = "[ PackageIOSContext ]";

  static PackageIOSContext* Instance();
  static void Clear();

  // Replaces any earlier action of the id.
  void RegisterIosCallEvent(std::int32_t eventId, std::function<void(std::string)> envent);
  void UnRegisterIOSCallEvent(std::int32_t eventId);
  // The native side's extraction report: the action of UN_ZIP, when there is one.
  void onUnZip(const std::string& args);

  bool ReceiveMessage(std::string_view method, const std::string& argument) override;

 private:
  std::map<std::int32_t, std::function<void(std::string)>> _iosCallMap;
};

// The iOS native calls; on every other platform they do nothing.
class IOSSDK {
 public:
  static void PCallAssetUnZip(const std::string& zipFile, const std::string& targetPath);
  static void PGotoUrl(const std::string& tipWords, const std::string& okWords,
                       const std::string& channelApkUrl);
  static void PSdkQuitGame(const std::string& quitInfo);
};

}  // namespace corvane::update::mobile_upgrade
