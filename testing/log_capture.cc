/*
 * Puts its own sink in the host log for the object's life, storing lines under a lock, and puts
 * the earlier sink back at the end. Nested captures must therefore end in reverse order.
 */
#include "testing/log_capture.h"

namespace corvane::testing {

LogCapture::LogCapture(bool echo) : echo_(echo) {
  previous_ = host::log::SetSink([this](host::log::Level level, std::string_view text) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back({level, std::string(text)});
    }
    // Called outside the lock, so an earlier sink may read this capture without a deadlock.
    if (echo_ && previous_) previous_(level, text);
  });
}

LogCapture::~LogCapture() { host::log::SetSink(std::move(previous_)); }

std::vector<LogLine> LogCapture::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> LogCapture::Texts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& l : lines_) out.push_back(l.text);
  return out;
}

std::vector<std::string> LogCapture::Texts(host::log::Level level) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& l : lines_)
    if (l.level == level) out.push_back(l.text);
  return out;
}

// Counts lines, not occurrences: a fragment found twice in one line adds one.
std::size_t LogCapture::Count(std::string_view fragment) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& l : lines_)
    if (l.text.find(fragment) != std::string::npos) ++n;
  return n;
}

void LogCapture::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace corvane::testing
