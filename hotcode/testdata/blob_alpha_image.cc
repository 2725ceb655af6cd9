// A code image the blob tests load: one type the registry then finds by name.
#include "host/code/code_image.h"

namespace {
class AlphaGreeter {};
}  // namespace

CORVANE_CODE_IMAGE(assembly, "Corvane.HotCodeTest.BlobAlpha") {
  assembly.Type<AlphaGreeter>("HotCodeTest.BlobAlpha.Greeter");
}
