// The host page's WebSocket functions, as the system calls them in a build that runs inside a web
// page. The page installs its table of functions; every function here forwards to the installed
// one. With no page installed, or an entry the page left empty, a function raises
// NotImplementedException, as every one does in a build that is not a browser build.
//
// The page calls back through the four plain functions given to WS_Create, each later, as a task
// of its own on the page's script thread, never inside one of the functions below. Text and byte
// pointers a callback receives are valid only for that call.
//
// Threading: installing and calling are safe from any thread; the page itself expects its
// functions to be called on its script thread, which is also where its callbacks run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace corvane::host::browser {

// The host socket's state.
enum class WebSocketStates : std::uint8_t { Connecting = 0, Open = 1, Closing = 2, Closed = 3 };

// The callbacks a socket is made with. `error`, `reason` are UTF-8 texts, never null.
using OnWebSocketOpenCallback = void (*)(std::uint32_t id);
using OnWebSocketBinaryCallback = void (*)(std::uint32_t id, const std::uint8_t* p_buffer,
                                           std::int32_t length);
using OnWebSocketErrorCallback = void (*)(std::uint32_t id, const char* error);
using OnWebSocketCloseCallback = void (*)(std::uint32_t id, std::int32_t code, const char* reason);

// The page's table. Texts are UTF-8 and null-terminated.
struct WebSocketFunctions {
  // Makes a socket and starts connecting; returns its id, never 0.
  std::function<std::uint32_t(const char* url, const char* protocol, OnWebSocketOpenCallback,
                              OnWebSocketBinaryCallback, OnWebSocketErrorCallback,
                              OnWebSocketCloseCallback)>
      WS_Create;
  std::function<WebSocketStates(std::uint32_t id)> WS_GetState;
  // Bytes queued by the page and not yet sent.
  std::function<std::int32_t(std::uint32_t id)> WS_GetBufferedAmount;
  // Both sends return 0 when the message was queued, a negative value when the socket is unknown
  // or not open (nothing was sent).
  std::function<std::int32_t(std::uint32_t id, const char* str_data)> WS_Send_String;
  // Sends bytes [pos, pos + length) of `buffer` as one binary message.
  std::function<std::int32_t(std::uint32_t id, const std::uint8_t* buffer, std::int32_t pos,
                             std::int32_t length)>
      WS_Send_Binary;
  // Starts the closing handshake (or gives up connecting); the close callback follows.
  std::function<void(std::uint32_t id, std::uint16_t code, const char* reason)> WS_Close;
  // Frees the socket: no callback of it follows.
  std::function<void(std::uint32_t id)> WS_Release;
};

// Installs the page's table (null uninstalls it).
void InstallWebSocketFunctions(std::shared_ptr<const WebSocketFunctions> functions);
// True while a page's table is installed.
bool HasWebSocketFunctions();

std::uint32_t WS_Create(const char* url, const char* protocol, OnWebSocketOpenCallback on_open,
                        OnWebSocketBinaryCallback on_binary, OnWebSocketErrorCallback on_error,
                        OnWebSocketCloseCallback on_close);
WebSocketStates WS_GetState(std::uint32_t id);
std::int32_t WS_GetBufferedAmount(std::uint32_t id);
std::int32_t WS_Send_String(std::uint32_t id, const char* str_data);
std::int32_t WS_Send_Binary(std::uint32_t id, const std::uint8_t* buffer, std::int32_t pos,
                            std::int32_t length);
void WS_Close(std::uint32_t id, std::uint16_t code, const char* reason);
void WS_Release(std::uint32_t id);

}  // namespace corvane::host::browser
