// SocketSession: the session of the socket connectors, with a thread-safe send queue drained by
// the connection's send loop. SocketSessionPool: the one process-wide pool of sessions, shared by
// every session type; the type of the first CreateSession is the type it makes from then on.
// Threading: safe from any thread.
#pragma once

#include <functional>
#include <memory>

#include "host/code/type_name.h"
#include "host/errors.h"
#include "network/basic_session.h"
#include "network/net_work_pool.h"

namespace corvane::network {

class SocketSession : public BasicSession {
 public:
  SocketSession() : BasicSession(NetWorkPool<ByteBuffer>::BuildQueue()) {}
};

class SocketSessionPool {
 public:
  SocketSessionPool() = delete;

  // A pooled session (else a new one), set up with Init. InvalidCastException, after the
  // session has gone back, when the pool holds a session of another type.
  template <typename T>
  static T* CreateSession(std::shared_ptr<IChannel> i_channel,
                          std::shared_ptr<IConnector> i_connector) {
    static_assert(std::is_base_of_v<IOSession, T>, "sessions implement IOSession");
    IOSession* session = AcquireSession([] { return static_cast<IOSession*>(new T()); });
    try {
      session->Init(std::move(i_channel), std::move(i_connector));
    } catch (...) {
      try {
        ReBackSession(session);
      } catch (...) {
        PoolSession(session);  // Init failed before the session opened for use
      }
      throw;
    }
    auto* typed = dynamic_cast<T*>(session);
    if (typed == nullptr) {
      ReBackSession(session);
      throw host::InvalidCastException("The session pool makes sessions of another type than " +
                                       host::code::TypeName<T>());
    }
    return typed;
  }

  // Gives the session back: it is cleared (Release) and pooled once no call is inside it.
  // InvalidOperationException when it was already given back.
  static void ReBackSession(IOSession* session);

  // Sessions waiting in the pool (0 before the first CreateSession).
  static std::int32_t IdleCount();

 private:
  friend class IOSession;
  // The pool, created on first use with `object_func` as its factory.
  static IOSession* AcquireSession(std::function<IOSession*()> object_func);
  // Clears and queues a session that no call is inside.
  static void PoolSession(IOSession* session);
};

}  // namespace corvane::network
