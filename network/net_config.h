// One connection's settings, filled by the game: the transport kind, where to connect, the
// message factory and an optional receive buffer that the connection takes over. Nothing in the
// library changes the fields. Threading: fill it before handing it to a connector.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/errors.h"
#include "network/byte_buffer.h"
#include "network/data_struct_factory.h"

namespace corvane::network {

// The transport of a connection. Members 1 and 2 are spelt Connecter.
enum class ProtocolDefine : std::int32_t {
  None = 0,
  TcpConnecter = 1,
  TcpTlsConnecter = 2,
  Udp = 3,
  WebSocketConnector = 4,
  WebSocketsConnector = 5,
  BrowserWebSocketConnector = 6,
  BrowserWebSocketsConnector = 7,
  TcpReceiver = 8,
};

struct NetConfig {
  network::ProtocolDefine ProtocolDefine = network::ProtocolDefine::None;
  // An IPv4 address or host name (TCP, TLS, UDP); "scheme://rest" for the WebSocket kinds.
  std::string Host;
  std::int32_t Port = 0;
  // Builds and takes back this connection's messages.
  std::shared_ptr<IDataStructFactory> DataStructFactory;
  // When set, the connection reads into this buffer instead of one of its own. The caller gives
  // the buffer up.
  ByteBuffer* InitSizeByteBuffer = nullptr;
  // The certificate authorities (PEM) that TLS and secure WebSocket connections trust; empty
  // means the system's trust store. Verification is always on.
  std::string TlsTrustStorePem;

  // Hands InitSizeByteBuffer to the one connector that will read into it (null when unset). A
  // second claim of the same buffer, through this config, a copy or another config, raises
  // InvalidOperationException, so two receive loops never share one buffer.
  ByteBuffer* ClaimInitSizeByteBuffer() const {
    if (InitSizeByteBuffer == nullptr) return nullptr;
    if (InitSizeByteBuffer->receive_claimed_.exchange(true)) {
      throw host::InvalidOperationException(
          "NetConfig.InitSizeByteBuffer already belongs to another connection");
    }
    return InitSizeByteBuffer;
  }
};

}  // namespace corvane::network
