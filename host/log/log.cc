#include "host/log/log.h"

#include <cstdio>
#include <mutex>

#include "host/errors.h"

namespace corvane::host::log {
namespace {

struct State {
  std::mutex mutex;
  Sink sink = StandardSink;
};

State& GetState() {
  // Never destroyed: a worker still logging while the process exits finds it whole.
  static State& state = *new State;
  return state;
}

// Set while this thread runs the sink: a line the sink logs itself goes to stderr instead of
// waiting forever for the lock this thread holds.
thread_local bool t_in_sink = false;

void WriteFallback(Level level, std::string_view line) noexcept {
  std::fprintf(stderr, "[%s] %.*s\n", LevelName(level), static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

}  // namespace

void Write(Level level, std::string_view line) noexcept {
  if (t_in_sink) return WriteFallback(level, line);
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  if (!s.sink) return;
  t_in_sink = true;
  try {
    s.sink(level, line);
  } catch (...) {
    // A failing sink loses no line and never fails the code that logs.
    WriteFallback(level, line);
  }
  t_in_sink = false;
}

void Info(std::string_view line) noexcept { Write(Level::Info, line); }
void Warning(std::string_view line) noexcept { Write(Level::Warning, line); }
void Error(std::string_view line) noexcept { Write(Level::Error, line); }

void Exception(const std::exception_ptr& error) noexcept {
  try {
    Write(Level::Error, ErrorText(error));
  } catch (...) {
    Write(Level::Error, "(an error whose text could not be made)");
  }
}

void Exception(const std::exception& error) noexcept {
  try {
    Write(Level::Error, ErrorText(error));
  } catch (...) {
    Write(Level::Error, "(an error whose text could not be made)");
  }
}

Sink SetSink(Sink sink) {
  if (t_in_sink) throw InvalidOperationException("A log sink cannot replace the sink.");
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  std::swap(s.sink, sink);
  return sink;
}

const char* LevelName(Level level) noexcept {
  switch (level) {
    case Level::Info:
      return "Info";
    case Level::Warning:
      return "Warning";
    case Level::Error:
      return "Error";
  }
  return "?";
}

void StandardSink(Level level, std::string_view line) {
  std::FILE* out = level == Level::Info ? stdout : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fputc('\n', out);
  if (level != Level::Info) std::fflush(out);
}

}  // namespace corvane::host::log
