/*
 * Turns text into one time-stamped line and sends it to the export handlers first and the engine
 * console second, each behind its own switch. A table indexed by level gives the name, colours and
 * severity. Switches, handlers and the test clock sit in one process-wide State. The handler list
 * is copied, changed and swapped, not edited in place, so a writer can walk its snapshot while
 * others subscribe.
 */
#include "foundation/game_logger.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "host/log/log.h"

namespace corvane::foundation {

namespace {

using LogLevel = GameLogger::LogLevel;

struct LevelStyle {
  std::string_view name;
  std::string_view console_color;
  host::log::Level severity;
  GameLogger::Color export_color;
};

// Indexed by the value of LogLevel, so the rows must stay in the enum's order. Row 0 also serves
// values outside the table.
constexpr LevelStyle kStyles[] = {
    {"", "#878787", host::log::Level::Info, {1, 1, 1, 1}},
    {"Debug", "#FFFFFF", host::log::Level::Info, {1, 1, 1, 1}},
    {"Info", "#22FF4E", host::log::Level::Info, {0, 1, 0, 1}},
    {"Warning", "#F9F93A", host::log::Level::Warning, {1, 0.92156863f, 0.015686275f, 1}},
    {"Error", "#FF0000", host::log::Level::Error, {1, 0, 0, 1}},
    {"Except", "#0000FF", host::log::Level::Error, {0, 0, 1, 1}},
    {"Critical", "#878787", host::log::Level::Error, {1, 1, 1, 1}},
};

const LevelStyle& StyleOf(LogLevel level) noexcept {
  // A negative level becomes a huge unsigned index, so the single comparison covers both ends: -1
  // and 7 both get row 0.
  const auto index = static_cast<std::size_t>(level);
  return index < std::size(kStyles) ? kStyles[index] : kStyles[0];
}

struct State {
  std::atomic<bool> is_allow_report_log{false};
  std::atomic<bool> is_open{false};
  GameLogger::ExportEvent export_event;
  std::atomic<int> test_seconds_of_day{-1};  // -1: the clock
};

State& GetState() {
  // Never destroyed: any thread may still write while the process exits.
  static State& state = *new State;
  return state;
}

std::tm LocalTimeNow() {
  std::tm local{};
  // For 50709: 50709 / 3600 = 14, 845 % 60 = 5 and 50709 % 60 = 9, which reads 14:05:09.
  if (const int seconds = GetState().test_seconds_of_day.load(); seconds >= 0) {
    local.tm_hour = seconds / 3600;
    local.tm_min = seconds / 60 % 60;
    local.tm_sec = seconds % 60;
    return local;
  }
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // localtime_r fills the caller's buffer, whereas localtime may share a static one between
  // threads.
  localtime_r(&now, &local);
  return local;
}

}  // namespace

std::shared_ptr<const GameLogger::ExportEvent::Handlers> GameLogger::ExportEvent::Snapshot() const {
  std::lock_guard lock(mutex_);
  return handlers_;
}

void GameLogger::ExportEvent::Replace(std::shared_ptr<const Handlers> handlers) {
  std::lock_guard lock(mutex_);
  handlers_ = std::move(handlers);
}

// The list is copied under the lock so that two threads subscribing at once cannot lose each
// other's entry. The first token is 1.
host::EventToken GameLogger::ExportEvent::Attach(GameLoggerExportHandle handler) {
  const host::EventToken token = ++last_token_;
  std::lock_guard lock(mutex_);
  auto next = std::make_shared<Handlers>(*handlers_);
  next->emplace_back(token, std::move(handler));
  handlers_ = std::move(next);
  return token;
}

// A write that took its snapshot earlier may still call the handler after this returns.
bool GameLogger::ExportEvent::Detach(host::EventToken token) {
  // Must stay declared above the lock: locals die in reverse order, so the mutex is released
  // before the old list goes.
  std::shared_ptr<const Handlers> old;  // released outside the lock: it may hold the last copy
  std::lock_guard lock(mutex_);
  auto next = std::make_shared<Handlers>(*handlers_);
  if (std::erase_if(*next, [&](const auto& entry) { return entry.first == token; }) == 0)
    return false;
  old = std::exchange(handlers_, std::move(next));
  return true;
}

std::size_t GameLogger::ExportEvent::Count() const { return Snapshot()->size(); }

bool GameLogger::IsOpen() noexcept { return GetState().is_open.load(); }
void GameLogger::SetIsOpen(bool value) noexcept { GetState().is_open.store(value); }
bool GameLogger::IsAllowReportLog() noexcept { return GetState().is_allow_report_log.load(); }
void GameLogger::SetIsAllowReportLog(bool value) noexcept {
  GetState().is_allow_report_log.store(value);
}
GameLogger::ExportEvent& GameLogger::gameLoggerExportEvent() noexcept {
  return GetState().export_event;
}

// Lets callers skip building the text. WriteText tests the switches again, as they may change in
// between.
bool GameLogger::CanWrite() noexcept {
  const State& state = GetState();
  return state.is_open.load() ||
         (state.is_allow_report_log.load() && state.export_event.Count() > 0);
}

std::string_view GameLogger::LevelName(LogLevel level) noexcept { return StyleOf(level).name; }
std::string_view GameLogger::ConsoleColor(LogLevel level) noexcept {
  return StyleOf(level).console_color;
}
GameLogger::Color GameLogger::ExportColor(LogLevel level) noexcept {
  return StyleOf(level).export_color;
}

void GameLogger::WriteText(LogLevel level, std::string_view text) {
  State& state = GetState();
  const LevelStyle& style = StyleOf(level);
  const std::tm time = LocalTimeNow();
  const std::string line = fmt::format("{:02}:{:02}:{:02}  [{}]  {}", time.tm_hour, time.tm_min,
                                       time.tm_sec, style.name, text);
  if (state.is_allow_report_log.load()) {
    // A snapshot: handlers may subscribe or leave meanwhile.
    const auto handlers = state.export_event.Snapshot();
    for (const auto& [token, handler] : *handlers) handler(line, style.export_color);
  }
  if (state.is_open.load()) {
    host::log::Write(style.severity,
                     "<color=" + std::string(style.console_color) + ">" + line + "</color>");
  }
}

void GameLogger::ResetForTest() {
  State& state = GetState();
  state.is_open.store(false);
  state.is_allow_report_log.store(false);
  // last_token_ keeps counting, so a token from before the reset cannot match a handler attached
  // later.
  state.export_event.Replace(std::make_shared<const ExportEvent::Handlers>());
  SetLocalTimeForTest(std::nullopt);
}

void GameLogger::SetLocalTimeForTest(std::optional<std::tm> time) {
  // A single atomic integer keeps a reader from seeing half of a new time. The date is dropped:
  // 14:05:09 is stored as 50709.
  GetState().test_seconds_of_day.store(
      time ? time->tm_hour * 3600 + time->tm_min * 60 + time->tm_sec : -1);
}

}  // namespace corvane::foundation
