/*
 * Parses the player's options and drives one run from start to exit code. The order of the setup
 * matters: clock and main thread come first, then the data folders, with the demo services staging
 * the packaged folder before its path is set, then the application's installers, and finally scene
 * 0. The frame loop advances or waits on the clock before each frame and stops on a quit request
 * or on whichever bound is reached first.
 */
#include "player/player.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "host/code/type_name.h"
#include "host/engine/application.h"
#include "host/engine/player_loop.h"
#include "host/engine/scene_manager.h"
#include "host/engine/time.h"
#include "host/errors.h"
#include "host/fs/fs.h"
#include "host/log/log.h"
#include "host/tasks/clock.h"
#include "host/tasks/scheduler.h"
#include "player/demo_services.h"
#include "security/plain_assets_catalog_provider.h"
#include "startup/resource_security_flow_trace.h"
#include "startup/startup_catalog_provider_registry.h"
#include "startup/startup_hook_registry.h"
#include "startup/startup_request.h"

namespace corvane::player {

namespace {

using host::ArgumentException;
namespace engine = host::engine;
namespace tasks = host::tasks;

constexpr double kFastStep = 1.0 / 60;
// Real-clock pacing when the application sets no frame rate (the mobile default).
constexpr int kDefaultFrameRate = 30;

// The whole text must be consumed, so 12x is refused although 12 parses. The negated comparison
// refuses NaN along with negative numbers, and the finite check refuses infinity, which from_chars
// accepts for floating-point types.
template <typename T>
T ParseNumber(const std::string& option, const std::string& text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !(value >= 0) ||
      (std::is_floating_point_v<T> && !std::isfinite(static_cast<double>(value))))
    throw ArgumentException(
        fmt::format("{} needs a number of zero or more, not '{}'.", option, text), option);
  return value;
}

}  // namespace

std::string Usage() {
  return "usage: corvane-player [--fast] [--frames N] [--seconds S] [--data DIR] "
         "[--packaged DIR] [--mode 0|1|2] [--plain-catalog]";
}

PlayerOptions ParseOptions(const std::vector<std::string>& args) {
  PlayerOptions options;
  options.data_dir = std::filesystem::current_path() / "player-data";
  options.packaged_dir = CORVANE_DEFAULT_PACKAGED_DIR;
  options.demo_dir = CORVANE_DEFAULT_DEMO_DIR;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Moves the index past the value so that the loop does not read it as an option. The reference
    // to the option was bound before the move, so error messages still name the option itself.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw ArgumentException(fmt::format("{} needs a value.", arg), arg);
      return args[++i];
    };
    if (arg == "--fast") {
      options.fast = true;
    } else if (arg == "--frames") {
      options.frames = ParseNumber<std::int64_t>(arg, value());
    } else if (arg == "--seconds") {
      options.seconds = ParseNumber<double>(arg, value());
    } else if (arg == "--data") {
      options.data_dir = value();
    } else if (arg == "--packaged") {
      options.packaged_dir = value();
      // A packaged folder given by the user is used as it is: no demo services start, and the key
      // mode then has no effect on the run.
      options.demo = false;
    } else if (arg == "--mode") {
      const std::string& mode = value();
      if (mode != "0" && mode != "1" && mode != "2")
        throw ArgumentException(fmt::format("--mode needs 0, 1 or 2, not '{}'.", mode), arg);
      // The check above leaves one digit, so subtracting the character 0 gives its value: 2
      // becomes the number 2.
      options.mode = mode[0] - '0';
    } else if (arg == "--plain-catalog") {
      options.plain_catalog = true;
    } else {
      throw ArgumentException(fmt::format("Unknown option '{}'.", arg), arg);
    }
  }
  return options;
}

int Run(const PlayerOptions& options) {
  tasks::Clock::Reset(options.fast);
  tasks::Scheduler::BindMainThread();
  host::fs::CreateDirectories(options.data_dir);
  host::fs::SetPersistentDataPath(std::filesystem::absolute(options.data_dir));
  std::optional<DemoServices> demo;
  if (options.demo) {
    // The values are positional and the first three are all paths, so a swapped pair would still
    // compile. The services live until the end of this function, which keeps the server answering
    // through every frame.
    demo.emplace(DemoSettings{options.packaged_dir, options.demo_dir, options.data_dir,
                              options.mode, options.plain_catalog});
    host::log::Info(fmt::format("[Player] demo services: {}, catalog={}, target resVersion={}",
                                startup::ResourceSecurityFlowTrace::DescribeMode(options.mode),
                                options.plain_catalog ? "plain" : "encrypted",
                                demo->TargetResourceVersion()));
  }
  host::fs::SetPackagedDataPath(
      std::filesystem::absolute(demo ? demo->packaged_dir() : options.packaged_dir));

  engine::Application::Load();
  // After the installers, so it takes the place of the default encrypted provider.
  if (options.plain_catalog)
    startup::StartupCatalogProviderRegistry::Register(
        std::make_shared<security::PlainAssetsCatalogProvider>());
  // What the static installers put in the start's way.
  for (const auto& hook : startup::StartupHookRegistry::GetSnapshot<startup::StartupRequest>()) {
    const auto& installed = *hook;
    host::log::Info(fmt::format("[Player] startup hook {} priority={}",
                                host::code::Demangle(typeid(installed).name()), hook->Priority()));
  }
  // Scenes are registered by static installers, so this can be checked only after the application
  // has loaded.
  if (engine::SceneManager::sceneCountInBuildSettings() == 0)
    throw host::InvalidOperationException("No scene is registered.");
  engine::SceneManager::LoadScene(0);

  using RealClock = std::chrono::steady_clock;
  auto next_frame = RealClock::now();
  // The bounds are tested before a frame runs, so a bound of 0 runs none. Without a bound only a
  // quit request ends the loop.
  for (std::int64_t frame = 0;; ++frame) {
    if (engine::Application::quitRequested()) break;
    if (options.frames && frame >= *options.frames) break;
    // Half a step of tolerance absorbs the rounding of summed steps. Counting from 0 with a bound
    // of 1 second, the limit is about 0.9917: 59 steps give 0.9833 and go on, 60 steps give about
    // 1 and stop, even if the sum falls just short.
    if (options.seconds && tasks::Clock::Now() >= *options.seconds - kFastStep / 2) break;
    if (options.fast) {
      tasks::Clock::Advance(kFastStep);
    } else {
      // Read again for each frame, so a rate changed during the run takes effect at the next one.
      const int rate = engine::Application::targetFrameRate() > 0
                           ? engine::Application::targetFrameRate()
                           : kDefaultFrameRate;
      // The deadline grows from the previous deadline, not from the current time, so sleeping late
      // does not add up. At 30 frames a second it moves by 33,333,333 ns; after a slow frame the
      // deadline may have passed, and the wait returns at once until the loop has caught up.
      next_frame += std::chrono::nanoseconds(1'000'000'000 / rate);
      std::this_thread::sleep_until(next_frame);
    }
    engine::PlayerLoop::RunFrame();
  }
  if (demo) {
    const std::vector<std::string> paths = demo->RequestedPaths();
    host::log::Info(
        fmt::format("[Player] demo services answered: {}",
                    paths.empty() ? "nothing" : fmt::format("{}", fmt::join(paths, ", "))));
  }
  host::log::Info(fmt::format("[Player] stopped after {} frames, {:.2f} s{}",
                              engine::Time::frameCount(), tasks::Clock::Now(),
                              engine::Application::quitRequested() ? " (quit)" : ""));
  return engine::Application::exitCode();
}

}  // namespace corvane::player
