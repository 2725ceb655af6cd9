// A real TCP echo server on a loopback address (127.0.0.1 or ::1, a free port) for network tests,
// plain or TLS, with fault hooks: close or reset each new connection at once, stall (accept and
// never read), or greet with garbage; and, for the connections already open, a graceful close or a
// reset. It echoes whatever arrives, byte for byte. Thread-safe: hooks and counters may be used
// while connections run on the server's thread.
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

enum class TcpFault {
  None,
  CloseOnAccept,  // a graceful close right after the accept (after the TLS handshake for TLS)
  ResetOnAccept,  // an abortive close (RST) right after the accept
  Stall,          // never reads, never answers
  Garbage,        // sends Garbage() first, then echoes
};

class TcpEchoServer {
 public:
  // Bytes that no frame begins with: a length prefix far beyond any frame limit.
  static std::vector<std::uint8_t> Garbage() {
    return {0x7F, 0xFF, 0xFF, 0xFF, 'j', 'u', 'n', 'k'};
  }

  // With `tls`, connections are TLS (1.2 and later) with that certificate.
  explicit TcpEchoServer(std::optional<CertificateAndKey> tls = std::nullopt,
                         std::string address = "127.0.0.1");
  ~TcpEchoServer();
  TcpEchoServer(const TcpEchoServer&) = delete;
  TcpEchoServer& operator=(const TcpEchoServer&) = delete;

  int port() const noexcept;
  void SetFault(TcpFault fault);
  // Closes every open connection gracefully, or with a reset.
  void CloseAll();
  void ResetAll();

  std::size_t Accepted() const;
  std::size_t BytesReceived() const;
  // The server name the last TLS client sent (empty when none).
  std::string LastServerName() const;
  bool WaitForAccepted(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool WaitForBytes(std::size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::testing
