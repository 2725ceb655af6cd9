// BrowserWebSocketSession: the session of the browser bridge. It has no send queue: each framed
// buffer goes straight to the processor's WriteBuffer, on the sender's thread (the page's script
// thread). Threading: as BasicSession.
#pragma once

#include "network/basic_session.h"

namespace corvane::network {

class BrowserWebSocketSession : public BasicSession {
 public:
  BrowserWebSocketSession() : BasicSession(nullptr) {}
};

}  // namespace corvane::network
