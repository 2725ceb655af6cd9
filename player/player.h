// The headless player: boots the application (static installers, then the first scene) and runs
// frames until the application quits or a frame or time bound is reached.
// Threading: main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::player {

struct PlayerOptions {
  // Manual clock, 60 steps a second, as fast as the machine goes.
  bool fast = false;
  std::optional<std::int64_t> frames;
  std::optional<double> seconds;
  std::filesystem::path data_dir;  // persistent data folder
  // The packaged data folder. Without --packaged the player runs its demo: it serves the remote
  // configuration on a loopback port and stages, from the build's packaged content, a packaged
  // folder whose startup configuration names it.
  std::filesystem::path packaged_dir;
  bool demo = true;
  // The demo's configuration folder: its content description, master key and content-delivery
  // folder (the build's).
  std::filesystem::path demo_dir;
  // The key mode the demo's remote configuration selects: 0 (key in the configuration), 1 (key
  // service) or 2 (packaged profile).
  int mode = 1;
  // The plain catalog provider and the plain packaged content, in place of the encrypted road.
  bool plain_catalog = false;
};

// Parses the command line (without the program name). InvalidArgument-style errors are thrown
// as host::ArgumentException with a message fit for the user.
PlayerOptions ParseOptions(const std::vector<std::string>& args);
std::string Usage();

// Boots and runs; returns the exit code (the one given to Application::Quit, else 0). The launch
// scene ends the run when the start has stopped at the code-pack gate.
int Run(const PlayerOptions& options);

}  // namespace corvane::player
