// Captures the engine log for the life of the object, line by line, restoring the previous sink
// afterwards. Thread-safe: lines may arrive from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/log/log.h"

namespace corvane::testing {

struct LogLine {
  host::log::Level level;
  std::string text;
};

class LogCapture {
 public:
  // With `echo`, lines also go to the previous sink.
  explicit LogCapture(bool echo = false);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> Lines() const;
  std::vector<std::string> Texts() const;
  std::vector<std::string> Texts(host::log::Level level) const;
  // Lines containing `fragment`.
  std::size_t Count(std::string_view fragment) const;
  bool Contains(std::string_view fragment) const { return Count(fragment) > 0; }
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
  host::log::Sink previous_;
  bool echo_;
};

}  // namespace corvane::testing
