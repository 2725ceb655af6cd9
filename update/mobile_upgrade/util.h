// The library's message channel to the host: each message is queued on the cross-thread queue
// and reaches the host's MessageHandle on the main thread, one queued action a frame.
// Threading: any thread.
#pragma once

#include <string>
#include <string_view>

#include "update/mobile_upgrade/mobile_upgrade_helper.h"

namespace corvane::update::mobile_upgrade {

// The two commands the library sends.
struct NotiConst {
  static constexpr std::string_view LOADING_TIPS = "LOADING_TIPS";   // a tip text
  static constexpr std::string_view BOOT_PROGRESS = "BootProgress";  // a progress fraction
};

class Util {
 public:
  // Calls MessageHandle(command, message) from the queue, when the host has set it by then.
  static void SendMessage(std::string command, MessagePayload message);
};

}  // namespace corvane::update::mobile_upgrade
