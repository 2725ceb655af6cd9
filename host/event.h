// host::Event: an event that handlers attach to and detach from by token. Invocation walks a
// snapshot, so a handler may attach or detach handlers (itself included) while it runs; a
// handler detached during an invocation is not called later in that invocation.
// Threading: main thread (checked in debug builds).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "host/main_thread.h"

namespace corvane::host {

using EventToken = std::uint64_t;

template <typename... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  EventToken Attach(Handler handler) {
    CheckMainThread("Event::Attach");
    const EventToken token = ++last_token_;
    entries_.push_back(std::make_shared<Entry>(Entry{token, std::move(handler), true}));
    return token;
  }

  // Returns false when the token was not attached.
  bool Detach(EventToken token) {
    CheckMainThread("Event::Detach");
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if ((*it)->token == token) {
        (*it)->live = false;
        entries_.erase(it);
        return true;
      }
    }
    return false;
  }

  void Clear() {
    for (auto& e : entries_) e->live = false;
    entries_.clear();
  }

  std::size_t Count() const noexcept { return entries_.size(); }
  bool Empty() const noexcept { return entries_.empty(); }

  // Calls each handler attached when the call began, in attach order.
  void Invoke(Args... args) const {
    CheckMainThread("Event::Invoke");
    if (entries_.empty()) return;
    auto snapshot = entries_;
    for (auto& e : snapshot)
      if (e->live) e->handler(args...);
  }

 private:
  struct Entry {
    EventToken token;
    Handler handler;
    bool live;
  };
  std::vector<std::shared_ptr<Entry>> entries_;
  EventToken last_token_ = 0;
};

}  // namespace corvane::host
