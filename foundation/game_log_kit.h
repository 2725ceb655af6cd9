// GameLogKit: the game's facade over GameLogger, with run-time composite format strings
// ("{0}", "{1,-8}", "{2:D3}", see CompositeFormat). A format is applied only when the logger
// would write, and only when arguments are given.
// Threading: any thread, as GameLogger.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/composite_format.h"
#include "foundation/game_logger.h"

namespace corvane::foundation {

class GameLogKit {
 public:
  GameLogKit() = delete;

  template <class T>
  static void Debug(const T& content) {
    GameLogger::Debug(content);
  }
  template <class T>
  static void Info(const T& content) {
    GameLogger::Info(content);
  }
  template <class T>
  static void Warning(const T& content) {
    GameLogger::Warning(content);
  }
  template <class T>
  static void Error(const T& content) {
    GameLogger::Error(content);
  }
  template <class T>
  static void Except(const T& content) {
    GameLogger::Except(content);
  }
  template <class T>
  static void Critical(const T& content) {
    GameLogger::Critical(content);
  }

  // `fmt` formatted with `args`; a bad format raises FormatException.
  template <class... Args>
  requires(sizeof...(Args) > 0) static void Info(std::string_view fmt, const Args&... args) {
    if (GameLogger::CanWrite()) GameLogger::Info(Format(fmt, {CompositeArg(args)...}));
  }
  template <class... Args>
  requires(sizeof...(Args) > 0) static void Warning(std::string_view fmt, const Args&... args) {
    if (GameLogger::CanWrite()) GameLogger::Warning(Format(fmt, {CompositeArg(args)...}));
  }
  template <class... Args>
  requires(sizeof...(Args) > 0) static void Error(std::string_view fmt, const Args&... args) {
    if (GameLogger::CanWrite()) GameLogger::Error(Format(fmt, {CompositeArg(args)...}));
  }

  static host::EventToken AddGameLoggerExportEvent(GameLogger::GameLoggerExportHandle handler) {
    return GameLogger::gameLoggerExportEvent().Attach(std::move(handler));
  }
  static void RemoveGameLoggerExportEvent(host::EventToken token) {
    GameLogger::gameLoggerExportEvent().Detach(token);
  }

 private:
  static std::string Format(std::string_view fmt, std::initializer_list<CompositeArg> args) {
    return CompositeFormat(fmt, std::span(args.begin(), args.size()));
  }
};

}  // namespace corvane::foundation
