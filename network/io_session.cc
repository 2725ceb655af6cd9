/*
 * Implements the use guard as one atomic word: the low 62 bits count uses in progress, bit 62
 * marks the session given back and bit 63 marks it pooled. BeginUse resets the word to 0, uses
 * count it up and down, and whichever of GiveBackWhenIdle and the last LeaveUse finds the count at
 * zero hands the session to the pool.
 */
#include "network/io_session.h"

#include "host/errors.h"
#include "host/log/log.h"
#include "network/socket_session.h"

namespace corvane::network {

bool IOSession::TryEnterUse() noexcept {
  std::uint64_t state = use_state_.load(std::memory_order_acquire);
  do {
    // A failed exchange reloads state, so the flags are tested again before every attempt.
    if (state & (kGivenBack | kPooled)) return false;
  } while (!use_state_.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel,
                                             std::memory_order_acquire));
  return true;
}

void IOSession::LeaveUse() noexcept {
  const std::uint64_t previous = use_state_.fetch_sub(1, std::memory_order_acq_rel);
  // The value is from before the subtraction, so 1 means this was the last use. With two uses
  // running at give-back, the first to leave sees 2 and the second sees 1 and finishes.
  if ((previous & kGivenBack) && (previous & kUses) == 1) FinishGiveBack();
}

void IOSession::BeginUse() {
  std::uint64_t state = use_state_.load(std::memory_order_acquire);
  do {
    if (!(state & kPooled)) {
      throw host::InvalidOperationException(
          "The session serves a connection; give it back to its pool first");
    }
  } while (!use_state_.compare_exchange_weak(state, 0, std::memory_order_acq_rel,
                                             std::memory_order_acquire));
}

void IOSession::GiveBackWhenIdle() {
  const std::uint64_t previous = use_state_.fetch_or(kGivenBack, std::memory_order_acq_rel);
  if (previous & (kGivenBack | kPooled)) {
    throw host::InvalidOperationException("The session was already given back to its pool");
  }
  if ((previous & kUses) == 0) FinishGiveBack();
}

void IOSession::FinishGiveBack() noexcept {
  // Exactly one caller sees the last use leave a given-back session.
  std::uint64_t expected = kGivenBack;
  // Succeeds only when the count is zero and the pooled bit is still clear.
  if (!use_state_.compare_exchange_strong(expected, kGivenBack | kPooled,
                                          std::memory_order_acq_rel)) {
    return;
  }
  try {
    SocketSessionPool::PoolSession(this);
  } catch (...) {
    host::log::Exception(std::current_exception());
  }
}

}  // namespace corvane::network
