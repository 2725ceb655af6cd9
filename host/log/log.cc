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
  static State state;
  return state;
}
}  // namespace

void Write(Level level, std::string_view line) {
  State& s = GetState();
  std::lock_guard lock(s.mutex);
  if (s.sink) s.sink(level, line);
}

void Info(std::string_view line) { Write(Level::Info, line); }
void Warning(std::string_view line) { Write(Level::Warning, line); }
void Error(std::string_view line) { Write(Level::Error, line); }
void Exception(const std::exception_ptr& error) { Write(Level::Error, ErrorText(error)); }
void Exception(const std::exception& error) { Write(Level::Error, ErrorText(error)); }

Sink SetSink(Sink sink) {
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
