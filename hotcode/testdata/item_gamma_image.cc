// The code image the per-item tests load from its own asset in a bundle.
#include "host/code/code_image.h"

namespace {
class GammaGreeter {};
}  // namespace

CORVANE_CODE_IMAGE(assembly, "Corvane.HotCodeTest.ItemGamma") {
  assembly.Type<GammaGreeter>("HotCodeTest.ItemGamma.Greeter");
}
