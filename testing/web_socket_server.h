// A real WebSocket server (Beast) on 127.0.0.1 (a free port) for network tests, plain (ws) or
// TLS (wss). It answers each message with the same bytes as one binary message, split into frames
// of FragmentSize bytes when set. Fault hooks: stall (never read), close (answer the next message
// with a close frame), drop (close the TCP connection on the next message, without a close
// frame); for open connections: a close frame or a dropped connection at once, or a message of
// any size. It records the target and Host header of each handshake. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/test_certificates.h"

namespace corvane::testing {

enum class WebSocketFault { None, Stall, CloseOnMessage, DropOnMessage };

class WebSocketServer {
 public:
  explicit WebSocketServer(std::optional<CertificateAndKey> tls = std::nullopt);
  ~WebSocketServer();
  WebSocketServer(const WebSocketServer&) = delete;
  WebSocketServer& operator=(const WebSocketServer&) = delete;

  int port() const noexcept;
  // "ws://127.0.0.1:<port>" (or wss) followed by `path`.
  std::string Url(const std::string& path = "/") const;

  void SetFault(WebSocketFault fault);
  // Answers in frames of `bytes` (0: one frame).
  void SetFragmentSize(std::size_t bytes);
  // To every open connection: a close frame, a dropped connection, or one binary message.
  void CloseAll();
  void DropAll();
  void SendToAll(const std::vector<std::uint8_t>& message);

  std::size_t Accepted() const;
  std::size_t Messages() const;
  // The targets and Host headers of the handshakes, in order.
  std::vector<std::string> Targets() const;
  std::vector<std::string> Hosts() const;
  bool WaitForAccepted(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until `count` close frames from clients have arrived.
  bool WaitForClosesReceived(std::size_t count,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool WaitForMessages(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::testing
