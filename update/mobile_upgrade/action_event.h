// A list of parameterless actions that any thread may add to and remove from while another
// invokes it. Invocation walks a snapshot taken under the lock and calls outside it, so an
// action may change the list (or invoke others) while it runs.
// Threading: thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace corvane::update::mobile_upgrade {

class ActionEvent {
 public:
  using Token = std::uint64_t;

  // Empty actions are ignored (token 0).
  Token Add(std::function<void()> action) {
    if (!action) return 0;
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<List>(*list_);
    next->emplace_back(++last_token_, std::move(action));
    list_ = std::move(next);
    return last_token_;
  }
  bool Remove(Token token) {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<List>(*list_);
    std::erase_if(*next, [&](const auto& entry) { return entry.first == token; });
    const bool removed = next->size() != list_->size();
    list_ = std::move(next);
    return removed;
  }
  // Leaves `action` as the one subscriber (none when it is empty).
  void Replace(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<List>();
    if (action) next->emplace_back(++last_token_, std::move(action));
    list_ = std::move(next);
  }
  void Clear() { Replace({}); }
  bool Empty() const {
    std::lock_guard lock(mutex_);
    return list_->empty();
  }
  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return list_->size();
  }
  // Calls each action of the list as it was when the call began, in order; an error stops the
  // walk and reaches the caller.
  void Invoke() const {
    std::shared_ptr<const List> snapshot;
    {
      std::lock_guard lock(mutex_);
      snapshot = list_;
    }
    for (const auto& entry : *snapshot) entry.second();
  }

 private:
  using List = std::vector<std::pair<Token, std::function<void()>>>;
  mutable std::mutex mutex_;
  std::shared_ptr<const List> list_ = std::make_shared<List>();
  Token last_token_ = 0;
};

}  // namespace corvane::update::mobile_upgrade
