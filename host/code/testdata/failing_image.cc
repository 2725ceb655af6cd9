// A code image whose registration fails: one type names two methods alike.
#include "host/code/code_image.h"

namespace {

struct Twice {
  static void First() {}
  static void Second() {}
};

}  // namespace

CORVANE_CODE_IMAGE(assembly, "Corvane.CodeTest.Failing") {
  assembly.Type<Twice>("CodeTest.Failing.Twice")
      .Method<&Twice::First>("Run")
      .Method<&Twice::Second>("Run");
}
