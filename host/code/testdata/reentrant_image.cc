// A code image that loads its own bytes again while it registers, as a careless plug-in might.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "host/code/code_image.h"
#include "host/code/interpreter.h"

namespace {

struct Marker {};

std::vector<std::uint8_t> OwnBytes() {
  std::ifstream in(CORVANE_REENTRANT_CODE_IMAGE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

CORVANE_CODE_IMAGE(assembly, "Corvane.CodeTest.Reentrant") {
  corvane::host::code::LoadAssembly(OwnBytes());
  assembly.Type<Marker>("CodeTest.Reentrant.Marker");
}
