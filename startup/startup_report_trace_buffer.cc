/*
 * Keeps the live trace and checkpoint state in one process-wide State and writes it out through a
 * chain of coroutines. Initialize loads the stored state and rotates it; later changes go through
 * EnsureCurrentCheckpoint and then SchedulePersistence, which starts RunPersistenceLoop unless a
 * loop or retry is already under way. A failed save leads to SchedulePersistRetry and
 * WaitAndRetry, which come back to SchedulePersistence. Each coroutine carries the generation it
 * was started with and compares it after waiting, so a reset cuts it off from the new state.
 */
#include "startup/startup_report_trace_buffer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "host/engine/application.h"
#include "host/errors.h"
#include "host/log/log.h"
#include "host/tasks/task.h"
#include "startup/startup_report_local_file_checkpoint_store.h"

namespace corvane::startup {
namespace {

namespace tasks = host::tasks;
using Buffer = StartupReportTraceBuffer;
using CheckpointState = StartupReportCheckpointState;

// Four 32-bit draws fill the 16 bytes, low byte first. Each byte prints as two padded digits,
// giving 32 characters without hyphens.
std::string NewGuidText() {
  std::random_device random;
  std::array<std::uint8_t, 16> bytes;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t r = random();
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
  }
  // Keeps the low four bits and forces the high ones: 0xAB becomes 0x4B. The next line does the
  // same with the top two bits, so 0xFF becomes 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string text;
  text.reserve(32);
  for (std::uint8_t b : bytes) fmt::format_to(std::back_inserter(text), "{:02x}", b);
  return text;
}

std::int64_t UtcNowUnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct State {
  std::vector<StartupReportStep> steps;
  std::shared_ptr<IStartupReportCheckpointStore> store;
  // Handed out in place of store. The persistence loop must save through store, since a save
  // through the proxy would replace the live state and schedule another write.
  std::shared_ptr<IStartupReportCheckpointStore> checkpoint_store_proxy;
  // Empty until the initial load has been rotated in; persistence does not start while it is
  // empty.
  std::optional<CheckpointState> state;
  std::string session_id;
  std::int64_t started_at_unix_ms = 0;
  bool initialized = false;
  bool dirty = false;
  bool persisting = false;
  bool persist_retry_scheduled = false;
  std::int32_t persist_retry_delay_milliseconds = Buffer::PersistRetryInitialDelayMilliseconds;
  // Bumped by ResetForTest, so loops and retries of the old state stay out of the new one.
  std::uint64_t generation = 0;
  Buffer::SessionIdSource new_session_id;
  Buffer::UtcClock utc_now;

  State() { steps.reserve(Buffer::TraceCapacity); }
};

State& GetState() {
  static State state;
  return state;
}

std::string NewSessionId() {
  State& s = GetState();
  return s.new_session_id ? s.new_session_id() : NewGuidText();
}

std::int64_t Now() {
  State& s = GetState();
  return s.utc_now ? s.utc_now() : UtcNowUnixMs();
}

// Reads the session id and start time from State, so both must be set before this runs. LastStepId
// stays empty until a step is recorded.
StartupReportCheckpoint NewCurrentCheckpoint() {
  const State& s = GetState();
  StartupReportCheckpoint checkpoint;
  checkpoint.SessionId = s.session_id;
  checkpoint.StartedAtUnixMs = s.started_at_unix_ms;
  checkpoint.LastStepAtUnixMs = s.started_at_unix_ms;
  checkpoint.AppVersion = host::engine::Application::version();
  checkpoint.Source = std::string(Buffer::DefaultSource);
  return checkpoint;
}

// Starts a new session on top of what the last start stored: its incomplete checkpoints become
// pending, the oldest dropped beyond the capacity.
CheckpointState Rotate(const std::optional<CheckpointState>& loaded) {
  std::vector<StartupReportCheckpoint> pending;
  // One slot beyond the capacity, for the previous current checkpoint that may join a full list.
  pending.reserve(static_cast<std::size_t>(Buffer::PendingCheckpointCapacity) + 1);
  std::int32_t evicted = loaded ? loaded->EvictedIncompleteCheckpointCount : 0;
  if (loaded) {
    for (const StartupReportCheckpoint& entry : loaded->PendingIncompleteCheckpoints) {
      if (!entry.Completed) pending.push_back(entry);
    }
    // Appended last because it is the newest session, which keeps the list oldest first.
    if (loaded->CurrentCheckpoint && !loaded->CurrentCheckpoint->Completed) {
      pending.push_back(*loaded->CurrentCheckpoint);
    }
  }
  constexpr auto kCapacity = static_cast<std::size_t>(Buffer::PendingCheckpointCapacity);
  // With 8 stored pending entries and an incomplete current one there are 9, so excess is 1 and
  // pending[0] is dropped. Completed checkpoints were filtered out above and do not count as
  // evicted.
  const std::size_t excess = pending.size() > kCapacity ? pending.size() - kCapacity : 0;
  for (std::size_t i = 0; i < excess; ++i) {
    // The count saturates: a stored count near the limit must not wrap.
    if (evicted < std::numeric_limits<std::int32_t>::max()) ++evicted;
    host::log::Warning(
        fmt::format("[StartupReport] 未完成检查点达到上限，淘汰最旧记录。capacity={}, session={}, "
                    "totalEvicted={}",
                    Buffer::PendingCheckpointCapacity, pending[i].SessionId, evicted));
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(excess));

  CheckpointState state;
  state.SchemaVersion = StartupReportLocalFileCheckpointStore::CurrentSchemaVersion;
  state.CurrentCheckpoint = NewCurrentCheckpoint();
  state.PendingIncompleteCheckpoints = std::move(pending);
  state.EvictedIncompleteCheckpointCount = evicted;
  return state;
}

// Guarantees that both the state and its CurrentCheckpoint exist, so callers may dereference the
// optional. The second case arises when a state saved through the coordinated store has no current
// checkpoint. The reference points into State and sees later changes.
CheckpointState& EnsureCurrentCheckpoint() {
  State& s = GetState();
  if (!s.state) {
    s.state = Rotate(std::nullopt);
  } else if (!s.state->CurrentCheckpoint) {
    s.state->CurrentCheckpoint = NewCurrentCheckpoint();
  }
  return *s.state;
}

void SchedulePersistence();

// Clears a flag when the task ends, also when a reset destroys it while it waits.
class FlagReset {
 public:
  FlagReset(bool State::*flag, std::uint64_t generation) : flag_(flag), generation_(generation) {}
  FlagReset(const FlagReset&) = delete;
  FlagReset& operator=(const FlagReset&) = delete;
  ~FlagReset() {
    State& s = GetState();
    // After a reset the flag belongs to a newer state, whose own loop or retry may have set it, so
    // an older guard leaves it alone.
    if (s.generation == generation_) s.*flag_ = false;
  }

 private:
  bool State::*flag_;
  std::uint64_t generation_;
};

tasks::Task<void> WaitAndRetry(std::int32_t delay_milliseconds, std::uint64_t generation) {
  {
    FlagReset scheduled(&State::persist_retry_scheduled, generation);
    try {
      co_await tasks::Delay(delay_milliseconds / 1000.0, /*realtime=*/true);
    } catch (...) {
      // The flag is cleared all the same; the retry itself is decided below.
    }
  }
  State& s = GetState();
  if (s.generation == generation && s.dirty) SchedulePersistence();
}

void SchedulePersistRetry() {
  State& s = GetState();
  if (s.persist_retry_scheduled || !s.store || !s.state) return;
  const std::int32_t delay = s.persist_retry_delay_milliseconds;
  // Successive failures wait 1000, 2000, 4000, 8000, 16000 and then 30000 ms, as 32000 is capped.
  // A successful save puts the delay back to the initial value.
  s.persist_retry_delay_milliseconds =
      std::min(2 * delay, Buffer::PersistRetryMaxDelayMilliseconds);
  // Set before the coroutine starts, because its guard clears the flag; set afterwards, it could
  // stay up if the wait ended at once, and block later writes.
  s.persist_retry_scheduled = true;
  WaitAndRetry(delay, s.generation).Forget();
}

tasks::Task<void> RunPersistenceLoop(std::uint64_t generation) {
  State& s = GetState();
  bool failed = false;
  {
    s.persisting = true;
    FlagReset persisting(&State::persisting, generation);
    while (s.dirty) {
      // Cleared before the waits, so a change made while the save is suspended raises it again and
      // gets another pass.
      s.dirty = false;
      co_await tasks::EndOfFrame();
      // A reset during the wait has replaced the store and state, so this loop must not write
      // them.
      if (s.generation != generation) co_return;
      // Taken after the wait, so changes made during this frame are in this write.
      std::optional<CheckpointState> copy = s.state;
      const std::shared_ptr<IStartupReportCheckpointStore> store = s.store;
      std::exception_ptr error;
      try {
        co_await store->SaveAsync(std::move(copy));
      } catch (...) {
        // Kept rather than handled here, so that the generation check comes first and a failure
        // from before a reset neither logs nor marks the new state dirty.
        error = std::current_exception();
      }
      if (s.generation != generation) co_return;
      if (!error) {
        s.persist_retry_delay_milliseconds = Buffer::PersistRetryInitialDelayMilliseconds;
        continue;
      }
      s.dirty = true;
      failed = true;
      host::log::Warning("[StartupReport] 持久化检查点失败，保留 Dirty 并延迟重试。exception=" +
                         host::ErrorMessage(error));
      break;
    }
  }
  if (!s.dirty) co_return;
  // A failure takes the delayed path; SchedulePersistence would try again at the next end of
  // frame.
  if (failed) {
    SchedulePersistRetry();
  } else {
    SchedulePersistence();
  }
}

void SchedulePersistence() {
  State& s = GetState();
  // Set before the early return, so a running loop or a waiting retry picks the change up. During
  // a retry wait, a new change does not bring the write forward.
  s.dirty = true;
  if (s.persisting || s.persist_retry_scheduled || !s.store || !s.state) return;
  RunPersistenceLoop(s.generation).Forget();
}

tasks::Task<void> LoadInitialState(std::shared_ptr<IStartupReportCheckpointStore> store,
                                   std::uint64_t generation) {
  std::optional<CheckpointState> loaded;
  try {
    loaded = co_await store->LoadAsync();
  } catch (...) {
    host::log::Warning("[StartupReport] 初始化检查点失败，继续使用内存状态。exception=" +
                       host::ErrorMessage(std::current_exception()));
    // A failed load counts as nothing stored: Rotate then starts with no pending sessions and an
    // eviction count of 0.
    loaded.reset();
  }
  State& s = GetState();
  if (s.generation != generation) co_return;
  s.state = Rotate(loaded);
  // The rotated state is scheduled for writing even if no step is ever recorded.
  SchedulePersistence();
}

}  // namespace

class StartupReportTraceBuffer::CoordinatedCheckpointStore final
    : public IStartupReportCheckpointStore {
 public:
  tasks::Task<std::optional<CheckpointState>> LoadAsync() override {
    Initialize();
    // Returns a copy of the live state, not of the file, so changes still waiting to be written
    // are included.
    return tasks::FromResult(std::optional<CheckpointState>(EnsureCurrentCheckpoint()));
  }

  // Completes once the live state is replaced, before the file is written; a failed write goes to
  // the retry, not to the caller. With no state given, a fresh checkpoint is made under the same
  // session id, with an empty pending list.
  tasks::Task<void> SaveAsync(std::optional<CheckpointState> state) override {
    Initialize();
    // Not validated here: an invalid state fails the file writes until a later save or a
    // recorded step makes it valid again.
    GetState().state = state ? std::move(*state) : Rotate(std::nullopt);
    SchedulePersistence();
    return tasks::CompletedTask();
  }
};

void StartupReportTraceBuffer::Initialize() {
  State& s = GetState();
  if (s.initialized) return;
  s.initialized = true;
  // The id and start time must be in place before the load, because rotation copies them into the
  // new checkpoint.
  s.session_id = NewSessionId();
  s.started_at_unix_ms = Now();
  s.store = std::make_shared<StartupReportLocalFileCheckpointStore>();
  s.checkpoint_store_proxy = std::make_shared<CoordinatedCheckpointStore>();
  // The file store completes at once, so the rotated state is in place when this returns.
  LoadInitialState(s.store, s.generation).Forget();
}

void StartupReportTraceBuffer::Record(std::string_view step_id, std::string_view message,
                                      std::string_view source) {
  Initialize();
  // Read once, so the step and the checkpoint carry the same time.
  const std::int64_t now = Now();
  State& s = GetState();
  if (s.steps.size() >= static_cast<std::size_t>(TraceCapacity)) {
    // Leaves room for one more: at 32 steps, end - 31 is begin + 1, so one step goes and the push
    // brings the count back to 32.
    s.steps.erase(s.steps.begin(), s.steps.end() - (TraceCapacity - 1));
  }
  s.steps.push_back({std::string(step_id), now, std::string(message), std::string(source)});
  StartupReportCheckpoint& current = *EnsureCurrentCheckpoint().CurrentCheckpoint;
  current.LastStepId = std::string(step_id);
  current.LastStepAtUnixMs = now;
  current.Source = std::string(source);
  SchedulePersistence();
}

void StartupReportTraceBuffer::SetHotUpdateVersion(std::string_view hot_update_version) {
  Initialize();
  // Kept only in the checkpoint; the trace and the last-step fields do not change.
  EnsureCurrentCheckpoint().CurrentCheckpoint->HotUpdateVersion = std::string(hot_update_version);
  SchedulePersistence();
}

StartupReportTrace StartupReportTraceBuffer::GetTraceSnapshot() {
  Initialize();
  const State& s = GetState();
  return {s.session_id, s.started_at_unix_ms, s.steps};
}

std::shared_ptr<IStartupReportCheckpointStore> StartupReportTraceBuffer::GetCheckpointStore() {
  Initialize();
  return GetState().checkpoint_store_proxy;
}

// The session id and start time are taken in Initialize, so replacements must be set before it to
// affect them. The clock is also read for each recorded step.
void StartupReportTraceBuffer::SetPlatformForTest(SessionIdSource new_session_id,
                                                  UtcClock utc_now_unix_ms) {
  State& s = GetState();
  s.new_session_id = std::move(new_session_id);
  s.utc_now = std::move(utc_now_unix_ms);
}

void StartupReportTraceBuffer::ResetForTest() {
  State& s = GetState();
  // Saved first because the fresh State starts at generation 0. A loop begun under generation 3
  // then finds 4 when it resumes, and ends.
  const std::uint64_t generation = s.generation + 1;
  s = State();
  s.generation = generation;
}

}  // namespace corvane::startup
