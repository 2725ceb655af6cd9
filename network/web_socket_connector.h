// WebSocketConnector: a connection over a WebSocket client, "ws://" for ProtocolDefine 4 and
// "wss://" for 5 (the scheme written in NetConfig.Host is replaced by the kind's). Each buffer the
// codec produces goes out as one binary message; each message that arrives, however many frames
// it came in, is one read. Every Open makes a new client; the connect and the handshakes run on
// the connector's strand, where the handler's OnOpen also runs. wss verifies the server as the
// TLS connector does. A failed open reaches the handler as OnException(null) (ExceptionOnConnect)
// then OnClosed(null). A message over MaxMessageLength raises ExceptionOnReceive; a close message
// or a dropped connection raises ExceptionServerClose. Close sends a close frame, then aborts.
// Threading: every operation is safe from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "network/basic_connector.h"
#include "network/default_codec.h"

namespace corvane::network {

namespace detail {
struct WebSocketLink;
}  // namespace detail

class WebSocketConnector final : public BasicLinkConnector<detail::WebSocketLink> {
 public:
  static constexpr std::string_view kHostMessage =
      "配置异常：Host 必须使webSocket 连接 ws:// 或wss://";
  static constexpr std::string_view kServerClosedMessage = "websocket closed";
  // The largest message: one frame of the stream codec's largest length with its prefix.
  static constexpr std::int64_t MaxMessageLength = DefaultDecoder::DefaultMaxFrameLength + 4;

  WebSocketConnector(network::NetConfig net_config, std::shared_ptr<IHandler> handler);

  // Searches `input_url` for "([^:]+)://(.*)": the rest after the first separator, behind the
  // kind's scheme. False, with empty text, when there is none.
  bool IsWebSocketUrl(const std::string& input_url, std::string& extracted_content) const;

  void Open() override;
  // One whole message into the buffer's array from index 0, growing it as needed.
  boost::asio::awaitable<std::int32_t> ReadBufferAsync(ByteBuffer* byte_buffer) override;
  bool ReadBuffer(ByteBuffer* byte_buffer) override;   // NotImplementedException
  bool WriteBuffer(ByteBuffer* byte_buffer) override;  // NotImplementedException
  // [0, Count()) as one binary message.
  boost::asio::awaitable<std::int32_t> WriteBufferAsync(ByteBuffer* byte_buffer) override;

  // Whether a client is assigned (from Open until Close or a failed connect).
  bool HasClient() const { return HasLink(); }

 private:
  using Link = detail::WebSocketLink;
  static boost::asio::awaitable<void> ConnectAsync(std::shared_ptr<WebSocketConnector> self,
                                                   std::shared_ptr<Link> client, std::string url);
  void NotifyConnectFailure(const std::shared_ptr<Link>& client, IOSession* session,
                            const NetException& exception);
};

}  // namespace corvane::network
