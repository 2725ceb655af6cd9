// The second code image of the blob tests.
#include "host/code/code_image.h"

namespace {
class BetaGreeter {};
}  // namespace

CORVANE_CODE_IMAGE(assembly, "Corvane.HotCodeTest.BlobBeta") {
  assembly.Type<BetaGreeter>("HotCodeTest.BlobBeta.Greeter");
}
