/*
 * Keeps the registry that static registrations fill, and holds the helpers that abort on a failed
 * check or mute logging.
 */
#include "fuzz/fuzz_target.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/game_logger.h"
#include "host/log/log.h"

namespace corvane::fuzz {

std::vector<Target>& Targets() {
  // Created on first call, so registrations in any file order find it.
  static std::vector<Target>& targets = *new std::vector<Target>;
  return targets;
}

void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

void QuietLogs() {
  host::log::SetSink([](host::log::Level, std::string_view) {});
  foundation::GameLogger::SetIsOpen(false);
}

}  // namespace corvane::fuzz
