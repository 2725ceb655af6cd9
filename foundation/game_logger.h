// GameLogger: the game's levelled logger. Each call makes one line "HH:mm:ss  [Level]  text"
// (local time) and hands it to two outputs, both off at start: the export handlers the game
// subscribes (with the level's colour), once IsAllowReportLog is set; and the engine console,
// wrapped in "<color=#RRGGBB>" mark-up at the level's severity, once IsOpen is set. When neither
// would write, the content is not even turned into text.
// Threading: any thread. Subscribing swaps in a new list; a write takes a snapshot of the list
// and calls its handlers on the writing thread, outside any lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/composite_format.h"
#include "host/event.h"

namespace corvane::foundation {

class GameLogger {
 public:
  enum class LogLevel : std::int32_t {
    Normal = 0,  // no operation writes it
    Debug = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
    Except = 5,
    Critical = 6,
  };

  struct Color {
    float r, g, b, a;
    friend bool operator==(const Color&, const Color&) = default;
  };

  using GameLoggerExportHandle = std::function<void(std::string_view logContent, Color color)>;

  // The subscribed export handlers. Attach and Detach are safe from any thread.
  class ExportEvent {
   public:
    host::EventToken Attach(GameLoggerExportHandle handler);
    // False when the token was not attached.
    bool Detach(host::EventToken token);
    std::size_t Count() const;

   private:
    friend class GameLogger;
    using Handlers = std::vector<std::pair<host::EventToken, GameLoggerExportHandle>>;
    std::shared_ptr<const Handlers> Snapshot() const;
    void Replace(std::shared_ptr<const Handlers> handlers);
    // The lock guards only the pointer: handlers are called on a snapshot, outside it.
    mutable std::mutex mutex_;
    std::shared_ptr<const Handlers> handlers_ = std::make_shared<const Handlers>();
    std::atomic<host::EventToken> last_token_{0};
  };

  GameLogger() = delete;

  // `content` is any value with a text form (see CompositeArg); null gives an empty text.
  template <class T>
  static void Debug(const T& content) {
    Write(LogLevel::Debug, content);
  }
  template <class T>
  static void Info(const T& content) {
    Write(LogLevel::Info, content);
  }
  template <class T>
  static void Warning(const T& content) {
    Write(LogLevel::Warning, content);
  }
  template <class T>
  static void Error(const T& content) {
    Write(LogLevel::Error, content);
  }
  template <class T>
  static void Except(const T& content) {
    Write(LogLevel::Except, content);
  }
  template <class T>
  static void Critical(const T& content) {
    Write(LogLevel::Critical, content);
  }

  // The console output's switch.
  static bool IsOpen() noexcept;
  static void SetIsOpen(bool value) noexcept;
  // The export output's switch.
  static bool IsAllowReportLog() noexcept;
  static void SetIsAllowReportLog(bool value) noexcept;
  static ExportEvent& gameLoggerExportEvent() noexcept;

  // IsOpen, or IsAllowReportLog with a handler subscribed.
  static bool CanWrite() noexcept;

  // The level's name in the line ("Warning"; empty for Normal), console colour ("#F9F93A") and
  // export colour.
  static std::string_view LevelName(LogLevel level) noexcept;
  static std::string_view ConsoleColor(LogLevel level) noexcept;
  static Color ExportColor(LogLevel level) noexcept;

  // Switches off, no handlers, the real clock.
  static void ResetForTest();
  // Lines carry this local time instead of the clock's; nullopt for the clock again.
  static void SetLocalTimeForTest(std::optional<std::tm> time);

 private:
  template <class T>
  static void Write(LogLevel level, const T& content) {
    if (!CanWrite()) return;
    WriteText(level, ToText(CompositeArg(content)));
  }
  static void WriteText(LogLevel level, std::string_view text);
};

}  // namespace corvane::foundation
