/*
 * Keeps a session's filters in a doubly linked list and walks each event along it by nested calls.
 * A Fire method enters a use of the session and starts at the head or the tail; each step method
 * runs one entry's filter and hands it that entry's NextFilter, which leads to the neighbouring
 * entry's step. Received data, opened, closed and exception events follow NextEntry, while writes
 * and the close request follow PrevEntry. An event goes only as far as the filters pass it on, and
 * the Fire method returns once the whole walk has unwound.
 */
#include "network/filter_chain.h"

#include <mutex>

#include "host/errors.h"
#include "host/log/log.h"
#include "network/socket_session.h"

namespace corvane::network {
namespace {

// Next to the transport: writes reach the session, the close request the processor.
class HeadFilter final : public FilterAdapter {
 public:
  void MessageWrite(INextFilter&, IOSession& session, NetObject* message) override {
    auto* buffer = (message ? message->AsByteBuffer() : nullptr);
    if (buffer == nullptr) {
      // Only bytes reach a transport: a message no filter encoded would vanish unnoticed.
      throw host::InvalidOperationException(
          message == nullptr ? "Cannot send a null message"
                             : "Cannot send a message that no filter encoded into a ByteBuffer");
    }
    session.WriteBuffer(buffer);
  }
  // The close request ends here and turns into removal by the processor. Without a connector or
  // processor the closed event is fired from inside the close walk, so the handler's OnClosed runs
  // before this call returns.
  void OnClose(INextFilter&, IOSession& session) override {
    const auto connector = session.Connector();
    const auto processor = connector ? connector->Processor() : nullptr;
    if (processor) {
      processor->RemoveSession(&session);
    } else if (auto chain = session.FilterChain()) {
      chain->FireClosed();  // nothing else would ever end this session
    }
  }
};

// Next to the handler.
class TailFilter final : public FilterAdapter {
 public:
  void MessageReceived(INextFilter&, IOSession& session, NetObject* message) override {
    // Held across the delivery so that a close on another thread waits for it: no message
    // reaches the handler after its OnClosed. Recursive: a handler may close from DealMessage.
    std::lock_guard lock(delivery_);
    // A closing session and a missing handler both give null here, so either way the message goes
    // back to its factory instead of being delivered. The test must stay under the lock, or a
    // close could slip in between it and the delivery.
    const auto handler = session.IsClosing() ? nullptr : session.Handler();
    if (!handler) {
      DropNetMessage(session, message);
      return;
    }
    handler->DealMessage(&session, (message ? message->AsNetMessage() : nullptr));
  }
  void OnOpen(INextFilter&, IOSession& session) override {
    if (const auto handler = session.Handler()) handler->OnOpen(&session);
  }
  void OnException(INextFilter&, IOSession& session, const NetException& exception) override {
    if (const auto handler = session.Handler()) {
      // The handler's error is caught so that the Close below still runs.
      try {
        handler->OnException(&session, exception);
      } catch (...) {
        host::log::Exception(std::current_exception());
      }
    }
    session.Close();
  }
  void OnClosed(INextFilter&, IOSession& session) override {
    // Waits for a delivery in progress on another thread; on the delivering thread itself the
    // recursive mutex lets a nested close through.
    std::lock_guard lock(delivery_);
    if (const auto handler = session.Handler()) handler->OnClosed(&session);
  }

 private:
  // Each chain constructs its own TailFilter, so this lock serialises the deliveries of one
  // session and does not hold up others.
  std::recursive_mutex delivery_;
};

}  // namespace

// One link of the chain.
class DefaultFilterChain::EntryImpl {
 public:
  // NextFilter stores only references to the chain and this entry, so it may be built before
  // NextEntry is set.
  EntryImpl(EntryImpl* prev_entry, EntryImpl* next, std::string name,
            std::shared_ptr<IFilter> filter, DefaultFilterChain& default_filter_chain)
      : PrevEntry(prev_entry),
        name_(std::move(name)),
        Filter(std::move(filter)),
        NextFilter(default_filter_chain, *this),
        NextEntry(next) {}

  // Forwards each event to the chain's step for the neighbouring entry.
  class NextFilterImpl final : public INextFilter {
   public:
    // The neighbour is read from the entry at the time of each call, so links changed by a later
    // AddLastChain are followed without rebuilding this object.
    NextFilterImpl(DefaultFilterChain& chain, EntryImpl& entry)
        : default_filter_chain_(chain), entry_impl_(entry) {}
    void OnOpen(IOSession& session) override {
      default_filter_chain_.CalNextOpened(entry_impl_.NextEntry, session);
    }
    void MessageReceived(IOSession& session, NetObject* message) override {
      default_filter_chain_.CallNextMessageReceived(entry_impl_.NextEntry, session, message);
    }
    void MessageWrite(IOSession& session, NetObject* message) override {
      default_filter_chain_.CallNextMessageSend(entry_impl_.PrevEntry, session, message);
    }
    void OnException(IOSession& session, const NetException& cause) override {
      default_filter_chain_.CallNextException(entry_impl_.NextEntry, session, cause);
    }
    void OnClose(IOSession& session) override {
      default_filter_chain_.CallNextDisconnected(entry_impl_.PrevEntry, session);
    }
    void OnClosed(IOSession& session) override {
      default_filter_chain_.CallNextClosed(entry_impl_.NextEntry, session);
    }

   private:
    DefaultFilterChain& default_filter_chain_;
    EntryImpl& entry_impl_;
  };

  const std::string& Name() const noexcept { return name_; }

  // Non-owning links: PrevEntry points towards the head and is null there, NextEntry points
  // towards the tail and is null there.
  EntryImpl* PrevEntry;
  std::string name_;
  std::shared_ptr<IFilter> Filter;
  NextFilterImpl NextFilter;
  EntryImpl* NextEntry;
};

// The head is built first because the tail takes it as its predecessor; the head's forward link
// can be filled in only once the tail exists.
DefaultFilterChain::DefaultFilterChain(IOSession& session) : session_(session) {
  entries_.push_back(
      std::make_unique<EntryImpl>(nullptr, nullptr, "head", std::make_shared<HeadFilter>(), *this));
  head_ = entries_.back().get();
  entries_.push_back(
      std::make_unique<EntryImpl>(head_, nullptr, "tail", std::make_shared<TailFilter>(), *this));
  tail_ = entries_.back().get();
  head_->NextEntry = tail_;
}

DefaultFilterChain::~DefaultFilterChain() = default;

// Relinks both neighbours of the gap before the tail. Adding A and then B gives head, A, B, tail:
// received data meets A first, a write meets B first. The entries_ vector holds head, tail, A, B,
// so its order is not the chain's order.
IFilterChain& DefaultFilterChain::AddLastChain(std::shared_ptr<IFilter> i_filter,
                                               std::string name) {
  if (!i_filter) throw host::ArgumentNullException("iFilter");
  EntryImpl* prev = tail_->PrevEntry;
  // Entries live on the heap, so raw links and the references inside NextFilter stay valid when
  // the vector grows.
  entries_.push_back(
      std::make_unique<EntryImpl>(prev, tail_, std::move(name), std::move(i_filter), *this));
  EntryImpl* entry = entries_.back().get();
  prev->NextEntry = entry;
  tail_->PrevEntry = entry;
  return *this;
}

// The use spans the whole walk, since every hop runs nested inside this call. If the session
// refuses the use, the event is dropped silently.
void DefaultFilterChain::FireMessageReceived(ByteBuffer* buffer) {
  SessionUse use(session_);
  if (use) CallNextMessageReceived(head_, session_, buffer);
}

void DefaultFilterChain::FireMessageWrite(NetObject* message) {
  SessionUse use(session_);
  if (use) CallNextMessageSend(tail_, session_, message);
}

void DefaultFilterChain::FireExceptionCaught(const NetException& exception) {
  SessionUse use(session_);
  if (use) CallNextException(head_, session_, exception);
}

void DefaultFilterChain::FireClose() {
  SessionUse use(session_);
  if (use) CallNextDisconnected(tail_, session_);
}

void DefaultFilterChain::FireOpened() {
  SessionUse use(session_);
  if (use) CalNextOpened(head_, session_);
}

// The closed event has to reach the handler before the session is given back, because clearing the
// session would take away what the filters and handler still read.
void DefaultFilterChain::FireClosed() {
  SessionUse use(session_);
  if (!use) return;
  CallNextClosed(head_, session_);
  // Pooled when this use, and any other in progress, has left.
  SocketSessionPool::ReBackSession(&session_);
}

// Hops are nested, so the innermost one catches: when the third filter throws, its own step fires
// the exception event and the first two filters see their call return normally. The event restarts
// at the head, so filters before the failing one hear of it too.
void DefaultFilterChain::CallNextMessageReceived(EntryImpl* entry, IOSession& session,
                                                 NetObject* message) {
  try {
    entry->Filter->MessageReceived(entry->NextFilter, session, message);
  } catch (...) {
    const NetException error(ExceptionTypeDefine::ExceptionOnReceive,
                             host::ErrorMessage(std::current_exception()));
    CallNextException(head_, session_, error);
  }
}

void DefaultFilterChain::CallNextException(EntryImpl* entry, IOSession& session,
                                           const NetException& exception) {
  entry->Filter->OnException(entry->NextFilter, session, exception);
}

void DefaultFilterChain::CalNextOpened(EntryImpl* entry, IOSession& session) {
  entry->Filter->OnOpen(entry->NextFilter, session);
}

void DefaultFilterChain::CallNextMessageSend(EntryImpl* entry, IOSession& session,
                                             NetObject* message) {
  entry->Filter->MessageWrite(entry->NextFilter, session, message);
}

void DefaultFilterChain::CallNextDisconnected(EntryImpl* entry, IOSession& session) {
  entry->Filter->OnClose(entry->NextFilter, session);
}

void DefaultFilterChain::CallNextClosed(EntryImpl* entry, IOSession& session) {
  entry->Filter->OnClosed(entry->NextFilter, session);
}

// Follows the links rather than entries_, whose second element is the tail.
std::vector<std::string> DefaultFilterChain::Names() const {
  std::vector<std::string> names;
  for (const EntryImpl* entry = head_; entry != nullptr; entry = entry->NextEntry) {
    names.push_back(entry->Name());
  }
  return names;
}

// A null message or one that is not a net message, such as a raw buffer, is left untouched.
// Without a connector or factory nothing is returned.
void DropNetMessage(IOSession& session, NetObject* message) noexcept {
  auto* net_message = (message ? message->AsNetMessage() : nullptr);
  if (net_message == nullptr) return;
  // An error escaping this noexcept function would end the process, so it is logged instead.
  try {
    const auto connector = session.Connector();
    const auto factory = connector ? connector->DataStructFactory() : nullptr;
    if (factory) factory->ReturnNetMessage(net_message);
  } catch (...) {
    host::log::Exception(std::current_exception());
  }
}

}  // namespace corvane::network
