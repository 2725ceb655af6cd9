/*
 * Checks what the log passes to its sink and what it does when the sink misbehaves. The first two
 * tests read back lines through LogCapture: levels, error text and lines from several threads at
 * once. The last installs sinks that log, throw or replace themselves, and looks for the fallback
 * line on stderr.
 */
#include "host/log/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/errors.h"
#include "testing/log_capture.h"

namespace corvane::host::log {
namespace {

TEST(LogTest, LevelsAndErrorTextReachTheSink) {
  testing::LogCapture capture;
  Info("[Tag] info");
  Warning("[Tag] warn");
  Error("[Tag] error");
  Exception(std::make_exception_ptr(InvalidOperationException("bad")));
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].level, Level::Info);
  EXPECT_EQ(lines[1].level, Level::Warning);
  EXPECT_EQ(lines[2].level, Level::Error);
  EXPECT_EQ(lines[3].text, "InvalidOperationException: bad");
}

TEST(LogTest, LinesFromManyThreadsArriveWhole) {
  testing::LogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) Info("line from a worker thread");
    });
  for (auto& t : threads) t.join();
  // 8 threads times 200 lines gives 1600; a lost or torn line would make the count fall short.
  EXPECT_EQ(capture.Count("line from a worker thread"), 1600u);
}

// Restores the sink a test replaced.
class SinkScope {
 public:
  // SetSink returns the sink it replaced, which the destructor puts back, so one case's sink does
  // not reach the next.
  explicit SinkScope(Sink sink) : previous_(SetSink(std::move(sink))) {}
  ~SinkScope() { SetSink(std::move(previous_)); }

 private:
  Sink previous_;
};

TEST(LogTest, ASinkThatLogsOrFailsNeitherHangsNorThrows) {
  struct Case {
    const char* name;
    Sink sink;
    // Text that must show up on stderr. A line logged by the sink goes there itself, while a sink
    // that throws sends the original line there. SetSink called inside a sink throws, so the third
    // case ends like the second.
    const char* on_stderr;
  } cases[] = {
      {"logs", [](Level, std::string_view) { Warning("said by the sink"); },
       "[Warning] said by the sink"},
      {"throws", [](Level, std::string_view) { throw std::runtime_error("sink broke"); },
       "[Error] the line"},
      {"replaces itself", [](Level, std::string_view) { SetSink({}); }, "[Error] the line"},
  };
  for (auto& c : cases) {
    SinkScope scope(c.sink);
    ::testing::internal::CaptureStderr();
    // A sink that deadlocks the log would hang the test: write on a thread, wait bounded.
    auto written = std::async(std::launch::async, [] { Error("the line"); });
    const bool finished = written.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (!finished) {
      ADD_FAILURE() << c.name << ": the log deadlocked";
      // The future from std::async waits for its task when destroyed, so leaving the scope would
      // hang too; quick_exit runs no destructors of local objects.
      std::quick_exit(1);  // the writer thread holds the lock forever
    }
    EXPECT_NO_THROW(written.get()) << c.name;
    EXPECT_NE(err.find(c.on_stderr), std::string::npos) << c.name << ": " << err;
  }
}

}  // namespace
}  // namespace corvane::host::log
