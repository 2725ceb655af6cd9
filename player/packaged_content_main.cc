// corvane-packaged-content <packaged folder>: writes the player's packaged content there.
#include <cstdio>
#include <exception>

#include "host/errors.h"
#include "player/packaged_content.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvane-packaged-content <packaged folder>\n");
    return 2;
  }
  try {
    corvane::player::WritePackagedContent(argv[1]);
  } catch (...) {
    std::fprintf(stderr, "%s\n", corvane::host::ErrorText(std::current_exception()).c_str());
    return 1;
  }
  return 0;
}
