// A real UDP echo server on 127.0.0.1 (a free port) for network tests. It answers each datagram
// with the same bytes, from its own port, unless a fault says otherwise: stall (answer nothing),
// garbage (answer TcpEchoServer-style junk) or oversize (answer a datagram of a given size). It
// can also send from a second socket, a stranger the client must ignore. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace corvane::testing {

enum class UdpFault { None, Stall, Oversize };

class UdpEchoServer {
 public:
  UdpEchoServer();
  ~UdpEchoServer();
  UdpEchoServer(const UdpEchoServer&) = delete;
  UdpEchoServer& operator=(const UdpEchoServer&) = delete;

  int port() const noexcept;
  // With Oversize, each answer is `oversize_length` bytes of 'x'.
  void SetFault(UdpFault fault, std::size_t oversize_length = 0);
  // Sends to the client of the last datagram: from the server's port, or from another one.
  void SendToClient(const std::vector<std::uint8_t>& bytes);
  void SendFromStranger(const std::vector<std::uint8_t>& bytes);

  std::size_t Received() const;
  bool WaitForReceived(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::testing
