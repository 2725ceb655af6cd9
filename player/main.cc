/*
 * Turns a command line into an exit code: 2 with the usage text for an option that does not parse,
 * 1 for an exception logged out of the run, otherwise what the run returns.
 */
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/errors.h"
#include "host/log/log.h"
#include "player/player.h"

int main(int argc, char** argv) {
  using namespace corvane;
  std::vector<std::string> args(argv + 1, argv + argc);
  player::PlayerOptions options;
  try {
    options = player::ParseOptions(args);
  } catch (const host::ArgumentException& e) {
    std::fprintf(stderr, "%s\n%s\n", e.BareMessage().c_str(), player::Usage().c_str());
    return 2;
  }
  host::log::SetSink(host::log::StandardSink);
  try {
    return player::Run(options);
  } catch (...) {
    host::log::Exception(std::current_exception());
    return 1;
  }
}
