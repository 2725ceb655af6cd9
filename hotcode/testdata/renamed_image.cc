// A code image whose own assembly name differs from the name its manifest item gives it.
#include "host/code/code_image.h"

namespace {
class Renamed {};
}  // namespace

CORVANE_CODE_IMAGE(assembly, "Corvane.HotCodeTest.ActualName") {
  assembly.Type<Renamed>("HotCodeTest.Renamed.Type");
}
