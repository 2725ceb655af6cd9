/*
 * Implements cancellation as one state block shared by a source, its tokens and their
 * registrations. Register stores a wake function under an id, Cancel sets the flag and runs the
 * stored functions, and destroying a registration removes its function. All three take the same
 * mutex, while polling the flag takes no lock.
 */
#include "host/tasks/cancellation.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "host/errors.h"

namespace corvane::host::tasks {

namespace detail {
// The mutex guards next_id and wakers; the flag is atomic so that it can be polled without it.
struct CancellationState {
  std::mutex mutex;
  std::atomic<bool> cancelled{false};
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, std::function<void()>> wakers;
};
}  // namespace detail

namespace {
void Wake(const std::function<void()>& wake) noexcept {
  try {
    wake();
  } catch (...) {
    // A waker only nudges a waiting transfer; its failure must not stop the others.
  }
}
}  // namespace

bool CancellationToken::IsCancellationRequested() const noexcept {
  return state_ && state_->cancelled.load(std::memory_order_acquire);
}

void CancellationToken::ThrowIfCancellationRequested() const {
  if (IsCancellationRequested()) throw OperationCanceledException("The operation was canceled.");
}

CancellationToken::Registration CancellationToken::Register(std::function<void()> wake) const {
  Registration registration;
  if (!state_) return registration;
  std::lock_guard lock(state_->mutex);
  // Cancel sets the flag under this same lock, so a wake function is either stored before Cancel
  // walks the map or run here; none slips between. The mutex already gives the ordering, so a
  // relaxed load is enough.
  if (state_->cancelled.load(std::memory_order_relaxed)) {
    Wake(wake);
    return registration;
  }
  // Ids start at 1; an empty registration keeps 0.
  registration.id_ = ++state_->next_id;
  state_->wakers.emplace(registration.id_, std::move(wake));
  registration.state_ = state_;
  return registration;
}

CancellationToken::Registration::Registration(Registration&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

CancellationToken::Registration& CancellationToken::Registration::operator=(
    Registration&& other) noexcept {
  if (this != &other) {
    // The old registration moves into a local whose destructor removes its wake function when this
    // block ends.
    Registration old(std::move(*this));
    state_ = std::move(other.state_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancellationToken::Registration::~Registration() {
  if (!state_) return;
  // Taking the lock also waits for a Cancel running `wake` on another thread.
  std::lock_guard lock(state_->mutex);
  // After a Cancel the map is already empty, and erasing a missing id does nothing.
  state_->wakers.erase(id_);
}

CancellationSource::CancellationSource() : state_(std::make_shared<detail::CancellationState>()) {}

void CancellationSource::Cancel() {
  std::lock_guard lock(state_->mutex);
  if (state_->cancelled.exchange(true, std::memory_order_acq_rel)) return;
  for (auto& [id, wake] : state_->wakers) Wake(wake);
  state_->wakers.clear();
}

bool CancellationSource::IsCancellationRequested() const noexcept {
  return state_->cancelled.load(std::memory_order_acquire);
}

}  // namespace corvane::host::tasks
