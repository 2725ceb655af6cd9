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
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "network/basic_connector.h"
#include "network/connect_processor.h"
#include "network/default_codec.h"

namespace corvane::network {

class WebSocketConnector final : public BasicConnector<SocketSession>, public IChannel {
 public:
  static constexpr std::string_view kHostMessage =
      "配置异常：Host 必须使webSocket 连接 ws:// 或wss://";
  static constexpr std::string_view kServerClosedMessage = "websocket closed";
  // The largest message: one frame of the stream codec's largest length with its prefix.
  static constexpr std::int64_t MaxMessageLength = DefaultDecoder::DefaultMaxFrameLength + 4;

  WebSocketConnector(network::NetConfig net_config, std::shared_ptr<IHandler> handler);
  ~WebSocketConnector() override;

  // Searches `input_url` for "([^:]+)://(.*)": the rest after the first separator, behind the
  // kind's scheme. False, with empty text, when there is none.
  bool IsWebSocketUrl(const std::string& input_url, std::string& extracted_content) const;

  std::shared_ptr<IFilterChainBuilder> FilterChainBuilder() const override;
  void SetFilterChainBuilder(std::shared_ptr<IFilterChainBuilder> builder) override;
  std::shared_ptr<IHandler> Handler() const override;
  void SetHandler(std::shared_ptr<IHandler> handler) override;
  void Close() override;
  void Open() override;
  // One whole message into the buffer's array from index 0, growing it as needed.
  boost::asio::awaitable<std::int32_t> ReadBufferAsync(ByteBuffer* byte_buffer) override;
  bool ReadBuffer(ByteBuffer* byte_buffer) override;   // NotImplementedException
  bool WriteBuffer(ByteBuffer* byte_buffer) override;  // NotImplementedException
  // [0, Count()) as one binary message.
  boost::asio::awaitable<std::int32_t> WriteBufferAsync(ByteBuffer* byte_buffer) override;

  bool HasClient() const;

 private:
  class Client;
  template <typename Stream>
  class ClientOf;
  std::shared_ptr<Client> CurrentClient() const;
  static boost::asio::awaitable<void> ConnectAsync(std::shared_ptr<WebSocketConnector> self,
                                                   std::shared_ptr<Client> client, std::string url);
  void NotifyConnectFailure(const std::shared_ptr<Client>& client, IOSession* session,
                            const NetException& exception);

  const NetStrand strand_;
  mutable std::mutex mutex_;  // guards the fields below
  std::shared_ptr<Client> web_socket_;
  std::shared_ptr<IFilterChainBuilder> filter_chain_builder_;
  std::shared_ptr<IHandler> handler_;
};

}  // namespace corvane::network
