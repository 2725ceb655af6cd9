/*
 * Checks what the logger writes and also what it leaves undone while no output is on. The fixture
 * resets the logger's process-wide state around each test and fixes the local time at 14:05:09, so
 * whole lines can be compared. Console text is read from a LogCapture, export lines from a handler
 * that stores them. Calls go both straight to GameLogger and through GameLogKit, whose run-time
 * formats are tested here as well.
 */
#include "foundation/game_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "foundation/game_log_kit.h"
#include "host/errors.h"
#include "testing/log_capture.h"

namespace corvane::foundation {
namespace {

using Level = GameLogger::LogLevel;
using host::log::Level::Error;
using host::log::Level::Info;
using host::log::Level::Warning;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

struct Exported {
  std::string line;
  GameLogger::Color color;
  friend bool operator==(const Exported&, const Exported&) = default;
};

// Counts how often it is turned into text.
struct Costly {
  // Points outside the object because ToString is const and the count must outlive the temporary.
  int* conversions;
  std::string ToString() const {
    ++*conversions;
    return "costly";
  }
};

class GameLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GameLogger::ResetForTest();
    GameLogger::SetLocalTimeForTest(std::tm{.tm_sec = 9, .tm_min = 5, .tm_hour = 14});
  }
  // Drops handlers that captured this before the fixture is destroyed, since the logger's state
  // outlives it.
  void TearDown() override { GameLogger::ResetForTest(); }
  host::EventToken Subscribe() {
    return GameLogKit::AddGameLoggerExportEvent(
        [this](std::string_view line, GameLogger::Color color) {
          // Copies the text, because the view points into a line that lives only as long as the
          // write.
          exported_.push_back({std::string(line), color});
        });
  }

  corvane::testing::LogCapture console_;
  std::vector<Exported> exported_;
};

TEST_F(GameLoggerTest, NothingIsWrittenOrFormattedUntilAnOutputIsOn) {
  int conversions = 0;
  GameLogger::Info(Costly{&conversions});
  GameLogKit::Info("{0} {1}", Costly{&conversions}, 2);
  GameLogKit::Warning("{", 1);  // not even parsed
  EXPECT_FALSE(GameLogger::CanWrite());

  GameLogger::SetIsAllowReportLog(true);  // on, but no handler yet
  GameLogger::Error(Costly{&conversions});
  EXPECT_FALSE(GameLogger::CanWrite());
  EXPECT_EQ(conversions, 0);
  EXPECT_THAT(console_.Lines(), IsEmpty());

  const host::EventToken token = Subscribe();
  EXPECT_TRUE(GameLogger::CanWrite());
  GameLogger::Info(Costly{&conversions});
  EXPECT_EQ(conversions, 1);
  EXPECT_THAT(console_.Lines(), IsEmpty());  // the console is still off
  GameLogKit::RemoveGameLoggerExportEvent(token);
  EXPECT_FALSE(GameLogger::CanWrite());
  GameLogger::Info("gone");
  EXPECT_EQ(exported_.size(), 1u);
}

TEST_F(GameLoggerTest, LinesCarryTheTimeTheLevelAndTheColours) {
  GameLogger::SetIsAllowReportLog(true);
  GameLogger::SetIsOpen(true);
  Subscribe();
  GameLogger::Warning("disk low");
  EXPECT_THAT(exported_, ElementsAre(Exported{"14:05:09  [Warning]  disk low",
                                              {1, 0.92156863f, 0.015686275f, 1}}));
  // 235 / 255 and 4 / 255 must round to the very floats in the level table, hence exact equality.
  EXPECT_EQ(GameLogger::ExportColor(Level::Warning).g, 235.0f / 255);
  EXPECT_EQ(GameLogger::ExportColor(Level::Warning).b, 4.0f / 255);
  ASSERT_EQ(console_.Lines().size(), 1u);
  EXPECT_EQ(console_.Lines()[0].level, Warning);
  EXPECT_EQ(console_.Lines()[0].text, "<color=#F9F93A>14:05:09  [Warning]  disk low</color>");

  struct Case {
    // With T = const char*, the parameter const T& is const char* const&, so one pointer type fits
    // each level's method.
    void (*write)(const char* const&);
    const char* name;
    host::log::Level severity;
    const char* console_color;
    GameLogger::Color color;
  } cases[] = {
      {&GameLogger::Debug<const char*>, "Debug", Info, "#FFFFFF", {1, 1, 1, 1}},
      {&GameLogger::Info<const char*>, "Info", Info, "#22FF4E", {0, 1, 0, 1}},
      {&GameLogger::Error<const char*>, "Error", Error, "#FF0000", {1, 0, 0, 1}},
      {&GameLogger::Except<const char*>, "Except", Error, "#0000FF", {0, 0, 1, 1}},
      {&GameLogger::Critical<const char*>, "Critical", Error, "#878787", {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    console_.Clear();
    exported_.clear();
    c.write("x");
    const std::string line = std::string("14:05:09  [") + c.name + "]  x";
    EXPECT_THAT(exported_, ElementsAre(Exported{line, c.color})) << c.name;
    ASSERT_EQ(console_.Lines().size(), 1u);
    EXPECT_EQ(console_.Lines()[0].level, c.severity) << c.name;
    EXPECT_EQ(console_.Lines()[0].text,
              std::string("<color=") + c.console_color + ">" + line + "</color>");
  }
}

TEST_F(GameLoggerTest, NullContentAndValuesGiveTheirText) {
  GameLogger::SetIsOpen(true);
  const char* none = nullptr;
  // Both null forms leave the text empty, while the two spaces after the bracket stay.
  GameLogger::Info(none);
  GameLogger::Info(nullptr);
  GameLogger::Info(2.5);
  GameLogger::Debug(true);
  EXPECT_THAT(console_.Texts(), ElementsAre("<color=#22FF4E>14:05:09  [Info]  </color>",
                                            "<color=#22FF4E>14:05:09  [Info]  </color>",
                                            "<color=#22FF4E>14:05:09  [Info]  2.5</color>",
                                            "<color=#FFFFFF>14:05:09  [Debug]  True</color>"));
}

TEST_F(GameLoggerTest, LogKitFormatsAtRunTime) {
  GameLogger::SetIsOpen(true);
  // {0,-6} pads "hp" on the right to six characters, {1:D3} gives 007, {2:F1} turns the exact tie
  // 0.25 into 0.2, and doubled braces become single ones.
  std::string format = "{0,-6}|{1:D3}|{2:F1}|{{x}}";
  GameLogKit::Info(format, "hp", 7, 0.25);
  GameLogKit::Warning("{1} before {0}", "b", "a");
  GameLogKit::Error("no args {0}");  // taken as it is
  EXPECT_THAT(console_.Texts(),
              ElementsAre("<color=#22FF4E>14:05:09  [Info]  hp    |007|0.2|{x}</color>",
                          "<color=#F9F93A>14:05:09  [Warning]  a before b</color>",
                          "<color=#FF0000>14:05:09  [Error]  no args {0}</color>"));
  // Index 1 needs a second argument. The console must be on for this to throw, since GameLogKit
  // skips the formatting when nothing would be written.
  EXPECT_THROW(GameLogKit::Info("{1}", 1), host::FormatException);
}

TEST_F(GameLoggerTest, NumbersReadAsInTheFormattedLines) {
  GameLogger::SetIsOpen(true);
  GameLogger::Info(16777216.0f);
  GameLogger::Info(1e15);
  GameLogKit::Info(0.1 + 0.2);
  // {0:00} pads 5 to 05, N0 groups the thousands, P0 multiplies 0.5 by 100, and 1e-5 gets a
  // two-digit exponent.
  GameLogKit::Warning("{0:00}:{1:00} {2:N0} {3:P0} {4}", 5, 7, 1234567, 0.5, 1e-5);
  EXPECT_THAT(
      console_.Texts(),
      ElementsAre("<color=#22FF4E>14:05:09  [Info]  16777216</color>",
                  "<color=#22FF4E>14:05:09  [Info]  1E+15</color>",
                  "<color=#22FF4E>14:05:09  [Info]  0.30000000000000004</color>",
                  "<color=#F9F93A>14:05:09  [Warning]  05:07 1,234,567 50 % 1E-05</color>"));
}

TEST_F(GameLoggerTest, RealClockAndSubscriptionsFromManyThreads) {
  GameLogger::SetLocalTimeForTest(std::nullopt);
  GameLogger::SetIsAllowReportLog(true);
  std::atomic<int> lines{0};
  {
    // A jthread joins in its destructor, so closing this scope makes the checks below run after
    // the last write.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
          // 8 threads times 50 rounds give 400 writes, each made between its own attach and
          // detach. A snapshot may also hold other threads' handlers and call one just after its
          // removal; such a call touches only lines, which outlives the threads.
          const auto token =
              GameLogKit::AddGameLoggerExportEvent([&](std::string_view line, GameLogger::Color) {
                if (std::string(line).ends_with("ping")) ++lines;
              });
          GameLogger::Info("ping");
          GameLogKit::RemoveGameLoggerExportEvent(token);
        }
      });
    }
  }
  EXPECT_EQ(GameLogger::gameLoggerExportEvent().Count(), 0u);
  EXPECT_GE(lines.load(), 400);  // each write reaches at least its own handler

  Subscribe();
  GameLogger::Info("now");
  ASSERT_EQ(exported_.size(), 1u);
  // The clock is real here, so only the shape can be checked; the seconds may read 60 in a leap
  // second.
  EXPECT_THAT(exported_[0].line, MatchesRegex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]  \\[Info\\]  now"));
}

}  // namespace
}  // namespace corvane::foundation
