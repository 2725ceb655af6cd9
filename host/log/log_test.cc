#include "host/log/log.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(capture.Count("line from a worker thread"), 1600u);
}

}  // namespace
}  // namespace corvane::host::log
