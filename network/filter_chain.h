// A session's filter chain: a fixed head next to the transport, a fixed tail next to the game's
// handler, and the named filters between them. Every event a chain fires enters a use of its
// session (IOSession's use guard), so a chain never runs into a session that has been cleared.
//
// The receive step catches any error of a hop and fires it from the head as an ExceptionOnReceive
// exception event; the other steps let errors travel back to whoever fired the event. The tail
// delivers messages to the handler only while the session is open: once its close has begun,
// messages that still arrive go back to the connection's factory. The tail reports an exception
// to the handler and then closes the session; an error of the handler's OnException is logged.
//
// Threading: events may be fired from several threads at once. Filters are added while the
// session is set up, before its events start.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "network/byte_buffer.h"
#include "network/filter.h"

namespace corvane::network {

class IFilterChain {
 public:
  virtual ~IFilterChain() = default;
  virtual IFilterChain& AddLastChain(std::shared_ptr<IFilter> i_filter, std::string name) = 0;
  virtual void FireMessageReceived(ByteBuffer* buffer) = 0;
  virtual void FireMessageWrite(NetObject* message) = 0;
  virtual void FireExceptionCaught(const NetException& exception) = 0;
  virtual void FireClose() = 0;
  virtual void FireOpened() = 0;
  // The closed event, then the session goes back to its pool.
  virtual void FireClosed() = 0;
};

class DefaultFilterChain : public IFilterChain {
 public:
  class EntryImpl;

  // A chain of head and tail only.
  explicit DefaultFilterChain(IOSession& session);
  ~DefaultFilterChain() override;
  DefaultFilterChain(const DefaultFilterChain&) = delete;
  DefaultFilterChain& operator=(const DefaultFilterChain&) = delete;

  // Inserts the filter just before the tail; names need not be unique. ArgumentNullException
  // for a null filter.
  IFilterChain& AddLastChain(std::shared_ptr<IFilter> i_filter, std::string name) override;
  void FireMessageReceived(ByteBuffer* buffer) override;
  void FireMessageWrite(NetObject* message) override;
  void FireExceptionCaught(const NetException& exception) override;
  void FireClose() override;
  void FireOpened() override;
  void FireClosed() override;

  // The per-event steps, each calling one entry's filter with that entry's next link.
  void CallNextMessageReceived(EntryImpl* entry, IOSession& session, NetObject* message);
  void CallNextException(EntryImpl* entry, IOSession& session, const NetException& exception);
  void CalNextOpened(EntryImpl* entry, IOSession& session);
  void CallNextMessageSend(EntryImpl* entry, IOSession& session, NetObject* message);
  void CallNextDisconnected(EntryImpl* entry, IOSession& session);
  void CallNextClosed(EntryImpl* entry, IOSession& session);

  // The entries' names from head to tail (for tests and diagnostics).
  std::vector<std::string> Names() const;

 private:
  IOSession& session_;
  std::vector<std::unique_ptr<EntryImpl>> entries_;  // owns every entry
  EntryImpl* head_;
  EntryImpl* tail_;
};

// Gives a message that will not reach the handler back to the session's message factory.
void DropNetMessage(IOSession& session, NetObject* message) noexcept;

}  // namespace corvane::network
