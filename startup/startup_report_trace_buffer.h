// The report trace of the process: the last 32 startup steps with one session id and start
// time, and the live checkpoint state that summarises this session and carries the earlier
// sessions that never completed. The first Initialize of the process rotates the stored state
// into a new session; a restart of the launch sequence in the same process keeps the session and
// keeps appending. Changes reach the checkpoint file at the end of the frame, at most one write
// per frame; a failed write is retried after 1, 2, 4 ... up to 30 seconds of real time.
// Threading: main thread only; the state flags serialise the persistence loop and its retry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "startup/startup_report_records.h"

namespace corvane::startup {

class StartupReportTraceBuffer {
 public:
  static constexpr int TraceCapacity = 32;
  static constexpr int PendingCheckpointCapacity = 8;
  static constexpr std::int32_t PersistRetryInitialDelayMilliseconds = 1000;
  static constexpr std::int32_t PersistRetryMaxDelayMilliseconds = 30000;
  static constexpr std::string_view DefaultSource = "StartupShell";

  // The store handed to the game: it reads and replaces the live state, which the buffer then
  // persists.
  class CoordinatedCheckpointStore;

  // Once per process; later calls do nothing. Loads and rotates the stored state before it
  // returns.
  static void Initialize();
  // Appends a step (the oldest dropped beyond 32) and moves the current checkpoint on.
  static void Record(std::string_view step_id, std::string_view message,
                     std::string_view source = DefaultSource);
  static void SetHotUpdateVersion(std::string_view hot_update_version);
  // A copy: later steps do not change it.
  static StartupReportTrace GetTraceSnapshot();
  static std::shared_ptr<IStartupReportCheckpointStore> GetCheckpointStore();

  // The platform's GUID source (32 lower-case hexadecimal digits) and UTC clock (milliseconds
  // since 1970-01-01). Tests replace them; an empty function restores the platform's own.
  using SessionIdSource = std::function<std::string()>;
  using UtcClock = std::function<std::int64_t()>;
  static void SetPlatformForTest(SessionIdSource new_session_id, UtcClock utc_now_unix_ms);
  // Back to the state of process start, platform included; loops and retries still suspended
  // end without touching the new state.
  static void ResetForTest();
};

}  // namespace corvane::startup
