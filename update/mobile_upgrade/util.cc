/*
 * Wraps a command and its payload in a closure for the cross-thread queue and looks up the host's
 * handler when that closure runs.
 */
#include "update/mobile_upgrade/util.h"

#include "update/mobile_upgrade/cross_thread_kit.h"

namespace corvane::update::mobile_upgrade {

void Util::SendMessage(std::string command, MessagePayload message) {
  CrossThreadKit::EnqueueThreadHandle([command = std::move(command), message = std::move(message)] {
    const auto& handle = MobileUpgradeHelper::Instance().MessageHandle;
    if (handle) handle(command, message);
  });
}

}  // namespace corvane::update::mobile_upgrade
