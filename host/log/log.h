// The engine log: info, warning and error lines, one sink for the whole process. The player
// writes the sink to stdout/stderr; tests capture it line by line. Logging never throws and never
// blocks on itself: a sink's error is swallowed (the line goes to stderr), and a line the sink
// logs while it runs goes to stderr too.
// Thread-safe: lines from any thread reach the sink one at a time, whole.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::host::log {

enum class Level { Info, Warning, Error };

// Receives each line with its level. Called under the log's lock: it must not wait for another
// thread that logs.
using Sink = std::function<void(Level, std::string_view)>;

void Info(std::string_view line) noexcept;
void Warning(std::string_view line) noexcept;
void Error(std::string_view line) noexcept;
// An error line with the error's text form.
void Exception(const std::exception_ptr& error) noexcept;
void Exception(const std::exception& error) noexcept;
void Write(Level level, std::string_view line) noexcept;

// Replaces the sink and returns the previous one. An empty sink drops lines.
Sink SetSink(Sink sink);
// The player's sink: info to stdout, warnings and errors to stderr.
void StandardSink(Level level, std::string_view line);
const char* LevelName(Level level) noexcept;

}  // namespace corvane::host::log
