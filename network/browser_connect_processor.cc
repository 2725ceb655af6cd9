/*
 * Turns the page's callbacks into work on the registered session. Each callback goes through
 * WithSession, which holds a use of the session and runs the given step if it is still the
 * registered one. Messages and errors enter the session's filter chain, while a close or a cancel
 * closes the session. One receive buffer serves message after message and is refilled from its
 * start.
 */
#include "network/browser_connect_processor.h"

#include "host/log/log.h"
#include "network/filter_chain.h"

namespace corvane::network {
namespace {

// Runs `f` with the registered session inside a use of it; false when there is none.
template <typename F>
bool WithSession(const BasicConnectProcessor& processor, F f) {
  IOSession* const session = processor.Session();
  if (session == nullptr) return false;
  SessionUse use(*session);
  // The session may be closed and handed back between the lookup and the use, so the registration
  // is read again once the use is held.
  if (!use || processor.Session() != session) return false;
  f(*session);
  return true;
}

}  // namespace

BrowserConnectProcessor::BrowserConnectProcessor(std::int32_t len)
    : byte_buffer_(ByteBuffer::AllocByteBuffer(len)) {}

BrowserConnectProcessor::BrowserConnectProcessor(ByteBuffer* buffer) : byte_buffer_(buffer) {
  if (buffer == nullptr) throw host::ArgumentNullException("buffer");
}

BrowserConnectProcessor::~BrowserConnectProcessor() {
  try {
    // An exception leaving a destructor would end the program, so a failed return is logged
    // instead.
    ByteBuffer::ReBackBuffer(byte_buffer_);
  } catch (...) {
    host::log::Exception(std::current_exception());
  }
}

void BrowserConnectProcessor::Cancel() {
  WithSession(*this, [](IOSession& session) { session.Close(); });
}

void BrowserConnectProcessor::OnWebSocketBinary(const std::uint8_t* p_buffer, std::int32_t length) {
  if (length < 0 || (length > 0 && p_buffer == nullptr)) {
    host::log::Error("Browser WebSocket: a binary message without bytes was ignored");
    return;
  }
  WithSession(*this, [&](IOSession& session) {
    const auto chain = session.FilterChain();
    if (!chain) return;
    byte_buffer_->ClearBuff();
    byte_buffer_->CheckAndAdd(length);
    // An empty message may come with a null pointer, so the copy is skipped; the event is still
    // fired, with length 0.
    if (length > 0) byte_buffer_->WriteData(p_buffer, length);
    byte_buffer_->FlipRealLen(length);
    chain->FireMessageReceived(byte_buffer_);
  });
}

void BrowserConnectProcessor::OnWebSocketClose(std::uint16_t, const std::string&) {
  WithSession(*this, [](IOSession& session) { session.Close(); });
}

void BrowserConnectProcessor::OnWebSocketErr(const host::Exception& exception) {
  const bool reported = WithSession(*this, [&](IOSession& session) {
    if (const auto chain = session.FilterChain()) {
      chain->FireExceptionCaught(NetException(ExceptionTypeDefine::SystemErr, exception.Message()));
    }
  });
  if (!reported) {
    host::log::Error("Browser WebSocket: an error without a session was ignored: " +
                     exception.Message());
  }
}

}  // namespace corvane::network
