/*
 * Forwards the WS_ functions to a table of functions that the hosting page installs. Each call
 * takes a shared pointer to the current table under the lock, then runs the entry without it. The
 * table can be replaced at any time, and a missing table or entry raises NotImplementedException
 * with the function's name.
 */
#include "host/browser/web_socket_functions.h"

#include <mutex>
#include <utility>

#include "host/errors.h"

namespace corvane::host::browser {
namespace {

struct Installed {
  std::mutex mutex;
  std::shared_ptr<const WebSocketFunctions> functions;
};

// Allocated once and not destroyed, so a late call from the page's thread during exit still finds
// a live mutex.
Installed& Page() {
  // Reached from the page's thread until the process ends.
  static Installed& installed = *new Installed;
  return installed;
}

std::shared_ptr<const WebSocketFunctions> Table() {
  std::lock_guard lock(Page().mutex);
  return Page().functions;
}

// The installed entry, called outside the lock, so a page may call back into the table.
template <typename Member, typename... Args>
decltype(auto) Call(Member member, const char* name, Args&&... args) {
  // This copy keeps the table alive until the call returns, even if another table is installed
  // meanwhile.
  const auto table = Table();
  if (!table || !((*table).*member)) {
    throw NotImplementedException(std::string("The page has no function ") + name);
  }
  return ((*table).*member)(std::forward<Args>(args)...);
}

}  // namespace

void InstallWebSocketFunctions(std::shared_ptr<const WebSocketFunctions> functions) {
  std::lock_guard lock(Page().mutex);
  // Parameters outlive the function's locals, so after the swap the old table is let go once the
  // guard has unlocked. Its destructor may then call back in without deadlocking.
  std::swap(Page().functions, functions);
  // The previous table goes here, outside the lock.
}

bool HasWebSocketFunctions() { return Table() != nullptr; }

std::uint32_t WS_Create(const char* url, const char* protocol, OnWebSocketOpenCallback on_open,
                        OnWebSocketBinaryCallback on_binary, OnWebSocketErrorCallback on_error,
                        OnWebSocketCloseCallback on_close) {
  return Call(&WebSocketFunctions::WS_Create, "WS_Create", url, protocol, on_open, on_binary,
              on_error, on_close);
}

WebSocketStates WS_GetState(std::uint32_t id) {
  return Call(&WebSocketFunctions::WS_GetState, "WS_GetState", id);
}

std::int32_t WS_GetBufferedAmount(std::uint32_t id) {
  return Call(&WebSocketFunctions::WS_GetBufferedAmount, "WS_GetBufferedAmount", id);
}

std::int32_t WS_Send_String(std::uint32_t id, const char* str_data) {
  return Call(&WebSocketFunctions::WS_Send_String, "WS_Send_String", id, str_data);
}

std::int32_t WS_Send_Binary(std::uint32_t id, const std::uint8_t* buffer, std::int32_t pos,
                            std::int32_t length) {
  return Call(&WebSocketFunctions::WS_Send_Binary, "WS_Send_Binary", id, buffer, pos, length);
}

void WS_Close(std::uint32_t id, std::uint16_t code, const char* reason) {
  Call(&WebSocketFunctions::WS_Close, "WS_Close", id, code, reason);
}

void WS_Release(std::uint32_t id) { Call(&WebSocketFunctions::WS_Release, "WS_Release", id); }

}  // namespace corvane::host::browser
