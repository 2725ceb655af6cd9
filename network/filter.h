// Filters of a session's chain. Events travel filter by filter: received data, open, closed and
// errors from the head (next to the transport) towards the tail (next to the handler); messages
// to send and the close request from the tail towards the head. A filter passes an event on
// through its INextFilter, transforms it or stops it. FilterAdapter passes everything on.
// Threading: one filter serves every session built from its builder, at once and on several
// threads, so it keeps per-session state only in session attributes.
#pragma once

#include "network/io_session.h"
#include "network/net_exception.h"
#include "network/pool_object.h"

namespace corvane::network {

class INextFilter {
 public:
  virtual ~INextFilter() = default;
  virtual void OnOpen(IOSession& session) = 0;
  virtual void MessageReceived(IOSession& session, NetObject* message) = 0;
  virtual void MessageWrite(IOSession& session, NetObject* message) = 0;
  virtual void OnException(IOSession& session, const NetException& cause) = 0;
  virtual void OnClose(IOSession& session) = 0;
  virtual void OnClosed(IOSession& session) = 0;
};

class IFilter {
 public:
  virtual ~IFilter() = default;
  virtual void MessageReceived(INextFilter& next_filter, IOSession& session,
                               NetObject* message) = 0;
  virtual void MessageWrite(INextFilter& next_filter, IOSession& session, NetObject* message) = 0;
  virtual void OnClose(INextFilter& next_filter, IOSession& session) = 0;
  virtual void OnException(INextFilter& next_filter, IOSession& session,
                           const NetException& exception) = 0;
  virtual void OnOpen(INextFilter& next_filter, IOSession& session) = 0;
  virtual void OnClosed(INextFilter& next_filter, IOSession& session) = 0;
};

class FilterAdapter : public IFilter {
 public:
  void MessageReceived(INextFilter& next_filter, IOSession& session, NetObject* message) override {
    next_filter.MessageReceived(session, message);
  }
  void MessageWrite(INextFilter& next_filter, IOSession& session, NetObject* message) override {
    next_filter.MessageWrite(session, message);
  }
  void OnClose(INextFilter& next_filter, IOSession& session) override {
    next_filter.OnClose(session);
  }
  void OnException(INextFilter& next_filter, IOSession& session,
                   const NetException& exception) override {
    next_filter.OnException(session, exception);
  }
  void OnOpen(INextFilter& next_filter, IOSession& session) override {
    next_filter.OnOpen(session);
  }
  void OnClosed(INextFilter& next_filter, IOSession& session) override {
    next_filter.OnClosed(session);
  }
};

}  // namespace corvane::network
