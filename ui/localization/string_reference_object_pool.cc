/*
 * Hands out idle variables and takes them back, keeping the mark of origin in the variable's own
 * shared_ptr deleter instead of a separate list. Recycle sets the mark, empties lists and nested
 * strings, then queues; TakeIdle pops the oldest and lifts the mark for the next user.
 */
#include "ui/localization/string_reference_object_pool.h"

#include "host/l10n/localized_string.h"
#include "ui/localization/localized_list_variable.h"

namespace corvane::ui::localization {

StringReferenceObjectPool& StringReferenceObjectPool::Ins() {
  // Never deleted, so the pool stays usable while static objects are destroyed at exit.
  static auto& ins = *new StringReferenceObjectPool;
  return ins;
}

host::l10n::VariablePtr StringReferenceObjectPool::TakeIdle(std::type_index type) {
  const auto it = pool_.find(type);
  if (it == pool_.end() || it->second.empty()) return nullptr;
  host::l10n::VariablePtr variable = std::move(it->second.front());
  it->second.pop_front();
  std::get_deleter<Origin>(variable)->given_back = false;
  return variable;
}

bool StringReferenceObjectPool::Recycle(const host::l10n::VariablePtr& obj) {
  if (!obj) return false;
  // Null for a pointer with any other deleter, such as one from make_shared.
  Origin* origin = std::get_deleter<Origin>(obj);
  if (!origin || origin->given_back) return false;
  origin->given_back = true;
  host::l10n::IVariable& variable = *obj;
  if (auto* list = dynamic_cast<LocalizedListVariable*>(&variable)) list->Clear();
  if (auto* nested = dynamic_cast<host::l10n::LocalizedString*>(&variable)) nested->Clear();
  auto& queue = pool_[typeid(variable)];
  // With 1000 queued one more still enters, making 1001; the next is dropped.
  if (queue.size() <= kQueueLimit) queue.push_back(obj);
  return true;
}

bool StringReferenceObjectPool::Made(const host::l10n::VariablePtr& obj) noexcept {
  return obj && std::get_deleter<Origin>(obj) != nullptr;
}

std::size_t StringReferenceObjectPool::IdleCount(std::type_index type) const noexcept {
  const auto it = pool_.find(type);
  return it == pool_.end() ? 0 : it->second.size();
}

bool StringReferenceObjectPool::HasQueue(std::type_index type) const noexcept {
  return pool_.contains(type);
}

}  // namespace corvane::ui::localization
