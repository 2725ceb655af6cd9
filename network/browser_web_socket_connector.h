// BrowserWebSocketConnector: a connection over a WebSocket of the host page, "ws://" for
// ProtocolDefine 6 and "wss://" for 7 (the scheme written in NetConfig.Host is replaced by the
// kind's). It runs no loops: Open makes the session and a bridge socket at once, and the page's
// callbacks drive the rest: open fires the handler's OnOpen, each binary message is one received
// buffer, an error reaches the handler as SystemErr and closes the session, a close closes the
// session. Writes go out at once as one binary message each. Close closes the bridge socket and
// the session (the handler receives OnClosed); events of a bridge socket the connector no longer
// holds are ignored.
//
// Open raises its failures to the caller: the close-first text while the last connection's socket
// is still connecting or open or its session not yet closed, the host text for a Host without a
// scheme, NotImplementedException in a build without the page's functions (before any session is
// made).
//
// Threading: the page's script thread, where its callbacks run.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "network/basic_connector.h"
#include "network/browser_connect_processor.h"
#include "network/browser_web_socket_session.h"
#include "network/web_gl_web_socket.h"

namespace corvane::network {

class BrowserWebSocketConnector final : public BasicConnector<BrowserWebSocketSession>,
                                        public IChannel {
 public:
  static constexpr std::string_view kHostMessage =
      "配置异常：Host 必须使webSocket 连接 ws:// 或 wss://";

  BrowserWebSocketConnector(network::NetConfig net_config, std::shared_ptr<IHandler> handler);
  ~BrowserWebSocketConnector() override;

  // Searches `input_url` for "([^:]+)://(.*)": the rest after the first separator, behind
  // "wss://" for kind 7 and "ws://" otherwise. False, with empty text, when there is none.
  bool IsWebSocketUrl(const std::string& input_url, std::string& extracted_content) const;

  std::shared_ptr<IFilterChainBuilder> FilterChainBuilder() const override;
  void SetFilterChainBuilder(std::shared_ptr<IFilterChainBuilder> builder) override;
  std::shared_ptr<IHandler> Handler() const override;
  void SetHandler(std::shared_ptr<IHandler> handler) override;
  void Close() override;
  void Open() override;
  boost::asio::awaitable<std::int32_t> ReadBufferAsync(ByteBuffer* byte_buffer) override;
  bool ReadBuffer(ByteBuffer* byte_buffer) override;
  // [0, Count()) as one binary message. False when nothing was sent: no bridge socket, a socket
  // that is not open, or a send the page refused or that failed (logged).
  bool WriteBuffer(ByteBuffer* byte_buffer) override;
  boost::asio::awaitable<std::int32_t> WriteBufferAsync(ByteBuffer* byte_buffer) override;

  void OnConnected(BrowserWebSocketSession* session) override;

  // The bridge socket's events; each ignores a socket other than the current one.
  void OnWebSocketOpen(WebGLWebSocket& websocket);
  void OnWebSocketBinary(WebGLWebSocket& websocket, const std::uint8_t* p_buffer,
                         std::int32_t length);
  void OnWebSocketClose(WebGLWebSocket& websocket, std::uint16_t code, const std::string& message);
  void OnWebSocketErr(WebGLWebSocket& websocket, const host::Exception& ex);

  // The current bridge socket, or null.
  std::shared_ptr<WebGLWebSocket> WebSocket() const;
  // The processor under its own type.
  const std::shared_ptr<BrowserConnectProcessor>& BrowserProcessor() const noexcept {
    return browser_connect_processor_;
  }

 private:
  bool IsCurrent(const WebGLWebSocket& websocket) const;
  void Subscribe(WebGLWebSocket& websocket);

  const std::shared_ptr<BrowserConnectProcessor> browser_connect_processor_;
  mutable std::mutex mutex_;  // guards the fields below
  std::shared_ptr<WebGLWebSocket> web_gl_web_socket_;
  BrowserWebSocketSession* session_ = nullptr;
  std::shared_ptr<IFilterChainBuilder> filter_chain_builder_;
  std::shared_ptr<IHandler> handler_;
};

}  // namespace corvane::network
