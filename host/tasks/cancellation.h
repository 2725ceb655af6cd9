// Cancellation for everything that blocks (HTTP transfers today; downloads, file commits and
// networking later): a `CancellationSource` cancels, the `CancellationToken`s it hands out watch
// it. Tokens are cheap to copy and may outlive their source; a default token is never cancelled.
// Threading: any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace corvane::host::tasks {

namespace detail {
struct CancellationState;
}

class CancellationToken {
 public:
  // Never cancelled.
  CancellationToken() = default;

  bool IsCancellationRequested() const noexcept;
  bool CanBeCanceled() const noexcept { return state_ != nullptr; }
  // OperationCanceledException once cancellation was requested.
  void ThrowIfCancellationRequested() const;

  // While alive, `wake` runs once when the source is cancelled (at once when it already is). It
  // runs under the source's lock on the cancelling thread: it must be short, must not call back
  // into the source or its tokens, and an error it raises is dropped. Once the registration is
  // destroyed, `wake` is not running and never runs again.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    ~Registration();

   private:
    friend class CancellationToken;
    std::shared_ptr<detail::CancellationState> state_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Registration Register(std::function<void()> wake) const;

 private:
  friend class CancellationSource;
  explicit CancellationToken(std::shared_ptr<detail::CancellationState> state) noexcept
      : state_(std::move(state)) {}
  std::shared_ptr<detail::CancellationState> state_;
};

// Copies share one source.
class CancellationSource {
 public:
  CancellationSource();

  // Wakes every registration of its tokens. Idempotent.
  void Cancel();
  bool IsCancellationRequested() const noexcept;
  CancellationToken Token() const noexcept { return CancellationToken(state_); }

 private:
  std::shared_ptr<detail::CancellationState> state_;
};

}  // namespace corvane::host::tasks
