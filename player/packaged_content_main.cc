// corvane-packaged-content <packaged folder> [<source folder>]: writes the player's plain packaged
// content there, and the demo's source assets into the source folder.
#include <cstdio>
#include <exception>

#include "host/errors.h"
#include "player/packaged_content.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: corvane-packaged-content <packaged folder> [<source folder>]\n");
    return 2;
  }
  try {
    corvane::player::WritePackagedContent(argv[1]);
    if (argc == 3) corvane::player::WriteDemoSources(argv[2]);
  } catch (...) {
    std::fprintf(stderr, "%s\n", corvane::host::ErrorText(std::current_exception()).c_str());
    return 1;
  }
  return 0;
}
