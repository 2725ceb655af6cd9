// The pool of localization variables: idle variables queued first in, first out per exact
// run-time type, at most 1001 per type, kept for the life of the process.
//
// The pool takes back only variables it made, and each of those once per fetch: a variable
// the game made itself stays the game's, and one given back twice is not queued twice, so no
// variable is ever handed to two users. A list variable comes back without its value and a
// nested string without its variables; other kinds keep their last value for the formatter to
// overwrite.
// Threading: main thread; nothing is locked.
#pragma once

#include <concepts>
#include <cstddef>
#include <deque>
#include <memory>
#include <typeindex>
#include <unordered_map>

#include "host/l10n/variable.h"

namespace corvane::ui::localization {

class StringReferenceObjectPool {
 public:
  // A queue takes a variable while it holds this many or fewer.
  static constexpr std::size_t kQueueLimit = 1000;

  // The process-wide pool.
  static StringReferenceObjectPool& Ins();

  // The oldest idle variable of exactly type T, else a new one made with no arguments.
  template <class T>
  requires std::derived_from<T, host::l10n::IVariable> && std::default_initializable<T>
      std::shared_ptr<T> Fetch() {
    if (auto idle = TakeIdle(typeid(T))) return std::static_pointer_cast<T>(std::move(idle));
    return std::shared_ptr<T>(new T(), Origin{});
  }

  // Gives a variable back: queued while its type's queue holds at most kQueueLimit, else
  // released. False, and nothing done, for null, a variable the pool did not make, or one given
  // back since it was last fetched.
  bool Recycle(const host::l10n::VariablePtr& obj);

  // Whether the pool made `obj`.
  static bool Made(const host::l10n::VariablePtr& obj) noexcept;
  // Idle variables of the type; whether its queue exists.
  std::size_t IdleCount(std::type_index type) const noexcept;
  bool HasQueue(std::type_index type) const noexcept;

  // Forgets every queue.
  void ResetForTest() { pool_.clear(); }

 private:
  // The deleter of every variable the pool makes: it marks them as the pool's, and records
  // whether the variable has been given back since its last fetch.
  struct Origin {
    bool given_back = false;
    void operator()(host::l10n::IVariable* variable) const noexcept { delete variable; }
  };

  host::l10n::VariablePtr TakeIdle(std::type_index type);

  std::unordered_map<std::type_index, std::deque<host::l10n::VariablePtr>> pool_;
};

}  // namespace corvane::ui::localization
