// BrowserConnectProcessor: the processor of the browser bridge. It runs no loops: the page calls
// back, and the connector hands each callback here, where it becomes an event of the registered
// session's chain: a binary message is one received buffer, an error an exception event
// (SystemErr), a close the session's close. Cancel closes the registered session.
// Threading: the page's script thread; the receive buffer is touched there only.
#pragma once

#include <cstdint>
#include <string>

#include "host/errors.h"
#include "network/byte_buffer.h"
#include "network/connect_processor.h"

namespace corvane::network {

class BrowserConnectProcessor : public BasicConnectProcessor {
 public:
  static constexpr std::int32_t DefaultReceiveLength = 1024;

  // A receive buffer asked of the byte-buffer pool for `len` bytes.
  explicit BrowserConnectProcessor(std::int32_t len = DefaultReceiveLength);
  // Takes `buffer` as its receive buffer; it goes to the byte-buffer pool when the processor ends.
  explicit BrowserConnectProcessor(ByteBuffer* buffer);
  ~BrowserConnectProcessor() override;
  BrowserConnectProcessor(const BrowserConnectProcessor&) = delete;
  BrowserConnectProcessor& operator=(const BrowserConnectProcessor&) = delete;

  // Data arrives by callback: nothing to start.
  void Execute() override {}
  // Closes the registered session (once: a closing session ignores further closes).
  void Cancel() override;

  // One binary message of `length` bytes at `p_buffer`: copied whole into the receive buffer,
  // which grows as needed, and fired into the chain. Nothing without a session.
  void OnWebSocketBinary(const std::uint8_t* p_buffer, std::int32_t length);
  // The host socket closed: the session closes.
  void OnWebSocketClose(std::uint16_t code, const std::string& message);
  // The host socket failed: a SystemErr exception event with the error's message, after which
  // the chain's tail closes the session. Without a session the error is logged and ignored.
  void OnWebSocketErr(const host::Exception& exception);

  ByteBuffer* ReceiveBuffer() const noexcept { return byte_buffer_; }

 private:
  ByteBuffer* const byte_buffer_;
};

}  // namespace corvane::network
